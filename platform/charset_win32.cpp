#include "platform/charset.h"

#include <windows.h>

// Windows shows single-byte text in the ANSI code page, which the program's Windows-1252 literals
// were written for: they go out byte for byte, in the log, on the console and in the dialogs.

void LoadLiteralEncoding() {}

bool CodesetIsUtf8() { return false; }

std::string Lit(std::string_view cp1252) { return std::string(cp1252); }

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
