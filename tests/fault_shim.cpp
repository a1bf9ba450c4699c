// A library the fault and race tests preload into the program (LD_PRELOAD). It stands between the
// program and the C library's file calls and, on the calls a plan names, makes the call fail or
// changes the file system right before the call goes through. libfiu's POSIX preload fails calls by
// kind only; the tests need the Nth read of one file, a failing fstat, and a rename that lands
// between two calls of the program, so they bring this one.
//
// Set-up, all through the environment:
//   FAULT_ROOT   only paths that begin with it are watched (with the console, "@stdout")
//   FAULT_PLAN   rules, one per line: op|target|when|action|arg1|arg2
//                  op      open read write close fstat stat unlink ftruncate chdir opendir readdir
//                          rmdir rename, and stated (right after a look by fstatat has been
//                          answered; its fail action changes nothing); the calls relative to a directory descriptor (openat, fstatat,
//                          unlinkat, renameat2) count as open, stat, unlink or rmdir, and rename
//                          of the path they reach (rename: of the name that is moved)
//                  target  a suffix of the watched path ("OLD/a", "tolvarin.txt", "@stdout"), or *
//                  when    k (the kth call that matches), "p=P" (each with probability P), or all
//                  action  fail|ERRNO              the call fails with ERRNO and does nothing
//                          grow|PATH|BYTES         appends BYTES bytes to PATH, then the call runs
//                          cut|PATH|SIZE           truncates PATH to SIZE bytes, then the call runs
//                          poke|PATH|OFFSET        flips the byte of PATH at OFFSET, then the call
//                          pokekeep|PATH|OFFSET    the same, with PATH's times set back after it
//                          rename|FROM|TO          renames FROM over TO, then the call runs
//                          symlink|TARGET|PATH     makes PATH a symbolic link to TARGET, then the
//                                                  call runs
//                          bind|FROM|TO            bind-mounts FROM at TO (root), then the call runs
//                          raise|SIGNAL            sends the process SIGNAL (a number), then the
//                                                  call runs if the process is still there
//                in an argument, "%PATH" stands for the watched call's path, and "%TO", for a
//                rename, for where it moves the name (the names the program makes aside)
//   FAULT_SEED   the seed of the random rules
//   FAULT_TRACE  a file that gets a line "op|path" per watched call and "FAULT|op|path" before
//                each rule that acts, in the order of the calls; a call submitted through
//                io_uring together with the one traced before it is traced "WITH|op|path"
//   FAULT_TTY    when 1, standard output passes for a terminal, so that the console is written a
//                piece at a time
// The calls the program submits through io_uring are watched as the C library's are, as open, read
// and close (tests/fault_shim_ring.cpp, where the program is built with liburing).
// The program is single-threaded; so is this library.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "fault_shim.h"

