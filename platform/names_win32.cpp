#include "platform/names_win32.h"

std::string AnsiName(const wchar_t* wide, int length, bool& exact) {
  exact = true;
  if (length == 0) return std::string();
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr, &usedDefault);
  std::string name(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, name.data(), n, nullptr, &usedDefault);
  }
  // The way back must give the same characters: a code page may still fold some on the way.
  std::wstring back(static_cast<size_t>(length) + 1, L'\0');
  const int m = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), n, back.data(), length + 1);
  exact = n > 0 && !usedDefault && m == length && back.compare(0, static_cast<size_t>(m), wide, length) == 0;
  return name;
}

bool ReadAsAnotherName(const std::string& name) {
  return name != "." && name != ".." && !name.empty() && (name.back() == '.' || name.back() == ' ');
}

bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  // COM1 to COM9 and LPT1 to LPT9, and the superscript digits Windows reads the same way.
  if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  const unsigned char digit = static_cast<unsigned char>(base[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool IsLinkToDirectory(DWORD attributes, DWORD reparseTag) {
  // A tag this program cannot read as Microsoft's leads it may not know where: a link, so that
  // nothing behind it is walked or deleted.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (IsReparseTagNameSurrogate(reparseTag) || !IsReparseTagMicrosoft(reparseTag));
}
