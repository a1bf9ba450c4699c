#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_backend.h"
#include "platform/held_files_posix.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/windows_attributes_posix.h"

namespace {

// Every file open at once gets a slot: the walked file, its counterpart and the log.
constexpr int kSlots = 8;
HeldFile heldFiles[kSlots];
bool slotUsed[kSlots];

}  // namespace

FileId FileIdOf(const struct stat& st) {
  FileId id;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

namespace {

// The handle keeps the fd in its low bits and the held-file slot above them.
int FdOf(const InFile& file) { return FdOfHandle(file.handle); }

bool NoWriteBits(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

int HoldFile(const struct stat& st) {
  for (int i = 0; i < kSlots; ++i) {
    if (!slotUsed[i]) {
      slotUsed[i] = true;
      heldFiles[i] = HeldFile{st.st_dev, st.st_ino};
      return i;
    }
  }
  return -1;
}

void ReleaseFile(int slot) {
  if (slot >= 0 && slot < kSlots) slotUsed[slot] = false;
}

bool IsHeld(const struct stat& st) {
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i] && heldFiles[i].device == st.st_dev && heldFiles[i].inode == st.st_ino) {
      return true;
    }
  }
  return false;
}

namespace {

// Makes fd, a descriptor just opened for reading, the open file: only a regular file is taken
// (anything else is closed, with its error noted), and it is held for RemoveFile's refusals.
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
  file.readOnly = NoWriteBits(st) || CarriesReadOnlyMark(fd, st.st_dev);
  file.mayBeSecondTree = false;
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

bool OpenFileBarringWriters(const std::string& path, InFile& file) {
  return OpenFileForReading(path, file);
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

bool CloseHeld(intptr_t& handle) {
  int fd = FdOfHandle(handle);
  ReleaseFile(static_cast<int>(handle >> 32));
  handle = -1;
  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  if (close(fd) != 0 && errno != EINTR) {
    NoteLastError();
    return false;
  }
  return true;
}

bool CloseInFile(InFile& file) { return file.handle < 0 || CloseHeld(file.handle); }

bool DeletableAt(int dir, const char* name, const FileId& compared, struct stat& entry) {
  // The entry itself first: only a link needs a second look, at the file it leads to.
  if (fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat st = entry;
  if (S_ISLNK(entry.st_mode) && fstatat(dir, name, &st, 0) != 0) return false;
  // The Windows attribute last: asking for it may take a round trip to a FUSE driver or a server.
  if (!S_ISREG(st.st_mode) || IsHeld(st) || NoWriteBits(st) || faccessat(dir, name, W_OK, 0) != 0 ||
      !(FileIdOf(st) == compared) || CarriesReadOnlyMarkAt(dir, name, st.st_dev)) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, const FileId& compared) {
  std::string_view dirPart, name;
  SplitAtLastSeparator(path, dirPart, name);
  if (dirPart.empty() && !path.empty() && path[0] == '/') dirPart = "/";
  const int dir = dirPart.empty() ? AT_FDCWD : open(std::string(dirPart).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat entry;
  const bool removed = (dir == AT_FDCWD || dir >= 0) && DeletableAt(dir, name.data(), compared, entry) &&
                       unlinkat(dir, name.data(), 0) == 0;
  if (!removed) NoteLastError();
  if (dir >= 0) close(dir);
  return removed;
}