namespace {

using OpenFn = int (*)(const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);
using FstatFn = int (*)(int, struct stat*);
using StatFn = int (*)(const char*, struct stat*);
using PathFn = int (*)(const char*);
using FtruncateFn = int (*)(int, off_t);
using OpendirFn = DIR* (*)(const char*);
using ReaddirFn = struct dirent* (*)(DIR*);
using ClosedirFn = int (*)(DIR*);
using IsattyFn = int (*)(int);
using OpenatFn = int (*)(int, const char*, int, ...);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using UnlinkatFn = int (*)(int, const char*, int);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

OpenFn realOpen;
ReadFn realRead;
WriteFn realWrite;
CloseFn realClose;
FstatFn realFstat;
StatFn realStat;
PathFn realUnlink;
FtruncateFn realFtruncate;
PathFn realChdir;
OpendirFn realOpendir;
ReaddirFn realReaddir;
ClosedirFn realClosedir;
PathFn realRmdir;
IsattyFn realIsatty;
OpenatFn realOpenat;
FstatatFn realFstatat;
UnlinkatFn realUnlinkat;
Renameat2Fn realRenameat2;

constexpr int kMaxRules = 64;
constexpr int kMaxFds = 4096;
constexpr size_t kField = 4096;

enum class Action { Fail, Grow, Cut, Poke, PokeKeepingTimes, Rename, Symlink, Bind, Raise };

struct Rule {
  char op[16];
  char target[kField];
  long nth;           // > 0: that call; 0: every call; < 0: random
  double probability;
  Action action;
  char arg1[kField];
  char arg2[kField];
  long seen;
};

bool ready = false;
Rule rules[kMaxRules];
int ruleCount = 0;
char root[kField];
size_t rootLength = 0;
int traceFd = -1;
bool fakeTerminal = false;
uint64_t randomState = 0x9e3779b97f4a7c15ull;
char* fdPaths[kMaxFds];

double NextRandom() {
  // xorshift64*: enough to spread failures over the calls, and the same for the same seed.
  randomState ^= randomState >> 12;
  randomState ^= randomState << 25;
  randomState ^= randomState >> 27;
  return static_cast<double>((randomState * 0x2545f4914f6cdd1dull) >> 11) / 9007199254740992.0;
}

void CopyField(char* to, const char* from, size_t n) {
  size_t k = n < kField - 1 ? n : kField - 1;
  memcpy(to, from, k);
  to[k] = '\0';
}

// Where the rename being watched moves its name; empty for every other call.
char renameTo[kField];

// arg with "%PATH" and "%TO" put for what they stand for, in out.
const char* Expanded(const char* arg, const char* path, char* out) {
  for (const auto& [mark, value] : {std::pair<const char*, const char*>{"%PATH", path}, {"%TO", renameTo}}) {
    const char* at = strstr(arg, mark);
    if (at == nullptr) continue;
    snprintf(out, kField, "%.*s%s%s", static_cast<int>(at - arg), arg, value, at + strlen(mark));
    return out;
  }
  return arg;
}

// Splits one plan line at '|' into at most six fields.
void ParseRule(const char* line, size_t length) {
  if (ruleCount == kMaxRules || length == 0) return;
  const char* fields[6] = {};
  size_t sizes[6] = {};
  int count = 0;
  const char* start = line;
  for (size_t i = 0; i <= length && count < 6; ++i) {
    if (i == length || line[i] == '|') {
      fields[count] = start;
      sizes[count] = static_cast<size_t>(line + i - start);
      ++count;
      start = line + i + 1;
    }
  }
  if (count < 5) return;
  Rule& r = rules[ruleCount];
  r = Rule{};
  CopyField(r.op, fields[0], sizes[0] < sizeof r.op ? sizes[0] : sizeof r.op - 1);
  CopyField(r.target, fields[1], sizes[1]);
  char when[64];
  CopyField(when, fields[2], sizes[2] < sizeof when ? sizes[2] : sizeof when - 1);
  if (strcmp(when, "all") == 0) {
    r.nth = 0;
  } else if (strncmp(when, "p=", 2) == 0) {
    r.nth = -1;
    r.probability = strtod(when + 2, nullptr);
  } else {
    r.nth = strtol(when, nullptr, 10);
  }
  char action[16];
  CopyField(action, fields[3], sizes[3] < sizeof action ? sizes[3] : sizeof action - 1);
  if (strcmp(action, "fail") == 0) r.action = Action::Fail;
  else if (strcmp(action, "grow") == 0) r.action = Action::Grow;
  else if (strcmp(action, "cut") == 0) r.action = Action::Cut;
  else if (strcmp(action, "poke") == 0) r.action = Action::Poke;
  else if (strcmp(action, "pokekeep") == 0) r.action = Action::PokeKeepingTimes;
  else if (strcmp(action, "rename") == 0) r.action = Action::Rename;
  else if (strcmp(action, "symlink") == 0) r.action = Action::Symlink;
  else if (strcmp(action, "bind") == 0) r.action = Action::Bind;
  else if (strcmp(action, "raise") == 0) r.action = Action::Raise;
  else return;
  CopyField(r.arg1, fields[4], sizes[4]);
  if (count > 5) CopyField(r.arg2, fields[5], sizes[5]);
  ++ruleCount;
}

void Setup() {
  if (ready) return;
  ready = true;
  realOpen = Next<OpenFn>("open");
  realRead = Next<ReadFn>("read");
  realWrite = Next<WriteFn>("write");
  realClose = Next<CloseFn>("close");
  realFstat = Next<FstatFn>("fstat");
  realStat = Next<StatFn>("stat");
  realUnlink = Next<PathFn>("unlink");
  realFtruncate = Next<FtruncateFn>("ftruncate");
  realChdir = Next<PathFn>("chdir");
  realOpendir = Next<OpendirFn>("opendir");
  realReaddir = Next<ReaddirFn>("readdir");
  realClosedir = Next<ClosedirFn>("closedir");
  realRmdir = Next<PathFn>("rmdir");
  realIsatty = Next<IsattyFn>("isatty");
  realOpenat = Next<OpenatFn>("openat");
  realFstatat = Next<FstatatFn>("fstatat");
  realUnlinkat = Next<UnlinkatFn>("unlinkat");
  realRenameat2 = Next<Renameat2Fn>("renameat2");
  if (const char* r = getenv("FAULT_ROOT")) {
    CopyField(root, r, strlen(r));
    rootLength = strlen(root);
  }
  if (const char* s = getenv("FAULT_SEED")) randomState ^= strtoull(s, nullptr, 10) * 0xbf58476d1ce4e5b9ull;
  if (const char* t = getenv("FAULT_TTY")) fakeTerminal = strcmp(t, "1") == 0;
  if (const char* plan = getenv("FAULT_PLAN")) {
    const char* line = plan;
    for (const char* p = plan;; ++p) {
      if (*p == '\n' || *p == '\0') {
        ParseRule(line, static_cast<size_t>(p - line));
        if (*p == '\0') break;
        line = p + 1;
      }
    }
  }
  if (const char* trace = getenv("FAULT_TRACE")) {
    int fd = realOpen(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // Out of the way of the descriptors the program gets.
      traceFd = fcntl(fd, F_DUPFD_CLOEXEC, 900);
      realClose(fd);
    }
  }
}

// The absolute form of path (relative ones against the current directory), in out.
void Absolute(const char* path, char* out) {
  if (path[0] == '/') {
    CopyField(out, path, strlen(path));
    return;
  }
  if (getcwd(out, kField) == nullptr) {
    out[0] = '\0';
    return;
  }
  size_t n = strlen(out);
  if (n + 1 + strlen(path) >= kField) return;
  if (strcmp(path, ".") == 0) return;
  out[n] = '/';
  CopyField(out + n + 1, path, strlen(path));
}

bool Watched(const char* absolute) {
  if (strcmp(absolute, "@stdout") == 0) return true;
  return rootLength > 0 && strncmp(absolute, root, rootLength) == 0;
}

// The call being watched went to the system together with the one watched before it.
bool together = false;

void Trace(const char* mark, const char* op, const char* path) {
  if (traceFd < 0) return;
  if (mark == nullptr && together) mark = "WITH";
  char line[kField + 64];
  size_t n = 0;
  for (const char* part : {mark, op, path}) {
    if (part == nullptr) continue;
    size_t k = strlen(part);
    if (n + k + 2 >= sizeof line) break;
    memcpy(line + n, part, k);
    n += k;
    line[n++] = '|';
  }
  line[n - 1] = '\n';
  realWrite(traceFd, line, n);
}

bool Matches(const Rule& r, const char* op, const char* path) {
  if (strcmp(r.op, op) != 0) return false;
  if (strcmp(r.target, "*") == 0) return true;
  size_t t = strlen(r.target), p = strlen(path);
  return t <= p && strcmp(path + p - t, r.target) == 0;
}

void FlipByte(const char* path, long offset) {
  int fd = realOpen(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char byte = 0;
  if (pread(fd, &byte, 1, offset) == 1) {
    byte = static_cast<unsigned char>(byte ^ 0xff);
    ssize_t ignored = pwrite(fd, &byte, 1, offset);
    (void)ignored;
  }
  realClose(fd);
}

// FlipByte, with the file's access and modification times set back as they were, as a rewrite
// in place that keeps them does (cp --preserve=timestamps, rsync --inplace -t, touch -r).
void FlipByteKeepingTimes(const char* path, long offset) {
  struct stat st;
  if (realStat(path, &st) != 0) return;
  FlipByte(path, offset);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, path, times, 0);
}

void Grow(const char* path, long bytes) {
  int fd = realOpen(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  char block[4096];
  memset(block, 'g', sizeof block);
  while (bytes > 0) {
    ssize_t w = realWrite(fd, block, bytes < 4096 ? static_cast<size_t>(bytes) : sizeof block);
    if (w <= 0) break;
    bytes -= w;
  }
  realClose(fd);
}

// Runs the rules for one watched call; returns false, with errno set, when the call must fail.
bool Allow(const char* op, const char* path) {
  Trace(nullptr, op, path);
  for (int i = 0; i < ruleCount; ++i) {
    Rule& r = rules[i];
    if (!Matches(r, op, path)) continue;
    ++r.seen;
    bool acts = r.nth == 0 || (r.nth > 0 && r.seen == r.nth) || (r.nth < 0 && NextRandom() < r.probability);
    if (!acts) continue;
    Trace("FAULT", op, path);
    char expanded1[kField], expanded2[kField];
    const char* arg1 = Expanded(r.arg1, path, expanded1);
    const char* arg2 = Expanded(r.arg2, path, expanded2);
    switch (r.action) {
      case Action::Fail:
        errno = atoi(arg1);
        return false;
      case Action::Grow:
        Grow(arg1, atol(arg2));
        break;
      case Action::Cut:
        truncate(arg1, atol(arg2));
        break;
      case Action::Poke:
        FlipByte(arg1, atol(arg2));
        break;
      case Action::PokeKeepingTimes:
        FlipByteKeepingTimes(arg1, atol(arg2));
        break;
      case Action::Rename:
        rename(arg1, arg2);
        break;
      case Action::Symlink:
        symlink(arg1, arg2);
        break;
      case Action::Bind:
        mount(arg1, arg2, nullptr, MS_BIND, nullptr);
        break;
      case Action::Raise:
        raise(atoi(arg1));
        break;
    }
  }
  return true;
}

const char* PathOfFd(int fd) {
  if (fd == STDOUT_FILENO) return "@stdout";
  if (fd >= 0 && fd < kMaxFds) return fdPaths[fd];
  return nullptr;
}

bool AllowFd(const char* op, int fd) {
  const char* path = PathOfFd(fd);
  return path == nullptr || Allow(op, path);
}

bool AllowPath(const char* op, const char* path, char* absolute) {
  Absolute(path, absolute);
  return !Watched(absolute) || Allow(op, absolute);
}

// The absolute form of path relative to the directory open as dirFd, in out.
void AbsoluteAt(int dirFd, const char* path, char* out) {
  if (dirFd == AT_FDCWD || path[0] == '/') {
    Absolute(path, out);
    return;
  }
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
  ssize_t n = readlink(link, out, kField - 1);
  if (n < 0) n = 0;
  out[n] = '\0';
  if (path[0] == '\0') return;
  size_t length = static_cast<size_t>(n);
  if (length + 1 + strlen(path) >= kField) return;
  out[length] = '/';
  CopyField(out + length + 1, path, strlen(path));
}

bool AllowAt(const char* op, int dirFd, const char* path, char* absolute) {
  AbsoluteAt(dirFd, path, absolute);
  return !Watched(absolute) || Allow(op, absolute);
}

void Remember(int fd, const char* absolute) {
  if (fd >= 0 && fd < kMaxFds && Watched(absolute)) {
    free(fdPaths[fd]);
    fdPaths[fd] = strdup(absolute);
  }
}

int OpenWith(const char* path, int flags, mode_t mode) {
  Setup();
  char absolute[kField];
  if (!AllowPath("open", path, absolute)) return -1;
  int fd = realOpen(path, flags, mode);
  Remember(fd, absolute);
  return fd;
}

int OpenAtWith(int dirFd, const char* path, int flags, mode_t mode) {
  Setup();
  char absolute[kField];
  if (!AllowAt("open", dirFd, path, absolute)) return -1;
  int fd = realOpenat(dirFd, path, flags, mode);
  Remember(fd, absolute);
  return fd;
}

void Forget(int fd) {
  if (fd >= 0 && fd < kMaxFds) {
    free(fdPaths[fd]);
    fdPaths[fd] = nullptr;
  }
}

}  // namespace

namespace shim {

void Setup() { ::Setup(); }
bool AllowAt(const char* op, int dirFd, const char* path, char* absolute) { return ::AllowAt(op, dirFd, path, absolute); }
bool AllowFd(const char* op, int fd) { return ::AllowFd(op, fd); }
void Remember(int fd, const char* absolute) { ::Remember(fd, absolute); }
void Forget(int fd) { ::Forget(fd); }
void TraceTogether(bool with) { together = with; }

}  // namespace shim

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenWith(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenWith(path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t n) {
  Setup();
  if (!AllowFd("read", fd)) return -1;
  return realRead(fd, buffer, n);
}

ssize_t write(int fd, const void* buffer, size_t n) {
  Setup();
  if (!AllowFd("write", fd)) return -1;
  return realWrite(fd, buffer, n);
}

int close(int fd) {
  Setup();
  if (!AllowFd("close", fd)) return -1;
  Forget(fd);
  return realClose(fd);
}

int fstat(int fd, struct stat* st) {
  Setup();
  if (!AllowFd("fstat", fd)) return -1;
  return realFstat(fd, st);
}

int stat(const char* path, struct stat* st) {
  Setup();
  char absolute[kField];
  if (!AllowPath("stat", path, absolute)) return -1;
  return realStat(path, st);
}

int unlink(const char* path) {
  Setup();
  char absolute[kField];
  if (!AllowPath("unlink", path, absolute)) return -1;
  return realUnlink(path);
}

int ftruncate(int fd, off_t length) {
  Setup();
  if (!AllowFd("ftruncate", fd)) return -1;
  return realFtruncate(fd, length);
}

int chdir(const char* path) {
  Setup();
  char absolute[kField];
  if (!AllowPath("chdir", path, absolute)) return -1;
  return realChdir(path);
}

DIR* opendir(const char* path) {
  Setup();
  char absolute[kField];
  if (!AllowPath("opendir", path, absolute)) return nullptr;
  DIR* d = realOpendir(path);
  // Known by its descriptor, so that a rule can fail the listing part-way (readdir).
  if (d != nullptr) Remember(dirfd(d), absolute);
  return d;
}

struct dirent* readdir(DIR* d) {
  Setup();
  if (!AllowFd("readdir", dirfd(d))) return nullptr;
  return realReaddir(d);
}

// closedir closes its descriptor inside the C library, past close above.
int closedir(DIR* d) {
  Setup();
  const int fd = dirfd(d);
  if (fd >= 0 && fd < kMaxFds) {
    free(fdPaths[fd]);
    fdPaths[fd] = nullptr;
  }
  return realClosedir(d);
}

int rmdir(const char* path) {
  Setup();
  char absolute[kField];
  if (!AllowPath("rmdir", path, absolute)) return -1;
  return realRmdir(path);
}

int openat(int dirFd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAtWith(dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAtWith(dirFd, path, flags, mode);
}

int fstatat(int dirFd, const char* path, struct stat* st, int flags) {
  Setup();
  char absolute[kField];
  // A status of the descriptor itself is an fstat.
  if (path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
    if (!AllowFd("fstat", dirFd)) return -1;
    return realFstatat(dirFd, path, st, flags);
  }
  if (!AllowAt("stat", dirFd, path, absolute)) return -1;
  const int result = realFstatat(dirFd, path, st, flags);
  // "stated" rules act once the look has been answered: a change lands between a look and what
  // the program does on what it saw.
  if (Watched(absolute)) {
    const int saved = errno;
    Allow("stated", absolute);
    errno = saved;
  }
  return result;
}

int fstatat64(int dirFd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirFd, path, reinterpret_cast<struct stat*>(st), flags);
}

int unlinkat(int dirFd, const char* path, int flags) {
  Setup();
  char absolute[kField];
  if (!AllowAt((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", dirFd, path, absolute)) return -1;
  return realUnlinkat(dirFd, path, flags);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  Setup();
  char absolute[kField];
  AbsoluteAt(toDir, to, renameTo);
  const bool allowed = AllowAt("rename", fromDir, from, absolute);
  renameTo[0] = '\0';
  if (!allowed) return -1;
  return realRenameat2(fromDir, from, toDir, to, flags);
}

int isatty(int fd) {
  Setup();
  if (fd == STDOUT_FILENO && fakeTerminal) return 1;
  return realIsatty(fd);
}

}  // extern "C"
