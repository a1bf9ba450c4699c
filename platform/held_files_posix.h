#pragma once
// Back-end detail shared by the POSIX file, text-output and first-tree services: the files this
// process holds open, so that a delete can refuse them as the Windows file system does on its own.
#include <sys/stat.h>

#include <cstdint>

// Returns a slot number for the file described by st (or -1 when all slots are taken, which the
// program's at most four open files never reach); CloseHeld releases it.
int HoldFile(const struct stat& st);
// The file with this device and inode is one of those held.
bool IsHeld(dev_t device, ino_t inode);

// A handle of the file services keeps the descriptor in its low 32 bits and the held-file slot
// above them.
inline intptr_t PackHandle(int fd, int slot) {
  return (static_cast<intptr_t>(slot) << 32) | static_cast<uint32_t>(fd);
}
inline int FdOfHandle(intptr_t handle) { return static_cast<int>(handle & 0xffffffff); }

// Releases the slot of handle and gives its descriptor, still open, to be closed by the caller;
// handle is -1 afterwards.
int LetGoOfHeld(intptr_t& handle);

// Closes the descriptor of handle and releases its slot; handle is -1 afterwards, whatever the
// outcome. Notes the error of a failed close.
bool CloseHeld(intptr_t& handle);
