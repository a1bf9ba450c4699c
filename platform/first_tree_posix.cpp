#include "platform/first_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/held_files_posix.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// A directory subtree of one file system: the device of the mount and the directory's path from
// that file system's own root. Two names of one directory, through bind mounts or overlapping
// answers, give the same place.
struct Place {
  dev_t device = 0;
  std::string path;  // "/" or "/a/b", never a trailing separator
  bool known = false;
};

struct Mount {
  int id = -1;
  dev_t device = 0;
  std::string root;   // the mounted directory, from its file system's root
  std::string point;  // where it is mounted
};

constexpr int NotBelowRoot = EINVAL;  // a path that would leave the root

int rootFd = -1;
std::string firstRootText;  // the first root as the walk joins paths to it
Place firstPlace;
std::vector<Place> secondPlaces;  // the second root's place and that of every mount below it

// One resolved directory of the first tree, kept while the walk stays in one directory: files
// and removal candidates each keep their own.
enum class Reach { Guarded, MayBeSecond, Unreachable };
struct ResolvedDir {
  bool valid = false;
  std::string relative;
  int fd = -1;
  Reach reach = Reach::Unreachable;
  int error = 0;
};
ResolvedDir fileDir;
ResolvedDir candidateParent;

// mountinfo escapes blanks, tabs, line ends and backslashes as \ooo.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mount m;
    std::string parent, numbers, root, point;
    if (!(fields >> m.id >> parent >> numbers >> root >> point)) continue;
    unsigned major = 0, minor = 0;
    if (sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) continue;
    m.device = makedev(major, minor);
    m.root = Unescape(root);
    m.point = Unescape(point);
    mounts.push_back(m);
  }
  return mounts;
}

// The mount a descriptor lies on, as /proc tells it; -1 when it cannot.
int MountIdOf(int fd) {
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

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The part of path below base (both without trailing separators), or false when path does not
// lie at or below base.
bool PartBelow(const std::string& path, const std::string& base, std::string& part) {
  if (base == "/") {
    part = path.substr(1);
    return true;
  }
  if (path.compare(0, base.size(), base) != 0) return false;
  if (path.size() == base.size()) {
    part.clear();
    return true;
  }
  if (path[base.size()] != '/') return false;
  part = path.substr(base.size() + 1);
  return true;
}

std::string Joined(const std::string& base, const std::string& part) {
  if (part.empty()) return base;
  return base == "/" ? "/" + part : base + "/" + part;
}

bool Within(const Place& inner, const Place& outer) {
  std::string part;
  return inner.device == outer.device && PartBelow(inner.path, outer.path, part);
}

// The place of the directory open as fd, whose full path is text. Without /proc, the device and
// the path as the system reports it stand in: overlapping answers are still found.
Place PlaceOf(int fd, const std::string& text, const std::vector<Mount>& mounts) {
  Place place;
  const std::string path = WithoutTrailingSlash(text);
  const int id = MountIdOf(fd);
  for (const Mount& m : mounts) {
    std::string part;
    if (m.id == id && PartBelow(path, m.point, part)) {
      place.device = m.device;
      place.path = Joined(m.root, part);
      place.known = true;
      return place;
    }
  }
  struct stat st;
  if (fstat(fd, &st) == 0) {
    place.device = st.st_dev;
    place.path = path;
    place.known = true;
  }
  return place;
}

bool InSecondTree(const Place& place) {
  for (const Place& second : secondPlaces) {
    if (Within(place, second)) return true;
  }
  return false;
}

// The place of a directory reached from the first root without crossing a mount.
Place FirstTreePlace(const std::string& relative) {
  Place place = firstPlace;
  place.path = Joined(firstPlace.path, relative);
  return place;
}

long OpenBeneath(int dirFd, const std::string& relative, uint64_t resolve) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = resolve;
  long fd;
  do {
    fd = syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Where openat2 is missing: one name at a time, never following a link, and a mount crossed
// wherever a directory's device or mount differs from its parent's.
int OpenByNames(const std::string& relative, bool& crossed) {
  int fd = dup(rootFd);
  if (fd < 0) return -1;
  const int rootMount = MountIdOf(rootFd);
  struct stat rootSt;
  fstat(rootFd, &rootSt);
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    close(fd);
    if (next < 0) {
      errno = saved == ENOTDIR ? ELOOP : saved;
      return -1;
    }
    fd = next;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != rootSt.st_dev || MountIdOf(fd) != rootMount) crossed = true;
  }
  return fd;
}

void Forget(ResolvedDir& dir) {
  if (dir.fd >= 0 && dir.fd != rootFd) close(dir.fd);
  dir = ResolvedDir{};
}

