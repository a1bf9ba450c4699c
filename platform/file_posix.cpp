#include "platform/file.h"

#include <algorithm>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/file_backend.h"
#include "platform/file_posix.h"
#include "platform/file_system_kinds_posix.h"
#include "platform/held_files_posix.h"
#include "platform/process.h"
#include "platform/windows_attributes_posix.h"

FileId FileIdOf(const struct stat& st) {
  FileId id;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

FileId FileIdOf(const struct statx& sx) {
  FileId id;
  id.volume = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  id.index = sx.stx_ino;
  id.size = static_cast<int64_t>(sx.stx_size);
  id.modified = static_cast<int64_t>(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
  return id;
}

int64_t ChangeTimeOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

bool DeniesWriting(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

namespace {

int FdOf(const InFile& file) { return FdOfHandle(file.handle); }

// Makes fd, a descriptor just opened for reading, the open file: only a regular file is taken
// (anything else is closed, with its error noted), and it is held for the deletions' refusals.
bool AdoptOpenedFile(int fd, InFile& file) {
  // A failed fstat leaves st unset: its mode is read only once fstat has filled it.
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    if (known) errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    NoteLastError();
    close(fd);
    return false;
  }
  int slot = HoldFile(st);
  if (slot < 0) {
    errno = EMFILE;
    NoteLastError();
    close(fd);
    return false;
  }
  file.handle = PackHandle(fd, slot);
  file.position = 0;
  file.size = static_cast<int64_t>(st.st_size);
  file.id = FileIdOf(st);
  file.changed = ChangeTimeOf(st);
  file.readOnly = DeniesWriting(st) || CarriesReadOnlyMark(fd, st.st_dev);
  file.endSeen = false;
  return true;
}

}  // namespace

bool OpenFileAt(int dir, const char* name, InFile& file) {
  // O_NONBLOCK: a FIFO must not hang the run before fstat can turn it away.
  int fd;
  do {
    fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    NoteLastError();
    return false;
  }
  return AdoptOpenedFile(fd, file);
}

bool OpenFileForReading(const std::string& path, InFile& file) { return OpenFileAt(AT_FDCWD, path.c_str(), file); }

namespace {

// How the file system answers a look-up of a path. Local disks answer every look-up themselves:
// one finds what an open would. FUSE may answer a look-up from what the kernel remembers of an
// earlier answer, but asks its daemon again for a file's attributes when told to (statx with
// AT_STATX_FORCE_SYNC), which an open would do no better. Network file systems check a remembered
// name against their server at an open only.
enum class LookUps { Own, AskedWhenForced, AtOpenOnly };

LookUps LookUpsOf(const std::string& path, dev_t device) {
  struct Known {
    dev_t device;
    LookUps lookUps;
  };
  static Known known[8];
  static size_t count = 0;
  for (size_t i = 0; i < std::min<size_t>(count, 8); ++i) {
    if (known[i].device == device) return known[i].lookUps;
  }
  LookUps lookUps = LookUps::AtOpenOnly;
  switch (KindOf(-1, path.c_str())) {
    case FileSystemKind::Local: lookUps = LookUps::Own; break;
    case FileSystemKind::Fuse: lookUps = LookUps::AskedWhenForced; break;
    default: break;
  }
  known[count % 8] = Known{device, lookUps};
  ++count;
  return lookUps;
}

}  // namespace

bool StillTheFile(const std::string& path, const FileId& id, InFile& held) {
  switch (LookUpsOf(path, static_cast<dev_t>(id.volume))) {
    case LookUps::Own: {
      struct stat st;
      return stat(path.c_str(), &st) == 0 && FileIdOf(st) == id;
    }
    case LookUps::AskedWhenForced: {
      struct statx sx;
      return statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) == 0 && FileIdOf(sx) == id;
    }
    case LookUps::AtOpenOnly:
      break;
  }
  return OpenFileForReading(path, held) && held.id == id;
}

void ExpectSequentialRead(InFile& file) { posix_fadvise(FdOf(file), 0, 0, POSIX_FADV_SEQUENTIAL); }

bool QueryFileSize(InFile& file, int64_t& size) {
  // The size was read when the file was opened; asking again would cost a call per file for
  // nothing, as the comparison treats any later change through the end test and the reads.
  size = file.size;
  return true;
}

bool ReadOnce(InFile& file, char* buffer, size_t ask, size_t& got) {
  for (;;) {
    const ssize_t r = read(FdOf(file), buffer, ask);
    if (r >= 0) {
      got = static_cast<size_t>(r);
      return true;
    }
    if (errno == EINTR) continue;
    NoteLastError();
    return false;
  }
}

bool AskFileSize(InFile& file, int64_t& size) {
  struct stat st;
  if (fstat(FdOf(file), &st) != 0) {
    NoteLastError();
    return false;
  }
  size = static_cast<int64_t>(st.st_size);
  return true;
}

bool CloseInFile(InFile& file) { return !IsOpen(file) || CloseHeld(file.handle); }
