#include "platform/textout.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/textout_backend.h"
#include "platform/held_files_posix.h"
#include "platform/mount_id_linux.h"
#include "platform/process.h"

namespace {

// written counts the bytes that went out, also when a later write fails.
bool WriteAll(int fd, const char* bytes, size_t n, size_t& written) {
  written = 0;
  while (written < n) {
    ssize_t w = write(fd, bytes + written, n - written);
    if (w < 0) {
      if (errno == EINTR) continue;
      NoteLastError();
      return false;
    }
    written += static_cast<size_t>(w);
  }
  return true;
}

bool WriteAll(int fd, const char* bytes, size_t n) {
  size_t written = 0;
  return WriteAll(fd, bytes, n, written);
}

int FdOf(const OutFile& file) { return FdOfHandle(file.handle); }

// The log is a file of the start directory's own and nothing else: a plain file with one name,
// on the directory's own mount. A link, a second name (a hard link) or a file mounted over the
// name could lead the log's writes into any file, one of the second tree included.
bool IsOwnPlainFile(int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  struct stat here;
  if (st.st_nlink != 1 || stat(".", &here) != 0 || here.st_dev != st.st_dev ||
      MountIdOf(fd) != MountIdOf(AT_FDCWD)) {
    errno = EPERM;
    return false;
  }
  return true;
}

}  // namespace

bool CreateTextFile(const std::string& name, OutFile& file) {
  // Opened without truncation: the file is emptied only once this run holds it and has found it
  // to be a file of its own, so that a second run started in the same directory never cuts the log
  // of one still writing it, and nothing a name leads elsewhere is ever cut. O_NOFOLLOW: a
  // symbolic link is refused at the open. O_NONBLOCK: a FIFO of that name must not hang the run;
  // it is refused below like anything but a plain file.
  int fd;
  do {
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    NoteLastError();
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && IsOwnPlainFile(fd, st);
  // The lock is held until the process ends; another run's open finds it taken.
  ok = ok && flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) == 0;
  int slot = ok ? HoldFile(st) : -1;
  if (!ok) {
    NoteLastError();
    close(fd);
    return false;
  }
  file.length = 0;
  file.handle = PackHandle(fd, slot);
  return true;
}

bool WriteAllToFile(intptr_t handle, const char* bytes, size_t n, size_t& written) {
  return WriteAll(FdOfHandle(handle), bytes, n, written);
}

bool TruncateOutFile(OutFile& file, int64_t length) {
  int fd = FdOf(file);
  if (ftruncate(fd, length) != 0 || lseek(fd, length, SEEK_SET) < 0) {
    NoteLastError();
    return false;
  }
  file.length = length;
  return true;
}

bool CloseOutFile(OutFile& file) { return file.handle < 0 || CloseHeld(file.handle); }

bool ConsoleShowsAtOnce() { return isatty(STDOUT_FILENO) != 0; }

bool WriteToStandardOutput(const char* bytes, size_t n) { return WriteAll(STDOUT_FILENO, bytes, n); }

void WriteToErrorStream(const std::string& text) {
  const char* p = text.data();
  size_t n = text.size();
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}
