#include "platform/charset.h"

#include <langinfo.h>
#include <limits.h>
#include <wchar.h>
#include <wctype.h>
#include <string>

namespace {

// Function-local so that literals written during static initialisation come out unchanged.
bool& TerminalIsUtf8() {
  static bool utf8 = false;
  return utf8;
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return *a == *b;
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five bytes it leaves undefined keep
// the C1 control of the same number, as Windows itself does, so that no byte is lost.
constexpr char16_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

void AppendUtf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool CodesetIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (SameIgnoringCase(codeset, "UTF-8") || SameIgnoringCase(codeset, "utf8"));
}

void LoadLiteralEncoding() { TerminalIsUtf8() = CodesetIsUtf8(); }

std::string Lit(std::string_view cp1252) {
  if (!TerminalIsUtf8()) return std::string(cp1252);
  std::string out;
  out.reserve(cp1252.size() + cp1252.size() / 2);
  for (const char c : cp1252) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else if (byte < 0xA0) {
      AppendUtf8(out, HighControls[byte - 0x80]);
    } else {
      AppendUtf8(out, static_cast<char16_t>(byte));
    }
  }
  return out;
}

std::string LowerAfterFirstCharacter(const std::string& text) {
  // Character by character in the locale's set; a byte that starts no character stays as it is.
  std::string out;
  mbstate_t in{};
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    wchar_t wide = 0;
    const size_t n = mbrtowc(&wide, text.data() + at, text.size() - at, &in);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      out.push_back(text[at++]);
      in = mbstate_t{};
      first = false;
      continue;
    }
    char bytes[MB_LEN_MAX];
    mbstate_t back{};
    const size_t m = first ? static_cast<size_t>(-1) : wcrtomb(bytes, static_cast<wchar_t>(towlower(wide)), &back);
    if (m == static_cast<size_t>(-1)) {
      out.append(text, at, n);
    } else {
      out.append(bytes, m);
    }
    at += n;
    first = false;
  }
  return out;
}

size_t CutAtCharacter(std::string_view name, size_t most) {
  if (most >= name.size()) return name.size();
  // The first byte left out must begin a character: a continuation byte (10xxxxxx) would be cut
  // from its lead.
  size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}
