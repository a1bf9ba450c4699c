#pragma once
// Back-end detail shared by the POSIX file and text-output services: the files this process holds
// open, so that a delete can refuse them as the Windows file system does on its own.
#include <sys/stat.h>

struct HeldFile {
  dev_t device;
  ino_t inode;
};

// Returns a slot number for the file described by st (or -1 when all slots are taken, which the
// program's at most three open files never reach).
int HoldFile(const struct stat& st);
void ReleaseFile(int slot);
bool IsHeld(const struct stat& st);
