/*
 * Turns the text of /proc/self/mountinfo into entries and answers path questions about them. The
 * text is cut into lines and each line into fields through views, and only a line that parses
 * whole adds an entry, with strings of its own. Other lines are dropped without an error. The path
 * functions compare text alone and do not touch the file system.
 */
#include "platform/mount_table_posix.h"

#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace {

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The next blank-separated field of rest, taken off its front; false when none is left.
bool TakeField(std::string_view& rest, std::string_view& field) {
  if (rest.empty()) return false;
  const size_t blank = rest.find(' ');
  field = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  // Two blanks in a row give an empty field, which counts as failure although its blank is already
  // taken off.
  return !field.empty();
}

// Succeeds only when the number fills the whole text, so "12a" and an empty text both fail.
template <typename Number>
bool ToNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseDevice(std::string_view field, dev_t& device) {
  const size_t colon = field.find(':');
  unsigned major = 0, minor = 0;
  if (colon == std::string_view::npos || !ToNumber(field.substr(0, colon), major) ||
      !ToNumber(field.substr(colon + 1), minor)) {
    return false;
  }
  device = makedev(major, minor);
  return true;
}

}  // namespace

std::string UnescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a space; a backslash without three octal digits
    // after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

bool ParseMountLine(std::string_view line, MountEntry& entry) {
  std::string_view rest = line, id, parent, device, root, point, options, field;
  if (!TakeField(rest, id) || !TakeField(rest, parent) || !TakeField(rest, device) || !TakeField(rest, root) ||
      !TakeField(rest, point) || !TakeField(rest, options)) {
    return false;
  }
  // Optional fields (shared:N, master:N, ...) up to the lone hyphen.
  do {
    if (!TakeField(rest, field)) return false;
  } while (field != "-");
  std::string_view type, source;
  if (!TakeField(rest, type) || !TakeField(rest, source)) return false;
  if (!ToNumber(id, entry.id) || !ToNumber(parent, entry.parentId) || !ParseDevice(device, entry.device)) {
    return false;
  }
  // Unescaped only after the split, since a decoded blank would otherwise end a field early.
  entry.root = UnescapeMountField(root);
  entry.point = UnescapeMountField(point);
  entry.fsType = UnescapeMountField(type);
  entry.source = UnescapeMountField(source);
  entry.superOptions = UnescapeMountField(rest);
  return true;
}

std::vector<MountEntry> ParseMountTable(std::string_view text) {
  std::vector<MountEntry> table;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    MountEntry entry;
    if (ParseMountLine(line, entry)) table.push_back(std::move(entry));
  }
  return table;
}

std::vector<MountEntry> ReadMountTable() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseMountTable(text.str());
}

bool PathBelow(const std::string& path, const std::string& base, std::string& part) {
  // The root already ends in the slash that the general case looks for after the base.
  if (base == "/") {
    if (path.empty() || path[0] != '/') return false;
    part = path.substr(1);
    return true;
  }
  if (path.compare(0, base.size(), base) != 0) return false;
  if (path.size() == base.size()) {
    part.clear();
    return true;
  }
  // With base "/mnt/a", "/mnt/a/b" gives "b", while "/mnt/ab" is refused here.
  if (path[base.size()] != '/') return false;
  part = path.substr(base.size() + 1);
  return true;
}

std::string JoinBelow(const std::string& base, const std::string& part) {
  if (part.empty()) return base;
  return base == "/" ? "/" + part : base + "/" + part;
}

// The pointers lead into table and hold only while it lives unchanged; a mount at path itself has
// an empty part and is left out.
std::vector<const MountEntry*> MountsBelow(const std::vector<MountEntry>& table, const std::string& path) {
  std::vector<const MountEntry*> below;
  for (const MountEntry& m : table) {
    std::string part;
    if (PathBelow(m.point, path, part) && !part.empty()) below.push_back(&m);
  }
  return below;
}
