#include "first_tree/mount_table_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  return !field.empty();
}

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

// field with mountinfo's octal escapes (a backslash and three octal digits) undone.
std::string UnescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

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
  entry.root = UnescapeMountField(root);
  entry.point = UnescapeMountField(point);
  entry.fsType = UnescapeMountField(type);
  entry.source = UnescapeMountField(source);
  entry.superOptions = std::string(rest);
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
  if (path[base.size()] != '/') return false;
  part = path.substr(base.size() + 1);
  return true;
}

std::string JoinBelow(const std::string& base, const std::string& part) {
  if (part.empty()) return base;
  return base == "/" ? "/" + part : base + "/" + part;
}

std::vector<const MountEntry*> MountsBelow(const std::vector<MountEntry>& table, const std::string& path) {
  std::vector<const MountEntry*> below;
  for (const MountEntry& m : table) {
    std::string part;
    if (PathBelow(m.point, path, part) && !part.empty()) below.push_back(&m);
  }
  return below;
}

namespace {

// The file system's own options of entry, one a string, with mountinfo's escapes undone.
std::vector<std::string> SuperOptions(const MountEntry& entry) {
  // Split before the escapes are undone: a comma inside an option's value comes escaped.
  std::vector<std::string> options;
  std::string_view rest = entry.superOptions;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    options.push_back(UnescapeMountField(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return options;
}

// An overlay option's value as lowerdir= takes it: layers separated by colons, where a backslash
// keeps the character after it (a colon or comma in a directory's name, or a backslash) as it is.
// An empty layer (the "::" before data-only layers) is no layer.
void AddEscapedLayers(std::string_view value, bool severalLayers, std::vector<std::string>& layers) {
  std::string layer;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      layer.push_back(value[++i]);
    } else if (value[i] == ':' && severalLayers) {
      if (!layer.empty()) layers.push_back(layer);
      layer.clear();
    } else {
      layer.push_back(value[i]);
    }
  }
  if (!layer.empty()) layers.push_back(layer);
}

// The mirroring FUSE file systems: each shows a directory of this machine, and names it as its
// source only when the path is plain (bindfs names itself where the path holds a blank or a
// comma). fuse-overlayfs names no layer at all.
bool MirrorsADirectory(const std::string& fsType) {
  static const char* const mirrors[] = {"fuse.bindfs", "fuse.mergerfs", "fuse.unionfs", "fuse.unionfs-fuse",
                                        "fuse.fuse-overlayfs", "fuse.rofs", "fuse.loggedfs", "fuse.ciopfs",
                                        "fuse.disorderfs", "fuse.encfs", "fuse.gocryptfs"};
  for (const char* mirror : mirrors) {
    if (fsType == mirror) return true;
  }
  return false;
}

}  // namespace

bool OverlayLayers(const MountEntry& entry, std::vector<std::string>& layers) {
  if (entry.fsType != "overlay") return false;
  layers.clear();
  for (const std::string& option : SuperOptions(entry)) {
    const size_t equals = option.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = option.substr(0, equals);
    const std::string value = option.substr(equals + 1);
    if (key == "lowerdir") {
      AddEscapedLayers(value, true, layers);
    } else if (key == "lowerdir+" || key == "datadir+") {
      // Given one at a time (the new mount interface), a layer is taken as written.
      if (!value.empty()) layers.push_back(value);
    } else if (key == "upperdir" || key == "workdir") {
      // Taken with its escapes undone through mount(2), as written through the new interface; the
      // table does not say which, so a value the two read differently stands for both places.
      std::vector<std::string> escaped;
      AddEscapedLayers(value, false, escaped);
      layers.insert(layers.end(), escaped.begin(), escaped.end());
      if (!value.empty() && (escaped.empty() || escaped.front() != value)) layers.push_back(value);
    }
  }
  return true;
}

FuseSource FuseSourceOf(const MountEntry& entry, std::string& source) {
  if (entry.fsType != "fuse" && entry.fsType.rfind("fuse.", 0) != 0) return FuseSource::None;
  if (entry.source.empty() || entry.source[0] != '/') {
    return MirrorsADirectory(entry.fsType) ? FuseSource::Unnamed : FuseSource::None;
  }
  source = entry.source;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  return FuseSource::Path;
}

const MountEntry* MountShowing(const std::vector<MountEntry>& table, const std::string& path) {
  const MountEntry* showing = nullptr;
  for (const MountEntry& m : table) {
    std::string part;
    if (PathBelow(path, m.point, part) && (showing == nullptr || m.point.size() >= showing->point.size())) {
      showing = &m;
    }
  }
  return showing;
}
