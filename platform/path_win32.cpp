#include "platform/path.h"

#include <windows.h>

#include <array>

const char PathSeparator = '\\';
// "/" separates names too, and ":" names a drive or a stream.
const char NotInNames[] = "/:";

bool SamePathText(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}

namespace {

// The lead bytes of the ANSI code page's double-byte characters (none in a single-byte one).
bool IsLeadByte(unsigned char byte) {
  static const std::array<bool, 256> leads = [] {
    std::array<bool, 256> table{};
    CPINFO info;
    if (GetCPInfo(CP_ACP, &info)) {
      for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
        for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) table[b] = true;
      }
    }
    return table;
  }();
  return leads[byte];
}

// Gives each character of text from from, by where it begins, to found, which returns true to
// stop; the position found stopped at, npos when none.
template <typename Found>
size_t EachCharacter(std::string_view text, std::string_view chars, size_t from, Found found) {
  for (size_t at = from; at < text.size(); ++at) {
    if (IsLeadByte(static_cast<unsigned char>(text[at]))) {
      ++at;  // its second byte is part of it
      continue;
    }
    if (chars.find(text[at]) != std::string_view::npos && found(at)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

size_t FindCharacter(std::string_view text, std::string_view chars, size_t from) {
  return EachCharacter(text, chars, from, [](size_t) { return true; });
}

size_t FindLastCharacter(std::string_view text, std::string_view chars) {
  size_t last = std::string_view::npos;
  EachCharacter(text, chars, 0, [&](size_t at) {
    last = at;
    return false;
  });
  return last;
}
