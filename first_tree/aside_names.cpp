#include "first_tree/aside_names.h"

#include <algorithm>
#include <charconv>

#include "platform/charset.h"

namespace {

const char LongTag[] = ".tolvarin-";
const char ShortTag[] = ".tv-";
constexpr size_t CheckDigits = 8;

// FNV-1a over the bytes of value.
void Mix(uint32_t& hash, const void* value, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(value);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
}

uint32_t CheckOf(const std::string& name, const AsideMaker& maker, int attempt) {
  uint32_t hash = 2166136261u;
  const uint64_t process = maker.process;
  const unsigned char tries = static_cast<unsigned char>(attempt);
  Mix(hash, "tolvarin aside", 14);
  Mix(hash, &process, sizeof process);
  Mix(hash, &maker.start, sizeof maker.start);
  Mix(hash, &tries, 1);
  Mix(hash, name.data(), name.size());
  return hash;
}

std::string Hex(uint64_t value, size_t digits = 0) {
  char text[17];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, 16);
  std::string hex(text, end);
  if (hex.size() < digits) hex.insert(0, digits - hex.size(), '0');
  return hex;
}

std::string AsidePrefix(const char* tag, const AsideMaker& maker, uint32_t check) {
  return tag + std::to_string(maker.process) + "-" + Hex(maker.start) + "-" + Hex(check, CheckDigits) + "-";
}

// The bytes of name's first character: an aside name holds at least that much of the name.
size_t FirstCharacterBytes(const std::string& name) {
  size_t bytes = 1;
  while (bytes < name.size() && CutAtCharacter(name, bytes) != bytes) ++bytes;
  return std::min(bytes, name.size());
}

// The number written in text from at, in base, of at most maxDigits digits, followed by a hyphen;
// at moves past both. False for no digit, too many, a number too large or no hyphen.
template <typename Number>
bool ReadField(const std::string& text, size_t& at, size_t maxDigits, int base, Number& number) {
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), number, base);
  if (error != std::errc() || end == begin || static_cast<size_t>(end - begin) > maxDigits) return false;
  at += static_cast<size_t>(end - begin);
  if (at >= text.size() || text[at] != '-') return false;
  ++at;
  return true;
}

}  // namespace

std::string AsideName(const std::string& name, size_t room, const AsideMaker& maker, int attempt) {
  const size_t first = FirstCharacterBytes(name);
  const uint32_t check = CheckOf(name, maker, attempt);
  for (const char* tag : {LongTag, ShortTag}) {
    const std::string prefix = AsidePrefix(tag, maker, check);
    if (prefix.size() + first > room) continue;
    return prefix + name.substr(0, CutAtCharacter(name, room - prefix.size()));
  }
  return std::string();
}

bool ParseAsideName(const std::string& aside, AsideParts& parts) {
  for (const char* tag : {LongTag, ShortTag}) {
    const std::string_view tagText(tag);
    if (aside.compare(0, tagText.size(), tagText) != 0) continue;
    size_t at = tagText.size();
    // Process numbers are 32 bits on both systems; starts 64.
    if (!ReadField(aside, at, 10, 10, parts.maker.process) || !ReadField(aside, at, 16, 16, parts.maker.start) ||
        !ReadField(aside, at, CheckDigits, 16, parts.check) || at >= aside.size()) {
      return false;
    }
    // Written as AsideName writes it, digit for digit (no leading zeros, no capitals).
    if (aside.compare(0, at, AsidePrefix(tag, parts.maker, parts.check)) != 0) return false;
    parts.rest = aside.substr(at);
    return true;
  }
  return false;
}

bool AsideNameIsOf(const AsideParts& parts, const std::string& name) {
  if (name.compare(0, parts.rest.size(), parts.rest) != 0) return false;
  for (int attempt = 0; attempt < AsideAttempts; ++attempt) {
    if (CheckOf(name, parts.maker, attempt) == parts.check) return true;
  }
  return false;
}
