// The first tree on POSIX systems: the first root is held open and every place below it is reached
// relative to it (openat2 where the kernel has it, one name at a time where it does not), never
// through a link. Where the second tree lies is worked out from the mount table: a directory is a
// place (a file system and a directory of it), and two names of one place, through bind mounts or
// overlapping answers, give the same place.
//
// Divisions: places and the second tree; reaching a directory; the primitives of the protocol.
#include "first_tree/backend.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/file_posix.h"
#include "platform/file_system_kinds_posix.h"
#include "platform/held_files_posix.h"
#include "first_tree/mount_table_linux.h"
#include "platform/mount_id_linux.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/windows_attributes_posix.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Places and the second tree

// A directory subtree of one file system: the device of the mount and the directory's path from
// that file system's own root.
struct Place {
  dev_t device = 0;
  std::string path;  // "/" or "/a/b", never a trailing separator
};

int RootFd = -1;
dev_t RootDevice = 0;
ino_t RootInode = 0;
std::string FirstRootText;   // the first root as the walk joins paths to it
std::string SecondRootText;
// Where the first root's contents are: its own place, then the places its mount takes them from.
std::vector<Place> FirstPlaces;
// Where the second tree's contents are: the second root's place, that of every mount below it,
// and the places those take theirs from.
std::vector<Place> SecondPlaces;
// False when where either tree lies cannot be told: then any place may be the second tree's.
bool PlacesKnown = false;
// The first root lay inside the second tree from the start (overlapping answers): every place of
// the first tree is then one of the second, and nothing is changed anyway.
bool RootStartedInSecond = false;
// /proc/self/mountinfo, held open: the system marks it when the mount table changes.
int MountTableFd = -1;

// Overlays of overlays and mirrors of mirrors are followed this deep.
constexpr int MostSourceDepth = 8;

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool Within(const Place& inner, const Place& outer) {
  std::string part;
  return inner.device == outer.device && PathBelow(inner.path, outer.path, part);
}

bool AddPlacesShownBy(const MountEntry& m, const std::string& part, const std::vector<MountEntry>& mounts,
                      std::vector<Place>& places, int depth);

// Adds the places the directory at path (absolute) takes its contents from, as the mount table
// tells: false when one of them cannot be told.
bool AddPlacesOf(const std::string& path, const std::vector<MountEntry>& mounts, std::vector<Place>& places,
                 int depth) {
  const MountEntry* m = MountShowing(mounts, path);
  std::string part;
  if (m == nullptr || !PathBelow(path, m->point, part)) return false;
  return AddPlacesShownBy(*m, part, mounts, places, depth);
}

// Adds the place that m shows at part (a path below its mount point), and the places m takes that
// from: each layer of an overlay, the directory a FUSE mirror names, followed in their turn.
bool AddPlacesShownBy(const MountEntry& m, const std::string& part, const std::vector<MountEntry>& mounts,
                      std::vector<Place>& places, int depth) {
  const std::string inside = JoinBelow(m.root, part);  // the path within m's file system
  places.push_back(Place{m.device, inside});
  std::vector<std::string> sources;
  std::string source;
  if (!OverlayLayers(m, sources) && FuseSource(m, source)) {
    struct stat st;
    if (stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) sources.push_back(source);
  }
  if (sources.empty()) return true;
  if (depth >= MostSourceDepth) return false;
  bool known = true;
  for (const std::string& layer : sources) {
    // A layer named by a relative path was found from a directory no one can tell now.
    if (layer.empty() || layer[0] != '/') {
      known = false;
      continue;
    }
    const std::string below = inside == "/" ? std::string() : inside.substr(1);
    known = AddPlacesOf(JoinBelow(WithoutTrailingSlash(layer), below), mounts, places, depth + 1) && known;
  }
  return known;
}

