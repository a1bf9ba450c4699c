#pragma once
// Back-end detail of the Linux file service, its Windows attributes and the Linux first-tree back
// end: the kinds of file system whose ways the first tree's rules depend on, told from the type
// statfs gives. The types' numbers live here only (Linux's linux/magic.h and each driver's own
// super block code).
enum class FileSystemKind {
  Unknown,  // statfs failed: nothing about the file system can be told
  Local,    // ext2 to ext4, xfs, btrfs, tmpfs, f2fs, zfs: one name per entry, exact identities
  Fuse,     // a driver in user space: ntfs-3g, exfat-fuse, fusefat, mirrors such as bindfs
  Ntfs,     // the kernel's ntfs3, and the old read-only ntfs driver
  Fat,      // msdos and vfat
  ExFat,    // the kernel's exfat
  Smb,      // cifs and its SMB2 form, and the old smbfs
  Overlay,
  Other,    // network and every other file system
};

// The kind a statfs f_type names.
FileSystemKind KindOfType(unsigned long type);

// The kind of the file system the open descriptor fd lies on (fstatfs), or path when fd is -1.
FileSystemKind KindOf(int fd, const char* path = nullptr);
