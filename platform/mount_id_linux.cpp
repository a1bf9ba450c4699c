/*
 * Asks statx for the mount id, then falls back on the descriptor's fdinfo text.
 */
#include "platform/mount_id_linux.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

int MountIdOf(int fd) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0) {
    return static_cast<int>(sx.stx_mnt_id);
  }
  // AT_FDCWD is negative and has no fdinfo entry, so without statx it yields -1.
  if (fd < 0) return -1;
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  while (in >> key) {
    if (key == "mnt_id:") {
      int id = -1;
      in >> id;
      return id;
    }
  }
  return -1;
}
