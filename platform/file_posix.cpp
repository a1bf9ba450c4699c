#include "platform/file.h"

#include <algorithm>
#include <string>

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
#include "platform/ring_linux.h"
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

namespace {

// O_NONBLOCK: a FIFO must not hang the run before fstat can turn it away.
constexpr int ReadingFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

bool OpenFileAt(int dir, const char* name, InFile& file) {
  int fd;
  do {
    fd = openat(dir, name, ReadingFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    NoteLastError();
    return false;
  }
  return AdoptOpenedFile(fd, file);
}

bool OpenFileForReading(const std::string& path, InFile& file) { return OpenFileAt(AT_FDCWD, path.c_str(), file); }

namespace {

// The kind of the file system a device holds, as far as one rule needs it, kept for the last eight
// devices asked about: it does not change while the run lasts, and asking costs a call.
template <typename Value>
struct PerDevice {
  struct Known {
    dev_t device;
    Value value;
  };
  Known known[8];
  size_t count = 0;

  template <typename Ask>
  Value Of(dev_t device, Ask ask) {
    for (size_t i = 0; i < std::min<size_t>(count, 8); ++i) {
      if (known[i].device == device) return known[i].value;
    }
    const Value value = ask();
    known[count % 8] = Known{device, value};
    ++count;
    return value;
  }
};

// How the file system answers a look-up of a path. Local disks answer every look-up themselves:
// one finds what an open would. FUSE may answer a look-up from what the kernel remembers of an
// earlier answer, but asks its daemon again for a file's attributes when told to (statx with
// AT_STATX_FORCE_SYNC), which an open would do no better. Network file systems check a remembered
// name against their server at an open only.
enum class LookUps { Own, AskedWhenForced, AtOpenOnly };

LookUps LookUpsOf(const std::string& path, dev_t device) {
  static PerDevice<LookUps> known;
  return known.Of(device, [&] {
    switch (KindOf(-1, path.c_str())) {
      case FileSystemKind::Local: return LookUps::Own;
      case FileSystemKind::Fuse: return LookUps::AskedWhenForced;
      default: return LookUps::AtOpenOnly;
    }
  });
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

// The pair's calls together. Where the ring serves the pair's files, their two opens go in one
// submission, with the closes of the pair before ahead of them, so that no more than the pair's
// two files are ever open at once: the kernel makes a local file's close within the submission,
// before the calls after it, and a close that may go to a worker (where the file system has a
// flush of its own, as FUSE and the network's have) is linked to the open it must precede. The
// status of each file is then asked by a plain fstat, which the kernel answers at once where the
// ring would hand it to a worker. The two reads of each block go in one submission too. On FUSE
// and network file systems each call is handed to a kernel worker at once, so that the pair's two
// calls wait for the server side by side.

namespace {

constexpr bool RingOnLocalDisks = TOLVARIN_RING_ON_LOCAL_DISKS;

// Calls on a file system that answers from a server or a daemon wait for it: FUSE, SMB and the
// network file systems. Asked once per device, of a file open there.
bool CallsWait(dev_t device, int fd) {
  static PerDevice<bool> known;
  return known.Of(device, [fd] {
    const FileSystemKind kind = KindOf(fd);
    return kind == FileSystemKind::Fuse || kind == FileSystemKind::Smb || kind == FileSystemKind::Other;
  });
}

// Whether calls on a file system go through the ring. Where they wait for a server or a daemon,
// the ring lets the pair's two calls wait side by side. On local disks the kernel makes each call
// at once either way, and a call through the ring was measured dearer than the plain call it
// stands for (bench/README.md): there the ring is used only in the build that asks for it
// (TOLVARIN_RING_ON_LOCAL_DISKS, which the tests' sanitizer build sets, so that every test's pair
// goes through it).
bool RingFor(bool waits) { return (waits || RingOnLocalDisks) && RingReady(); }

// Where the opens of each side of the pair (the walked file, opened ahead, and its counterpart) go:
// a directory's file system is the one its last file lay on, which costs no call to tell.
enum Side { AheadSide, OwnSide };
bool OpensWait[2] = {false, false};

void NoteSide(Side side, const InFile& file) {
  OpensWait[side] = CallsWait(static_cast<dev_t>(file.id.volume), FdOfHandle(file.handle));
}

// Closes waiting for the pair's next calls, and those of them that failed.
struct Closing {
  int fd = -1;
  std::string path;
  bool waits = false;  // on a file system whose calls wait: the close may go to a worker
};
constexpr size_t MostClosings = 4;
Closing Waiting[MostClosings];
size_t WaitingCount = 0;
struct FailedClosing {
  std::string path;
  int error = 0;
};
FailedClosing Failed[MostClosings];
size_t FailedCount = 0;

void NoteClosingFailed(const std::string& path, int error) {
  if (FailedCount == MostClosings) return;
  Failed[FailedCount].path = path;
  Failed[FailedCount].error = error;
  ++FailedCount;
}

RingCall CloseCall(int fd) {
  RingCall call;
  call.op = RingOp::Close;
  call.fd = fd;
  return call;
}

// Runs own's calls with the closes waiting: a close ahead of each of own's opens (linked to it
// where the close may go to a worker), the closes left over first. own's results are filled in; a
// close that failed is noted for ClosingFailed.
void RunWithClosings(RingCall* own, size_t ownCount) {
  RingCall calls[RingRoom];
  const char* closed[RingRoom] = {};
  size_t ownAt[RingRoom];
  size_t count = 0;
  size_t next = 0;
  size_t opens = 0;
  for (size_t i = 0; i < ownCount; ++i) opens += own[i].op == RingOp::Open;
  for (; WaitingCount - next > opens; ++next) {
    closed[count] = Waiting[next].path.c_str();
    calls[count++] = CloseCall(Waiting[next].fd);
  }
  for (size_t i = 0; i < ownCount; ++i) {
    if (own[i].op == RingOp::Open && next < WaitingCount) {
      closed[count] = Waiting[next].path.c_str();
      calls[count] = CloseCall(Waiting[next].fd);
      calls[count++].thenNext = Waiting[next++].waits;
    }
    ownAt[i] = count;
    calls[count++] = own[i];
  }
  RingRun(calls, count);
  bool closingFailed = false;
  for (size_t i = 0; i < count; ++i) {
    if (closed[i] == nullptr || calls[i].result >= 0) continue;
    NoteClosingFailed(closed[i], static_cast<int>(-calls[i].result));
    closingFailed = true;
  }
  // A failed close ends the run as soon as the caller asks: nothing opened with it is taken on,
  // so that no call is made on the way there. What it opened is left to the end of the process.
  for (size_t i = 0; i < ownCount; ++i) {
    own[i].result = closingFailed && own[i].op == RingOp::Open ? -ECANCELED : calls[ownAt[i]].result;
  }
  WaitingCount = 0;
}

RingCall OpenCall(intptr_t dir, const char* name, Side side) {
  RingCall call;
  call.op = RingOp::Open;
  call.fd = static_cast<int>(dir);
  call.name = name;
  call.flags = ReadingFlags;
  call.parallel = OpensWait[side];
  return call;
}

// Makes an open the ring ran the file, as OpenFileAt would: its error noted when it failed.
bool Adopt(const RingCall& call, InFile& file) {
  if (call.result < 0) {
    errno = static_cast<int>(-call.result);
    NoteLastError();
    return false;
  }
  return AdoptOpenedFile(static_cast<int>(call.result), file);
}

void Made(OpenAhead& ahead, bool opened) {
  ahead.waiting = false;
  ahead.opened = opened;
  ahead.error = opened ? 0 : errno;
  if (opened) NoteSide(AheadSide, *ahead.file);
}

// One open of one side, through the ring with the closes waiting where the ring serves that side,
// a plain call after them otherwise.
bool OpenAlone(int dir, const char* name, InFile& file, Side side) {
  bool opened;
  if (RingFor(OpensWait[side])) {
    RingCall open = OpenCall(dir, name, side);
    RunWithClosings(&open, 1);
    opened = Adopt(open, file);
  } else {
    SettleClosings();
    opened = OpenFileAt(dir, name, file);
  }
  if (opened) NoteSide(side, file);
  return opened;
}

}  // namespace

bool PairCallsGoTogether() { return RingReady(); }

bool FinishOpenAhead(OpenAhead& ahead) {
  if (ahead.waiting) Made(ahead, OpenAlone(static_cast<int>(ahead.dir), ahead.name.c_str(), *ahead.file, AheadSide));
  if (ahead.opened) return true;
  errno = ahead.error;
  NoteLastError();
  return false;
}

bool OpenFileAtWith(int dir, const char* name, InFile& file, OpenAhead* ahead) {
  const bool together = ahead != nullptr && ahead->waiting && RingFor(OpensWait[AheadSide] || OpensWait[OwnSide]);
  if (!together) {
    // The open asked for ahead is made first, as the walk asked for it first.
    if (ahead != nullptr) FinishOpenAhead(*ahead);
    return OpenAlone(dir, name, file, OwnSide);
  }
  RingCall opens[2] = {OpenCall(ahead->dir, ahead->name.c_str(), AheadSide), OpenCall(dir, name, OwnSide)};
  RunWithClosings(opens, 2);
  Made(*ahead, Adopt(opens[0], *ahead->file));
  // The counterpart's error is the one left noted.
  if (!Adopt(opens[1], file)) return false;
  NoteSide(OwnSide, file);
  return true;
}

void ReadOnceEach(ReadAsk& first, ReadAsk& second) {
  ReadAsk* each[2] = {&first, &second};
  bool wait[2];
  for (int i = 0; i < 2; ++i) wait[i] = CallsWait(static_cast<dev_t>(each[i]->file->id.volume), FdOf(*each[i]->file));
  // The pair's files are the only ones open: what waits to be closed is closed before they are read.
  SettleClosings();
  if (!RingFor(wait[0] || wait[1])) {
    first.ok = ReadOnce(*first.file, first.buffer, first.n, first.got);
    if (first.ok) second.ok = ReadOnce(*second.file, second.buffer, second.n, second.got);
    return;
  }
  RingCall reads[2];
  for (int i = 0; i < 2; ++i) {
    reads[i].op = RingOp::Read;
    reads[i].fd = FdOf(*each[i]->file);
    reads[i].buffer = each[i]->buffer;
    reads[i].length = each[i]->n;
    reads[i].parallel = wait[i];
  }
  RingRun(reads, 2);
  // The first failure's error is the one noted.
  for (int i = 1; i >= 0; --i) {
    each[i]->ok = reads[i].result >= 0;
    each[i]->got = each[i]->ok ? static_cast<size_t>(reads[i].result) : 0;
    if (!each[i]->ok) {
      errno = static_cast<int>(-reads[i].result);
      NoteLastError();
    }
  }
}

void CloseInFileLater(InFile& file, const std::string& path) {
  if (!IsOpen(file)) return;
  const bool waits = CallsWait(static_cast<dev_t>(file.id.volume), FdOfHandle(file.handle));
  if (!RingFor(waits)) {
    if (!CloseInFile(file)) NoteClosingFailed(path, errno);
    return;
  }
  if (WaitingCount == MostClosings) SettleClosings();
  Waiting[WaitingCount].waits = waits;
  Waiting[WaitingCount].fd = LetGoOfHeld(file.handle);
  Waiting[WaitingCount].path.assign(path);
  ++WaitingCount;
}

void SettleClosings() {
  if (WaitingCount == 0) return;
  RunWithClosings(nullptr, 0);
}

bool ClosingFailed(std::string& path) {
  if (FailedCount == 0) return false;
  path.swap(Failed[0].path);
  errno = Failed[0].error;
  NoteLastError();
  for (size_t i = 1; i < FailedCount; ++i) std::swap(Failed[i - 1], Failed[i]);
  --FailedCount;
  return true;
}
