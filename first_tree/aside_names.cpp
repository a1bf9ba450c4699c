#include "first_tree/aside_names.h"

#include <algorithm>
#include <charconv>

#include "platform/charset.h"

namespace {

const char LongTag[] = ".tolvarin-";
const char ShortTag[] = ".tv-";

std::string AsidePrefix(const char* tag, unsigned long process, int attempt) {
  std::string prefix = tag + std::to_string(process);
  if (attempt > 0) prefix += "." + std::to_string(attempt);
  return prefix + "-";
}

// The bytes of name's first character: an aside name holds at least that much of the name.
size_t FirstCharacterBytes(const std::string& name) {
  size_t bytes = 1;
  while (bytes < name.size() && CutAtCharacter(name, bytes) != bytes) ++bytes;
  return std::min(bytes, name.size());
}

// The number written in text from at, of at most maxDigits digits; at moves past it. False for
// no digit, too many, or a number too large.
bool ReadNumber(const std::string& text, size_t& at, size_t maxDigits, unsigned long& number) {
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), number);
  if (error != std::errc() || end == begin || static_cast<size_t>(end - begin) > maxDigits) return false;
  at += static_cast<size_t>(end - begin);
  return true;
}

}  // namespace

std::string AsideName(const std::string& name, size_t room, unsigned long process, int attempt) {
  const size_t first = FirstCharacterBytes(name);
  for (const char* tag : {LongTag, ShortTag}) {
    const std::string prefix = AsidePrefix(tag, process, attempt);
    if (prefix.size() + first > room) continue;
    return prefix + name.substr(0, CutAtCharacter(name, room - prefix.size()));
  }
  return std::string();
}

bool ParseAsideName(const std::string& aside, AsideParts& parts) {
  for (const std::string tag : {LongTag, ShortTag}) {
    if (aside.compare(0, tag.size(), tag) != 0) continue;
    size_t at = tag.size();
    // Process numbers are 32 bits on both systems; attempts stay below ten.
    if (!ReadNumber(aside, at, 10, parts.process)) return false;
    unsigned long attempt = 0;
    if (at < aside.size() && aside[at] == '.' && !ReadNumber(aside, ++at, 3, attempt)) return false;
    parts.attempt = static_cast<int>(attempt);
    if (at >= aside.size() || aside[at] != '-' || at + 1 >= aside.size()) return false;
    parts.rest = aside.substr(at + 1);
    return true;
  }
  return false;
}

bool MayHaveBeenCut(const std::string& aside, size_t room) {
  // A cut stops at most a character's bytes short of the room.
  return aside.size() + 4 > room;
}
