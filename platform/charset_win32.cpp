#include "platform/charset.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/charset_win32.h"

// Windows shows single-byte text in the ANSI code page, which the program's Windows-1252 literals
// were written for: under 1252 they go out byte for byte, in the log, on the console and in the
// dialogs. Under another code page (932, 936, 949, 950...) their accented letters are other
// characters there, or the lead bytes of double-byte ones: the log and the console get the
// literal as that code page writes it (an accent it lacks dropped, "a" for "á"), and the dialogs,
// which draw wide text, get it exactly (TextForDialog).

std::wstring WideText(std::string_view text, unsigned codePage) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string NarrowText(std::wstring_view wide, unsigned codePage) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

namespace {

// The literals that the ANSI code page writes otherwise than Windows-1252: as written there, and
// as they were written.
std::vector<std::pair<std::string, std::string>>& ConvertedLiterals() {
  static std::vector<std::pair<std::string, std::string>> literals;
  return literals;
}

}  // namespace

void LoadLiteralEncoding() {}

bool CodesetIsUtf8() { return false; }

std::string Lit(std::string_view cp1252) {
  if (GetACP() == 1252) return std::string(cp1252);
  const std::string text = NarrowText(WideText(cp1252, 1252), CP_ACP);
  if (text != cp1252) {
    auto& literals = ConvertedLiterals();
    bool known = false;
    for (const auto& literal : literals) known = known || literal.first == text;
    if (!known) literals.emplace_back(text, std::string(cp1252));
  }
  return text;
}

std::wstring TextForDialog(const std::string& text) {
  // The longest literal the text begins with is the program's own: drawn as it was written.
  const std::pair<std::string, std::string>* own = nullptr;
  for (const auto& literal : ConvertedLiterals()) {
    if (text.compare(0, literal.first.size(), literal.first) == 0 &&
        (own == nullptr || literal.first.size() > own->first.size())) {
      own = &literal;
    }
  }
  if (own == nullptr) return WideText(text, CP_ACP);
  return WideText(own->second, 1252) + WideText(std::string_view(text).substr(own->first.size()), CP_ACP);
}

std::string LowerAfterFirstCharacter(const std::string& text) {
  std::string out = text;
  if (out.size() > 1) CharLowerBuffA(out.data() + 1, static_cast<DWORD>(out.size() - 1));
  return out;
}

size_t CutAtCharacter(std::string_view name, size_t most) {
  if (most >= name.size()) return name.size();
  size_t end = 0;
  while (end < most) {
    const size_t width = IsDBCSLeadByte(static_cast<BYTE>(name[end])) && end + 1 < name.size() ? 2 : 1;
    if (end + width > most) break;
    end += width;
  }
  return end;
}
