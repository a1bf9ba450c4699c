#include "platform/path.h"

const char PathSeparator = '/';
const char NotInNames[] = "";

bool SamePathText(const std::string& a, const std::string& b) { return a == b; }

// UTF-8: no byte of the ASCII range is ever part of another character.
size_t FindCharacter(std::string_view text, std::string_view chars, size_t from) {
  return text.find_first_of(chars, from);
}

size_t FindLastCharacter(std::string_view text, std::string_view chars) { return text.find_last_of(chars); }