// Reaches the directory relative below the first root, never through a link; a mount crossed on
// the way makes it one that may be of the second tree.
ResolvedDir& Resolve(ResolvedDir& dir, std::string_view wanted) {
  if (dir.valid && dir.relative == wanted) return dir;
  Forget(dir);
  dir.valid = true;
  dir.relative.assign(wanted);
  const std::string& relative = dir.relative;
  bool crossed = false;
  long fd;
  if (relative.empty()) {
    fd = rootFd;
  } else {
    const uint64_t noLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    fd = OpenBeneath(rootFd, relative, noLinks | RESOLVE_NO_XDEV);
    if (fd < 0 && errno == EXDEV) {
      crossed = true;
      fd = OpenBeneath(rootFd, relative, noLinks);
    }
    if (fd < 0 && errno == ENOSYS) fd = OpenByNames(relative, crossed);
  }
  if (fd < 0) {
    dir.error = errno;
    dir.reach = Reach::Unreachable;
    return dir;
  }
  dir.fd = static_cast<int>(fd);
  dir.reach = crossed || !firstPlace.known || InSecondTree(FirstTreePlace(relative))
                  ? Reach::MayBeSecond
                  : Reach::Guarded;
  return dir;
}


bool Fail(int error) {
  errno = error;
  NoteLastError();
  return false;
}

// The name a file or directory waits under between its move aside and its removal: it begins
// with a full stop, so the walk never visits it, and carries the process number so that no run
// takes another's.
std::string AsideName(const std::string& name) {
  static const std::string prefix = ".tolvarin-" + std::to_string(getpid()) + "-";
  std::string aside = prefix + name;
  if (aside.size() > NAME_MAX) aside.resize(NAME_MAX);
  return aside;
}

// Renames from to to in dir, never over an existing name.
bool MoveWithin(int dir, const std::string& from, const std::string& to) {
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE (some network and FUSE ones): the name must be free.
  struct stat st;
  if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat2(dir, from.c_str(), dir, to.c_str(), 0) == 0;
}

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The walked file is still at its path, the file compared, unchanged. It is opened anew, not
// looked up: an open reaches the file system behind a mirror or a network share, where a lookup
// may be answered from what the kernel remembers.
bool WalkedStillThere(const std::string& walkedPath, const FileId& walked) {
  InFile held;
  const bool same = OpenFileBarringWriters(walkedPath, held) && held.id == walked;
  CloseInFile(held);
  if (!same) errno = EPERM;
  return same;
}

// The moved entry is still the one moved and still the file compared; only a link needs a second
// look, at the file it leads to.
bool AsideIsCompared(int dir, const std::string& aside, const struct stat& entry, const FileId& compared) {
  struct stat now;
  if (fstatat(dir, aside.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(now, entry)) {
    errno = EPERM;
    return false;
  }
  struct stat target = now;
  if ((S_ISLNK(now.st_mode) && fstatat(dir, aside.c_str(), &target, 0) != 0) || !(FileIdOf(target) == compared)) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Back under its own name, after a refusal; the error of the refusal is kept. A move back that
// fails (the name was taken meanwhile) leaves the file aside, whole.
bool MoveBack(int dir, const std::string& aside, const std::string& name) {
  const int error = errno;
  MoveWithin(dir, aside, name);
  return Fail(error);
}

// The number of entries of the directory, "." and ".." aside; one this process may enter but not
// list counts as empty: its removal then tells. Fails when the directory cannot be opened.
bool CountEntries(int parent, const std::string& name, int64_t& entries) {
  entries = 0;
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == EACCES;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return false;
  }
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++entries;
  }
  closedir(d);
  return true;
}