// Adds the places of the directory open as fd, whose full path is text. Without /proc, the device
// and the path as the system reports it stand in: overlapping answers are still found.
bool AddPlacesOfOpen(int fd, const std::string& text, const std::vector<MountEntry>& mounts,
                     std::vector<Place>& places) {
  const std::string path = WithoutTrailingSlash(text);
  const int id = MountIdOf(fd);
  for (const MountEntry& m : mounts) {
    std::string part;
    if (m.id == id && PathBelow(path, m.point, part)) return AddPlacesShownBy(m, part, mounts, places, 0);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  places.push_back(Place{st.st_dev, path});
  return true;
}

// Works out where both trees lie from the mount table as it is now.
void PlaceTrees() {
  FirstPlaces.clear();
  SecondPlaces.clear();
  const std::vector<MountEntry> mounts = ReadMountTable();
  bool known = AddPlacesOfOpen(RootFd, FirstRootText, mounts, FirstPlaces);
  const int secondFd = open(SecondRootText.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  known = secondFd >= 0 && AddPlacesOfOpen(secondFd, SecondRootText, mounts, SecondPlaces) && known;
  if (secondFd >= 0) close(secondFd);
  // Whatever is mounted below the second root is the second tree too.
  for (const MountEntry* m : MountsBelow(mounts, WithoutTrailingSlash(SecondRootText))) {
    known = AddPlacesShownBy(*m, std::string(), mounts, SecondPlaces, 0) && known;
  }
  PlacesKnown = known;
}

// The mount table changed since it was last read (the system marks the file held open for it).
bool MountTableChanged() {
  if (MountTableFd < 0) return false;
  pollfd watch{MountTableFd, POLLPRI, 0};
  return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0;
}

bool InSecondTree(const Place& place) {
  for (const Place& second : SecondPlaces) {
    if (Within(place, second)) return true;
  }
  return false;
}

// The directory at relative below the first root, reached without crossing a mount, is or may be
// a place of the second tree: as itself, or as where its contents come from.
bool MayBeSecondTreePlace(const std::string& relative) {
  if (!PlacesKnown) return true;
  for (const Place& first : FirstPlaces) {
    if (InSecondTree(Place{first.device, JoinBelow(first.path, relative)})) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reaching a directory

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
  int fd = dup(RootFd);
  if (fd < 0) return -1;
  const int rootMount = MountIdOf(RootFd);
  struct stat rootSt;
  fstat(RootFd, &rootSt);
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

int FdOf(const ReachedDir& dir) { return static_cast<int>(dir.handle); }

// ---------------------------------------------------------------------------------------------
// Second names
//
// NTFS and FAT keep an 8.3 short name beside a long one, and find an entry by either; SMB servers
// do the same, and FUSE may be any of them. A name of that form asked for there may be another
// entry's short name: a counterpart found so would be compared, deleted and logged under a name
// that is not its own, and a move back would give it the short name. Such names are looked for in
// the directory's listing (letter case aside, where the file system ignores it) before they are
// used. Ordinary Linux file systems find an entry by its one name only and are never listed.

bool MayFindBySecondNames(int fd) {
  switch (KindOf(fd)) {
    case FileSystemKind::Unknown:
    case FileSystemKind::Fuse:  // ntfs-3g, exFAT and FAT drivers, mirrors of any of them
    case FileSystemKind::Ntfs:
    case FileSystemKind::Fat:
    case FileSystemKind::Smb:
      return true;
    default:
      return false;
  }
}

bool RootNamesMayAlias = false;

// The names of the two directories listed last, known by device and inode: a directory's files
// are opened one after another, and its listing serves them all.
struct NameList {
  bool valid = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> names;
};
NameList Listed[2];
size_t NextList = 0;

// Gives take each name of the directory open for reading as fd, "." and ".." too, and closes fd.
template <typename Take>
bool ReadDirectory(int fd, Take take) {
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  while (struct dirent* e = readdir(d)) take(e->d_name);
  closedir(d);
  return true;
}

bool ReadNames(int dirFd, std::vector<std::string>& names) {
  names.clear();
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 && ReadDirectory(fd, [&](const char* name) { names.emplace_back(name); });
}

bool InNames(const std::vector<std::string>& names, const std::string& name) {
  bool folded = false;
  for (const std::string& listed : names) {
    if (listed == name) return true;
    folded = folded || SameIgnoringAsciiCase(listed, name);
  }
  return folded;
}

// The entry name of the directory open as dirFd is listed as itself. A list read before is read
// again once when the name is not in it: the entry may be newer than the list.
bool ListedAsItself(int dirFd, const std::string& name) {
  if (!FitsShortNameForm(name)) return true;
  struct stat st;
  if (fstat(dirFd, &st) != 0) return false;
  NameList* list = nullptr;
  for (NameList& l : Listed) {
    if (l.valid && l.device == st.st_dev && l.inode == st.st_ino) list = &l;
  }
  if (list != nullptr && InNames(list->names, name)) return true;
  if (list == nullptr) {
    list = &Listed[NextList];
    NextList = (NextList + 1) % 2;
  }
  list->valid = ReadNames(dirFd, list->names);
  list->device = st.st_dev;
  list->inode = st.st_ino;
  return list->valid && InNames(list->names, name);
}

// Every directory on the way to relative, below the first root, is listed as itself.
bool PathListedAsItself(const std::string& relative) {
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    if (FitsShortNameForm(name)) {
      const int parent = start == 0 ? RootFd : static_cast<int>(OpenBeneath(RootFd, relative.substr(0, start - 1),
                                                                             RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH));
      const bool listed = parent >= 0 && ListedAsItself(parent, name);
      if (parent >= 0 && parent != RootFd) close(parent);
      if (!listed) return false;
    }
    start = end + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The entries

bool SameEntry(const struct stat& a, const EntryMark& mark) {
  return static_cast<uint64_t>(a.st_dev) == mark.volume && static_cast<uint64_t>(a.st_ino) == mark.index;
}

EntryMark MarkOf(const struct stat& st) {
  return EntryMark{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// This process may write the file, as its permission bits say for the process's own user and
// groups (taken once: the run never changes them). Read from the status already taken rather
// than asked of the system (access(2)), which on FUSE and network file systems is a round trip.
bool MayWrite(const struct stat& st) {
  static const uid_t user = geteuid();
  static const std::vector<gid_t> groups = [] {
    std::vector<gid_t> all(1, getegid());
    const int n = getgroups(0, nullptr);
    if (n > 0) {
      all.resize(1 + static_cast<size_t>(n));
      const int got = getgroups(n, all.data() + 1);
      all.resize(1 + static_cast<size_t>(got > 0 ? got : 0));
    }
    return all;
  }();
  if (user == 0) return true;
  if (st.st_uid == user) return (st.st_mode & S_IWUSR) != 0;
  for (const gid_t group : groups) {
    if (st.st_gid == group) return (st.st_mode & S_IWGRP) != 0;
  }
  return (st.st_mode & S_IWOTH) != 0;
}

bool IsCurrentDir(const struct stat& st) {
  struct stat here;
  return stat(".", &here) == 0 && SameEntry(here, MarkOf(st));
}

}  // namespace

bool Refuse(Refusal why) {
  switch (why) {
    case Refusal::NotBelowRoot: errno = EINVAL; break;
    case Refusal::MayBeSecondTree: errno = EPERM; break;
    case Refusal::NotEmpty: errno = ENOTEMPTY; break;
    case Refusal::NameTooLong: errno = ENAMETOOLONG; break;
    case Refusal::Busy: errno = EBUSY; break;
    case Refusal::NotADirectory: errno = ENOTDIR; break;
  }
  NoteLastError();
  return false;
}

int LastSystemError() { return errno; }

bool FailWith(int error) {
  errno = error;
  NoteLastError();
  return false;
}

bool HoldRoots(const std::string& param1Root, const std::string& param2Root) {
  if (RootFd >= 0) close(RootFd);
  if (MountTableFd >= 0) close(MountTableFd);
  FirstRootText = param1Root;
  SecondRootText = param2Root;
  RootFd = open(param1Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (RootFd < 0 || fstat(RootFd, &st) != 0) {
    NoteLastError();
    return false;
  }
  RootDevice = st.st_dev;
  RootInode = st.st_ino;
  RootNamesMayAlias = MayFindBySecondNames(RootFd);
  for (NameList& l : Listed) l.valid = false;
  // Opened before the table is read, so that a change made meanwhile is seen at the next look.
  MountTableFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  PlaceTrees();
  RootStartedInSecond = MayBeSecondTreePlace(std::string());
  return true;
}

bool FirstRootStillAsNamed() {
  if (MountTableChanged()) PlaceTrees();
  // The root held open is still the directory at the path the user named, and lies outside the
  // second tree: a root moved, or shown inside the second tree since, would take every change
  // made through it there.
  // Only the identity is asked, which never goes stale: a FUSE or network file system may answer
  // from what it holds of the directory instead of asking its server again.
  struct statx sx;
  return statx(AT_FDCWD, FirstRootText.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0 &&
         makedev(sx.stx_dev_major, sx.stx_dev_minor) == RootDevice && sx.stx_ino == RootInode &&
         (RootStartedInSecond || !MayBeSecondTreePlace(std::string()));
}

void ReachDir(ReachedDir& dir) {
  const std::string& relative = dir.relative;
  dir.path = relative.empty() ? FirstRootText : FirstRootText + relative + "/";
  bool crossed = false;
  long fd;
  if (relative.empty()) {
    fd = RootFd;
  } else {
    const uint64_t noLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    fd = OpenBeneath(RootFd, relative, noLinks | RESOLVE_NO_XDEV);
    if (fd < 0 && errno == EXDEV) {
      crossed = true;
      fd = OpenBeneath(RootFd, relative, noLinks);
    }
    if (fd < 0 && errno == ENOSYS) fd = OpenByNames(relative, crossed);
  }
  if (fd < 0) {
    dir.error = errno;
    dir.reach = Reach::Unreachable;
    return;
  }
  dir.handle = fd;
  dir.namesMayAlias = crossed ? MayFindBySecondNames(static_cast<int>(fd)) : RootNamesMayAlias;
  if (dir.namesMayAlias && !PathListedAsItself(relative)) {
    if (fd != RootFd) close(static_cast<int>(fd));
    dir.handle = -1;
    dir.error = ENOENT;
    dir.reach = Reach::Unreachable;
    return;
  }
  dir.reach = crossed || MayBeSecondTreePlace(relative) ? Reach::MayBeSecond : Reach::Guarded;
}

void ReleaseDir(ReachedDir& dir) {
  if (dir.handle >= 0 && dir.handle != RootFd) close(FdOf(dir));
  dir = ReachedDir{};
}

bool ReachRootParent(ReachedDir& parent, std::string& name) {
  // The root's own directory is reached by its full path: the first root as the system reports it
  // has no link in it.
  const std::string root = WithoutTrailingSlash(FirstRootText);
  if (root == "/") return Refuse(Refusal::Busy);
  const size_t slash = root.rfind('/');
  name = root.substr(slash + 1);
  parent.path = root.substr(0, slash + 1);
  const int fd = open(parent.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailWith(errno);
  parent.handle = fd;
  parent.reach = Reach::Guarded;
  parent.valid = true;
  return true;
}

bool OpenEntry(const ReachedDir& dir, const std::string& name, InFile& file) {
  // The whole path is what the user sees in the log; one longer than the system takes by name is
  // not reached by a shorter way either.
  if (dir.path.size() + name.size() >= PATH_MAX) return Refuse(Refusal::NameTooLong);
  if (dir.namesMayAlias && !ListedAsItself(FdOf(dir), name)) return FailWith(ENOENT);
  return OpenFileAt(FdOf(dir), name.c_str(), file);
}

size_t NameRoom(const ReachedDir&) { return NAME_MAX; }

bool LookAtFile(const ReachedDir&, const std::string&, const FileId& compared, EntryMark& mark) {
  // The file compared is refused at once when this process holds it (the walked file or the log by
  // another name). Everything else is looked at once the file is aside (DeleteMovedFile): a look
  // here as well would cost a call, a round trip on FUSE and network file systems, for nothing a
  // move back does not undo.
  if (IsHeld(static_cast<dev_t>(compared.volume), static_cast<ino_t>(compared.index))) {
    return Refuse(Refusal::MayBeSecondTree);
  }
  mark = EntryMark{};
  return true;
}

bool LookAtDir(const ReachedDir& dir, const std::string& name, bool isFirstRoot, EntryMark& mark) {
  struct stat entry;
  if (fstatat(FdOf(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return FailWith(errno);
  mark = MarkOf(entry);
  if (isFirstRoot) {
    struct stat root;
    if (fstat(RootFd, &root) != 0 || !SameEntry(root, mark)) return FailWith(errno);
  }
  if (!S_ISDIR(entry.st_mode)) return Refuse(Refusal::NotADirectory);
  if (!isFirstRoot && dir.namesMayAlias && !ListedAsItself(FdOf(dir), name)) return FailWith(ENOENT);
  // Linux removes an empty current directory without a word; Windows never does, and a run that
  // loses its current directory cannot find its way back.
  if (IsCurrentDir(entry)) return Refuse(Refusal::Busy);
  return true;
}

bool DirMayBeSecondTree(const ReachedDir& parent, const std::string& name, bool isFirstRoot) {
  return MayBeSecondTreePlace(isFirstRoot ? std::string() : JoinBelow(parent.relative, name));
}

bool NameTakenError(int error) { return error == EEXIST || error == ENOTEMPTY; }

bool NotFoundError(int error) { return error == ENOENT; }

bool ListNames(const ReachedDir& dir, std::vector<std::string>& names) { return ReadNames(FdOf(dir), names); }

bool ListNamesAt(const std::string& path, std::vector<std::string>& names) {
  const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool listed = ReadNames(fd, names);
  close(fd);
  return listed;
}

bool MayRemoveInPlace(const ReachedDir& dir, int error) {
  return error == EXDEV && KindOf(FdOf(dir)) == FileSystemKind::Overlay;
}

bool MoveEntry(const ReachedDir& dir, const std::string& from, const std::string& to) {
  const int fd = FdOf(dir);
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return FailWith(errno);
  // File systems without RENAME_NOREPLACE (some network and FUSE ones): the name must be free.
  struct stat st;
  if (fstatat(fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return FailWith(EEXIST);
  if (renameat2(fd, from.c_str(), fd, to.c_str(), 0) != 0) return FailWith(errno);
  return true;
}

bool DeleteMovedFile(const ReachedDir& dir, const std::string& aside, const EntryMark&, const FileId& compared) {
  // The moved entry is a regular file (a link is followed for the look, and the link is what goes),
  // this process holds it nowhere, it is not read-only for anyone or for this process, nor by the
  // Windows attribute where the file system keeps it, and it is still the file compared. The
  // Windows attribute last: asking for it may take a round trip to a FUSE driver or a server.
  const int fd = FdOf(dir);
  struct stat entry;
  if (fstatat(fd, aside.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return Refuse(Refusal::MayBeSecondTree);
  struct stat st = entry;
  if (S_ISLNK(entry.st_mode) && fstatat(fd, aside.c_str(), &st, 0) != 0) return Refuse(Refusal::MayBeSecondTree);
  if (!S_ISREG(st.st_mode) || IsHeld(st.st_dev, st.st_ino) || DeniesWriting(st) || !MayWrite(st) || !(FileIdOf(st) == compared) ||
      CarriesReadOnlyMarkAt(fd, aside.c_str(), st.st_dev)) {
    return Refuse(Refusal::MayBeSecondTree);
  }
  if (unlinkat(fd, aside.c_str(), 0) != 0) return FailWith(errno);
  return true;
}

bool RemoveMovedDir(const ReachedDir& dir, const std::string& aside, const EntryMark& mark) {
  const int fd = FdOf(dir);
  struct stat now;
  if (fstatat(fd, aside.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(now, mark)) {
    return Refuse(Refusal::MayBeSecondTree);
  }
  if (unlinkat(fd, aside.c_str(), AT_REMOVEDIR) != 0) return FailWith(errno);
  return true;
}

bool CountEntries(const ReachedDir& dir, const std::string& name, int64_t& entries) {
  entries = 0;
  const int fd = openat(FdOf(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // One this process may enter but not list counts as empty: its removal then tells.
  if (fd < 0) return errno == EACCES || FailWith(errno);
  const bool listed = ReadDirectory(fd, [&](const char* entry) {
    if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) ++entries;
  });
  return listed || FailWith(errno);
}

bool TwinStillThere(const std::string& path) {
  // Its presence is what counts: a twin this process may not read (mode 000, or search without
  // read) is still there when a look-up finds it.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}
