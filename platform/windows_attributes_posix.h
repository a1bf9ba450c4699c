#pragma once
// Back-end detail shared by the Linux file service and the Linux first-tree back end: the Windows
// read-only attribute (FILE_ATTRIBUTE_READONLY) of a file on a file system that keeps Windows
// attributes. Linux shows it in the permission bits only on some of them; the others hand it over
// as an extended attribute of their own, read here once a file system has said which.
//
// The cost is chosen per file system (one fstatfs the first time a device is seen, then none):
//   - FUSE: ntfs-3g's "system.ntfs_attrib_be" (4 bytes, big-endian) at every open. A FUSE mount
//     does not say which driver serves it, and mirrors pass the name through to what they show; a
//     driver without extended attributes (exfat-fuse, fusefat) answers "not supported" once and is
//     not asked again.
//   - NTFS (the kernel's ntfs3): "system.dos_attrib", the low byte of the attributes, which every
//     version of the driver has.
//   - SMB (cifs): "user.cifs.dosattrib", the attributes the server gave, in this machine's order.
//   - FAT and exFAT through the kernel: never asked; those drivers clear the write bits of a file
//     that carries the attribute.
//   - Every other file system (ext4, xfs, btrfs, tmpfs, ...): nothing at an open, so comparing
//     costs no call. Samba keeps the attribute it is given for a file there in "user.DOSATTRIB",
//     asked by the delete only (on FUSE and NTFS too, after the driver's own name).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

constexpr uint32_t WindowsReadOnly = 0x1;

// How a value holds the attributes.
enum class AttributeForm {
  Byte,            // one byte: the low eight attribute bits
  BigEndian32,     // four bytes, most significant first
  Native32,        // four bytes in this machine's order
  SambaDosAttrib,  // Samba's DOSATTRIB: its old text form ("0x21") or a versioned NDR blob
};

// The attributes value holds in form; none when value is not of that form.
std::optional<uint32_t> WindowsAttributesIn(AttributeForm form, std::string_view value);

// At the open: true when the open file fd, on the device st_dev gave as device, carries the
// read-only attribute. No call on a file system that shows it in the permission bits or cannot
// keep it; a value that cannot be read counts as no attribute here, as the delete asks again.
bool CarriesReadOnlyMark(int fd, dev_t device);

// At a delete: the same for the file the entry name of the directory open as dir (AT_FDCWD: the
// current one) leads to, device being that file's, with Samba's attribute asked as well; none when
// it cannot be told (the file system cannot be told, a value cannot be read, whatever its length,
// or understood), which the delete reads as a file to keep. Only "no such attribute" and "no
// attributes here" count as no mark.
std::optional<bool> CarriesReadOnlyMarkAt(int dir, const char* name, dev_t device);