// Opened, not looked up, for the reason WalkedStillThere gives.
bool TwinStillThere(const std::string& twinPath) {
  int fd = open(twinPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool IsCurrentDir(const struct stat& st) {
  struct stat here;
  return stat(".", &here) == 0 && SameEntry(here, st);
}

}  // namespace

bool HoldFirstTree(const std::string& param1Root, const std::string& param2Root) {
  Forget(fileDir);
  Forget(candidateParent);
  if (rootFd >= 0) close(rootFd);
  secondPlaces.clear();
  firstRootText = param1Root;
  rootFd = open(param1Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    NoteLastError();
    return false;
  }
  const std::vector<Mount> mounts = ReadMounts();
  firstPlace = PlaceOf(rootFd, param1Root, mounts);
  int secondFd = open(param2Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (secondFd >= 0) {
    secondPlaces.push_back(PlaceOf(secondFd, param2Root, mounts));
    close(secondFd);
  }
  // Whatever is mounted below the second root is the second tree too.
  const std::string secondPath = WithoutTrailingSlash(param2Root);
  for (const Mount& m : mounts) {
    std::string part;
    if (PartBelow(m.point, secondPath, part) && !part.empty()) {
      secondPlaces.push_back(Place{m.device, m.root, true});
    }
  }
  // The second root that cannot be told is a second tree that may be anywhere.
  if (secondPlaces.empty() || !secondPlaces.front().known) firstPlace.known = false;
  return true;
}

bool OpenFirstTreeFile(const std::string& relative, InFile& file) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Fail(NotBelowRoot);
  // The whole path is what the user sees in the log; one longer than the system takes by name is
  // not reached by a shorter way either.
  if (firstRootText.size() + relative.size() >= PATH_MAX) return Fail(ENAMETOOLONG);
  // Per file: the directory part is compared with the one reached last, and the name, the end of
  // relative, is handed over as it stands.
  std::string_view dirPart, name;
  SplitAtLastSeparator(relative, dirPart, name);
  const ResolvedDir& dir = Resolve(fileDir, dirPart);
  if (dir.reach == Reach::Unreachable) return Fail(dir.error);
  if (!OpenFileAt(dir.fd, name.data(), file)) return false;
  file.mayBeSecondTree = dir.reach != Reach::Guarded;
  return true;
}

bool RemoveFirstTreeFile(const std::string& relative, const FileId& compared,
                         const std::string& walkedPath, const FileId& walked) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Fail(NotBelowRoot);
  std::string_view dirPart, nameView;
  SplitAtLastSeparator(relative, dirPart, nameView);
  const std::string name(nameView);
  // Reached anew for every change: a directory moved since it was reached (into the second tree,
  // say) is not changed through what was reached before; the compared file must be found again.
  Forget(fileDir);
  const ResolvedDir& dir = Resolve(fileDir, dirPart);
  if (dir.reach == Reach::Unreachable) return Fail(dir.error);
  if (dir.reach != Reach::Guarded) return Fail(EPERM);
  struct stat entry;
  if (!DeletableAt(dir.fd, name.c_str(), compared, entry)) return Fail(errno);
  const std::string aside = AsideName(name);
  if (!MoveWithin(dir.fd, name, aside)) return Fail(errno);
  // A counterpart that is the walked file by another name took the walked file's name with it.
  if (!AsideIsCompared(dir.fd, aside, entry, compared) || !WalkedStillThere(walkedPath, walked) ||
      unlinkat(dir.fd, aside.c_str(), 0) != 0) {
    return MoveBack(dir.fd, aside, name);
  }
  return true;
}

bool RemoveFirstTreeDir(const std::string& relative, const std::string& twinPath, int64_t& entries) {
  entries = -1;
  if (!IsPlainRelativePath(relative)) return Fail(NotBelowRoot);
  if (firstPlace.known && InSecondTree(FirstTreePlace(relative))) return Fail(EPERM);
  // The root's own directory is reached by its full path: the first root as the system reports
  // it has no link in it.
  int parentFd = -1;
  bool ownParent = false;
  std::string name;
  if (relative.empty()) {
    const std::string root = WithoutTrailingSlash(firstRootText);
    if (root == "/") return Fail(EBUSY);
    const size_t slash = root.rfind('/');
    name = root.substr(slash + 1);
    parentFd = open(slash == 0 ? "/" : root.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return Fail(errno);
    ownParent = true;
  } else {
    std::string_view dirPart, nameView;
    SplitAtLastSeparator(relative, dirPart, nameView);
    name.assign(nameView);
    Forget(candidateParent);  // reached anew, as for a file
    const ResolvedDir& parent = Resolve(candidateParent, dirPart);
    if (parent.reach == Reach::Unreachable) return Fail(parent.error);
    if (parent.reach != Reach::Guarded) return Fail(EPERM);
    parentFd = parent.fd;
  }
  auto done = [&](bool ok) {
    const int error = errno;
    if (ownParent) close(parentFd);
    if (!ok) return Fail(error);
    return true;
  };
  struct stat entry;
  if (fstatat(parentFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return done(false);
  if (relative.empty()) {
    struct stat root;
    if (fstat(rootFd, &root) != 0 || !SameEntry(root, entry)) return done(false);
  }
  if (!S_ISDIR(entry.st_mode)) {
    errno = ENOTDIR;
    return done(false);
  }
  // Linux removes an empty current directory without a word; Windows never does, and a run that
  // loses its current directory cannot find its way back.
  if (IsCurrentDir(entry)) {
    errno = EBUSY;
    return done(false);
  }
  int64_t found = 0;
  if (!CountEntries(parentFd, name, found)) return done(false);
  if (found > 0) {
    entries = found;
    errno = ENOTEMPTY;
    return done(false);
  }
  const std::string aside = AsideName(name);
  if (!MoveWithin(parentFd, name, aside)) return done(false);
  struct stat now;
  const bool ok = fstatat(parentFd, aside.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(now, entry) &&
                  TwinStillThere(twinPath) && unlinkat(parentFd, aside.c_str(), AT_REMOVEDIR) == 0;
  if (!ok) {
    MoveBack(parentFd, aside, name);
    return done(false);
  }
  return done(true);
}
