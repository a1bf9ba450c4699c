#include "platform/windows_attributes_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/file_system_kinds_posix.h"

namespace {

uint32_t ByteAt(std::string_view v, size_t i) { return static_cast<unsigned char>(v[i]); }
uint32_t Little16(std::string_view v, size_t i) { return ByteAt(v, i) | ByteAt(v, i + 1) << 8; }
uint32_t Little32(std::string_view v, size_t i) { return Little16(v, i) | Little16(v, i + 2) << 16; }

// Samba 3.0's form, "0x" and hexadecimal digits, and the string every later form begins with.
std::optional<uint32_t> HexText(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Samba's xattr_DOSATTRIB as its NDR code lays it out: a NUL-terminated ASCII string (the
// attributes in hexadecimal up to version 3, empty since), then, aligned to 2, the version and
// the union's level (the same number), then, aligned to 4, that version's structure. A value that
// ends with the string is the text form alone.
std::optional<uint32_t> SambaAttributes(std::string_view v) {
  const size_t nul = v.find('\0');
  if (nul == std::string_view::npos || nul + 1 == v.size()) return HexText(v.substr(0, nul));
  size_t at = (nul + 2) & ~size_t{1};
  if (at + 4 > v.size()) return std::nullopt;
  const uint32_t version = Little16(v, at);
  if (Little16(v, at + 2) != version) return std::nullopt;
  at = (at + 4 + 3) & ~size_t{3};
  // Where the attributes lie in each version's structure, and its fixed size (version 2 ends
  // with a name, not counted).
  size_t offset, fixed;
  switch (version) {
    case 1: offset = 0, fixed = 40; break;   // attrib, ea_size, size, alloc_size, two times
    case 2: offset = 4, fixed = 52; break;   // flags first, then as 1 with a third time
    case 3: offset = 4, fixed = 44; break;   // valid_flags first, then as 1
    case 4: offset = 4, fixed = 24; break;   // valid_flags, attrib, two times
    case 5: offset = 4, fixed = 16; break;   // valid_flags, attrib, one time
    default: return std::nullopt;
  }
  if (at + fixed > v.size()) return std::nullopt;
  return Little32(v, at + offset);
}

struct Source {
  const char* name;
  AttributeForm form;
};
constexpr Source Ntfs3gAttribute{"system.ntfs_attrib_be", AttributeForm::BigEndian32};
constexpr Source Ntfs3Attribute{"system.dos_attrib", AttributeForm::Byte};
constexpr Source CifsAttribute{"user.cifs.dosattrib", AttributeForm::Native32};
constexpr Source SambaAttribute{"user.DOSATTRIB", AttributeForm::SambaDosAttrib};

// What is asked on one device: the driver's own name, and whether Samba's may be there. Either
// is dropped once the file system says it has no such attribute at all.
struct Device {
  dev_t id = 0;
  const Source* own = nullptr;
  bool samba = false;
};

// The devices a run meets are the two trees' and the mounts below them: a few entries, looked up
// in order, the oldest replaced when all are taken.
constexpr int MostDevices = 16;
Device Devices[MostDevices];
int DeviceCount = 0;
int NextReplaced = 0;

Device DeviceFor(FileSystemKind kind) {
  Device d;
  switch (kind) {
    case FileSystemKind::Fuse:
      d.own = &Ntfs3gAttribute, d.samba = true;
      break;
    case FileSystemKind::Ntfs:  // ntfs3; the old read-only driver has no attributes and says so once
      d.own = &Ntfs3Attribute, d.samba = true;
      break;
    case FileSystemKind::Smb:
      d.own = &CifsAttribute;
      break;
    case FileSystemKind::Fat:
    case FileSystemKind::ExFat:
      break;
    default:
      d.samba = true;
      break;
  }
  return d;
}

// The entry for device, made from the file system statfs describes (found by fstatfs on fd, or
// statfs on path when fd is -1) the first time the device is met.
Device* Known(dev_t device, int fd, const char* path) {
  for (int i = 0; i < DeviceCount; ++i) {
    if (Devices[i].id == device) return &Devices[i];
  }
  const FileSystemKind kind = KindOf(fd, path);
  if (kind == FileSystemKind::Unknown) return nullptr;
  Device* d = DeviceCount < MostDevices ? &Devices[DeviceCount++] : &Devices[NextReplaced++ % MostDevices];
  *d = DeviceFor(kind);
  d->id = device;
  return d;
}

// Reads the value of attribute name of the file (fd, or path when fd is -1) into value; the size
// is asked again and the read repeated while the value outgrows the room (Samba's version 2 holds
// a name of any length). -1 with errno set as getxattr sets it.
ssize_t ReadAttribute(int fd, const char* path, const char* name, std::string& value) {
  value.resize(256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n = fd >= 0 ? fgetxattr(fd, name, value.data(), value.size()) : getxattr(path, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return n;
    }
    if (errno != ERANGE) return -1;
    n = fd >= 0 ? fgetxattr(fd, name, nullptr, 0) : getxattr(path, name, nullptr, 0);
    if (n < 0) return -1;
    value.resize(static_cast<size_t>(n) + 1);
  }
  errno = ERANGE;
  return -1;
}

// Whether source marks the file (fd, or path when fd is -1) read-only; none when that cannot be
// told (a value that cannot be read or understood). "Not supported" is the file system's answer
// for every file: the source is not asked there again.
std::optional<bool> Marked(const Source* source, int fd, const char* path, bool& unsupported) {
  std::string value;
  if (ReadAttribute(fd, path, source->name, value) < 0) {
    unsupported = errno == ENOTSUP;
    if (errno == ENODATA || errno == ENOTSUP) return false;
    return std::nullopt;
  }
  const std::optional<uint32_t> attributes = WindowsAttributesIn(source->form, value);
  if (!attributes) return std::nullopt;
  return (*attributes & WindowsReadOnly) != 0;
}

std::optional<bool> AskOwn(Device& d, int fd, const char* path) {
  if (d.own == nullptr) return false;
  bool unsupported = false;
  const std::optional<bool> marked = Marked(d.own, fd, path, unsupported);
  if (unsupported) d.own = nullptr;
  return marked;
}

// /proc is there to name a descriptor. Asked only once a name through it has failed: a run
// without /proc (a chroot, a container) learns it at its first deletion, and one whose /proc
// is unmounted meanwhile at its next.
bool ProcNamesDescriptors() {
  struct statfs fs;
  return statfs("/proc/self/fd", &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Both sources asked of the file (fd, or path when fd is -1) on device; none when it cannot be
// told.
std::optional<bool> MarkedAtDelete(dev_t device, int fd, const char* path) {
  Device* d = Known(device, fd, path);
  if (d == nullptr) return std::nullopt;
  const std::optional<bool> own = AskOwn(*d, fd, path);
  if (!own || *own || !d->samba) return own;
  bool unsupported = false;
  const std::optional<bool> marked = Marked(&SambaAttribute, fd, path, unsupported);
  if (unsupported) d->samba = false;
  return marked;
}

}  // namespace

std::optional<uint32_t> WindowsAttributesIn(AttributeForm form, std::string_view value) {
  switch (form) {
    case AttributeForm::Byte:
      if (value.size() != 1) return std::nullopt;
      return ByteAt(value, 0);
    case AttributeForm::BigEndian32:
      if (value.size() != 4) return std::nullopt;
      return ByteAt(value, 0) << 24 | ByteAt(value, 1) << 16 | ByteAt(value, 2) << 8 | ByteAt(value, 3);
    case AttributeForm::Native32: {
      if (value.size() != 4) return std::nullopt;
      uint32_t attributes;
      std::memcpy(&attributes, value.data(), 4);
      return attributes;
    }
    case AttributeForm::SambaDosAttrib:
      return SambaAttributes(value);
  }
  return std::nullopt;
}

bool CarriesReadOnlyMark(int fd, dev_t device) {
  Device* d = Known(device, fd, nullptr);
  return d != nullptr && AskOwn(*d, fd, nullptr).value_or(false);
}

std::optional<bool> CarriesReadOnlyMarkAt(int dir, const char* name, dev_t device) {
  // No getxattr takes a directory descriptor before Linux 6.13: the descriptor's name in /proc
  // stands for it. Links are followed, as the delete's own look at the file follows them.
  if (dir == AT_FDCWD) return MarkedAtDelete(device, -1, name);
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
  const std::optional<bool> marked = MarkedAtDelete(device, -1, path.c_str());
  if (marked || ProcNamesDescriptors()) return marked;
  // Without /proc the file itself is opened to be asked.
  const int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::optional<bool> opened = MarkedAtDelete(device, fd, nullptr);
  close(fd);
  return opened;
}
