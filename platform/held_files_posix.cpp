#include "platform/held_files_posix.h"

#include <errno.h>
#include <unistd.h>

#include "platform/process.h"

namespace {

struct HeldFile {
  dev_t device;
  ino_t inode;
};

// Every file open at once gets a slot: the walked file, its counterpart, the walked file opened
// again before a deletion, and the log.
constexpr int HeldSlots = 8;
HeldFile HeldFiles[HeldSlots];
bool SlotUsed[HeldSlots];

void ReleaseFile(int slot) {
  if (slot >= 0 && slot < HeldSlots) SlotUsed[slot] = false;
}

}  // namespace

int HoldFile(const struct stat& st) {
  for (int i = 0; i < HeldSlots; ++i) {
    if (!SlotUsed[i]) {
      SlotUsed[i] = true;
      HeldFiles[i] = HeldFile{st.st_dev, st.st_ino};
      return i;
    }
  }
  return -1;
}

bool IsHeld(dev_t device, ino_t inode) {
  for (int i = 0; i < HeldSlots; ++i) {
    if (SlotUsed[i] && HeldFiles[i].device == device && HeldFiles[i].inode == inode) return true;
  }
  return false;
}

int LetGoOfHeld(intptr_t& handle) {
  const int fd = FdOfHandle(handle);
  ReleaseFile(static_cast<int>(handle >> 32));
  handle = -1;
  return fd;
}

bool CloseHeld(intptr_t& handle) {
  const int fd = LetGoOfHeld(handle);
  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  if (close(fd) != 0 && errno != EINTR) {
    NoteLastError();
    return false;
  }
  return true;
}
