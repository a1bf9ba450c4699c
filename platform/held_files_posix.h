#pragma once
// Back-end detail shared by the POSIX file and text-output services: the files this process holds
// open, so that a delete can refuse them as the Windows file system does on its own.
#include <sys/stat.h>

#include <cstdint>

#include "platform/file.h"

struct HeldFile {
  dev_t device;
  ino_t inode;
};

// Returns a slot number for the file described by st (or -1 when all slots are taken, which the
// program's at most three open files never reach).
int HoldFile(const struct stat& st);
void ReleaseFile(int slot);
bool IsHeld(const struct stat& st);

// A handle of the file services keeps the descriptor in its low 32 bits and the held-file slot
// above them.
inline intptr_t PackHandle(int fd, int slot) {
  return (static_cast<intptr_t>(slot) << 32) | static_cast<uint32_t>(fd);
}
inline int FdOfHandle(intptr_t handle) { return static_cast<int>(handle & 0xffffffff); }

// Closes the descriptor of handle and releases its slot; handle is -1 afterwards, whatever the
// outcome. Notes the error of a failed close.
bool CloseHeld(intptr_t& handle);

// The identity FileId gives a file, from its status.
FileId FileIdOf(const struct stat& st);

// Opens name in the directory open as dir (AT_FDCWD: the current one; name may be a whole path)
// for reading, as OpenFileForReading does: only a regular file is taken (anything else is closed,
// with its error noted), and it is held for RemoveFile's refusals.
bool OpenFileAt(int dir, const char* name, InFile& file);

// RemoveFile's refusals for the entry name of the directory open as dir (AT_FDCWD: the current
// one): true when the file it names (a link followed) may be deleted. entry gets the status of the
// entry itself, links not followed. A refusal sets errno to EPERM; a failed look leaves its own.
bool DeletableAt(int dir, const char* name, const FileId& compared, struct stat& entry);
