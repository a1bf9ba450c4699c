#include "platform/file_system_kinds_posix.h"

#include <sys/statfs.h>

FileSystemKind KindOfType(unsigned long type) {
  switch (type) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x2FC12FC1UL:  // zfs
      return FileSystemKind::Local;
    case 0x65735546UL:
      return FileSystemKind::Fuse;
    case 0x7366746EUL:  // ntfs3, which also serves "ntfs" since the old driver left Linux 6.9
    case 0x5346544EUL:  // the old ntfs driver
      return FileSystemKind::Ntfs;
    case 0x4D44UL:
      return FileSystemKind::Fat;
    case 0x2011BAB0UL:
      return FileSystemKind::ExFat;
    case 0xFF534D42UL:  // cifs
    case 0xFE534D42UL:  // smb2 and later
    case 0x517BUL:      // smbfs
      return FileSystemKind::Smb;
    case 0x794C7630UL:
      return FileSystemKind::Overlay;
    default:
      return FileSystemKind::Other;
  }
}

FileSystemKind KindOf(int fd, const char* path) {
  struct statfs fs;
  if ((fd >= 0 ? fstatfs(fd, &fs) : statfs(path, &fs)) != 0) return FileSystemKind::Unknown;
  // f_type is a signed word: a type with its top bit set (cifs, smb2) reads back as its 32 bits.
  return KindOfType(static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL);
}
