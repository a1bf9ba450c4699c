// The first tree on Linux: the first root is held open and every place below it is reached
// relative to it (openat2 where the kernel has it, one name at a time where it does not), never
// through a link. Where the second tree lies is worked out from the mount table: a directory is a
// place (a file system and a directory of it), and two names of one place, through bind mounts or
// overlapping answers, give the same place.
//
// Divisions: places and the second tree; reaching a directory; second names; the entries; the
// primitives of the protocol.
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
#include <optional>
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
// The held root's descriptor named it as the user named it when it was held: its name is then
// the check that it has not moved.
bool RootNamedByItsDescriptor = false;
dev_t RootDevice = 0;
ino_t RootInode = 0;
std::string Param1RootText;   // the first root as the walk joins paths to it
std::string Param2RootText;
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
  if (!OverlayLayers(m, sources)) {
    std::string source;
    switch (FuseSourceOf(m, source)) {
      case FuseSource::None:
        break;
      case FuseSource::Unnamed:
        return false;
      case FuseSource::Path: {
        // A disk driver names its device or image; a mirror whose source is gone (moved since the
        // mount, the table still naming the old path) shows a directory no one can tell now.
        struct stat st;
        if (stat(source.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) sources.push_back(source);
        break;
      }
    }
  }
  if (sources.empty()) return true;
  if (depth >= MostSourceDepth) return false;
  bool known = true;
  for (const std::string& layer : sources) {
    // A layer named by a relative path was found from a directory no one can tell now; one that
    // no longer leads to a directory (renamed since the mount) shows one no one can tell either.
    struct stat st;
    if (layer.empty() || layer[0] != '/' || stat(layer.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      known = false;
      continue;
    }
    const std::string below = inside == "/" ? std::string() : inside.substr(1);
    known = AddPlacesOf(JoinBelow(WithoutTrailingSlash(layer), below), mounts, places, depth + 1) && known;
  }
  return known;
}

// Adds the places of the directory open as fd, whose full path is text. A mount the table does
// not hold (no /proc, or a table read before the mount) leaves where its contents come from
// unknown: the device and the path as the system reports it stand in, so that overlapping answers
// are still found, and false says the rest cannot be told.
bool AddPlacesOfOpen(int fd, const std::string& text, const std::vector<MountEntry>& mounts,
                     std::vector<Place>& places) {
  const std::string path = WithoutTrailingSlash(text);
  const int id = MountIdOf(fd);
  for (const MountEntry& m : mounts) {
    std::string part;
    if (m.id == id && PathBelow(path, m.point, part)) return AddPlacesShownBy(m, part, mounts, places, 0);
  }
  struct stat st;
  if (fstat(fd, &st) == 0) places.push_back(Place{st.st_dev, path});
  return false;
}

// Works out where both trees lie from the mount table as it is now.
void PlaceTrees() {
  FirstPlaces.clear();
  SecondPlaces.clear();
  const std::vector<MountEntry> mounts = ReadMountTable();
  // Without the table (no /proc: a chroot, a container) no mirror, overlay or bind mount can be
  // told: any place may be the second tree's.
  bool known = AddPlacesOfOpen(RootFd, Param1RootText, mounts, FirstPlaces);
  const int secondFd = open(Param2RootText.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  known = secondFd >= 0 && AddPlacesOfOpen(secondFd, Param2RootText, mounts, SecondPlaces) && known;
  if (secondFd >= 0) close(secondFd);
  // Whatever is mounted below the second root is the second tree too.
  for (const MountEntry* m : MountsBelow(mounts, WithoutTrailingSlash(Param2RootText))) {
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

// The directory at relative below the one open as fd (taken over: closed whatever happens),
// reached one name at a time, never following a link; reached is told of each directory on the
// way. A link on the way fails as ELOOP.
template <typename Reached>
int OpenNameByName(int fd, std::string_view relative, Reached reached) {
  if (fd < 0) return -1;
  const bool whole = ForEachName(relative, [&](std::string_view name, std::string_view) {
    if (name.empty()) return true;
    const int next = openat(fd, std::string(name).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    close(fd);
    fd = next;
    if (next < 0) {
      errno = saved == ENOTDIR ? ELOOP : saved;
      return false;
    }
    reached(fd);
    return true;
  });
  return whole ? fd : -1;
}

// Where openat2 is missing: one name at a time, never following a link, and a mount crossed
// wherever a directory's device or mount differs from its parent's.
int OpenByNames(const std::string& relative, bool& crossed) {
  const int rootMount = MountIdOf(RootFd);
  struct stat rootSt;
  fstat(RootFd, &rootSt);
  return OpenNameByName(dup(RootFd), relative, [&](int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != rootSt.st_dev || MountIdOf(fd) != rootMount) crossed = true;
  });
}

// The directory at path (absolute) reached one name at a time from the system's root, never
// following a link: where openat2 is missing.
int OpenFromSystemRoot(const std::string& path) {
  return OpenNameByName(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), std::string_view(path).substr(1), [](int) {});
}

int FdOf(const ReachedDir& dir) { return static_cast<int>(dir.handle); }

// The first root as the user named it and the system gave it (no link in it), without the
// separator at its end.
std::string_view NamedRootPath() {
  std::string_view named = Param1RootText;
  if (named.size() > 1 && named.back() == '/') named.remove_suffix(1);
  return named;
}

// The path the system names the held first root by now (its descriptor's link under /proc):
// where it lies, whatever path led to it; empty when it cannot be read.
std::string RootNameNow() {
  char name[PATH_MAX + 1];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(RootFd)).c_str(), name, sizeof name);
  return n > 0 && static_cast<size_t>(n) < sizeof name ? std::string(name, static_cast<size_t>(n)) : std::string();
}

// Moves from to to in the directory open as fd where the file system cannot refuse to replace
// (bindfs, ntfs-3g and exfat-fuse answer RENAME_NOREPLACE with EINVAL): a hard link, which fails
// on a taken name, then the old name's removal. Never a look then a rename: a file saved at to in
// between would be replaced. Fails (EPERM) for a directory, and where there are no hard links.
bool MoveByLink(int fd, const std::string& from, const std::string& to) {
  if (linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0) return FailWith(errno);
  if (unlinkat(fd, from.c_str(), 0) == 0) return true;
  const int error = errno;
  unlinkat(fd, to.c_str(), 0);
  return FailWith(error);
}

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

// The listing of the directory open as dirFd that holds name (letter case aside), read again once
// when the list read before does not: the entry may be newer than the list. The list whatever it
// holds once read; null when the directory cannot be listed.
const NameList* ListOf(int dirFd, const std::string& name) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) return nullptr;
  NameList* list = nullptr;
  for (NameList& l : Listed) {
    if (l.valid && l.device == st.st_dev && l.inode == st.st_ino) list = &l;
  }
  if (list != nullptr && InNames(list->names, name)) return list;
  if (list == nullptr) {
    list = &Listed[NextList];
    NextList = (NextList + 1) % 2;
  }
  list->valid = ReadNames(dirFd, list->names);
  list->device = st.st_dev;
  list->inode = st.st_ino;
  return list->valid ? list : nullptr;
}

// Whether the entry name of the directory open as dirFd is listed as itself; Unknown when the
// directory cannot be listed.
Fact ListedAsItself(int dirFd, const std::string& name) {
  if (!FitsShortNameForm(name)) return Fact::Yes;
  const NameList* list = ListOf(dirFd, name);
  if (list == nullptr) return Fact::Unknown;
  return InNames(list->names, name) ? Fact::Yes : Fact::No;
}

// Every directory on the way to relative, below the first root, is listed as itself: a directory
// reached by another's second name is not the one the walk paired.
bool PathListedAsItself(const std::string& relative) {
  return ForEachName(relative, [](std::string_view nameView, std::string_view before) {
    const std::string name(nameView);
    if (!FitsShortNameForm(name)) return true;
    const int parent = before.empty() ? RootFd
                                      : static_cast<int>(OpenBeneath(RootFd, std::string(before),
                                                                     RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH));
    const bool listed = parent >= 0 && ListedAsItself(parent, name) == Fact::Yes;
    if (parent >= 0 && parent != RootFd) close(parent);
    return listed;
  });
}

// ---------------------------------------------------------------------------------------------
// The entries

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

EntryKind EntryKindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::RegularFile;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

Fact FactOf(bool yes) { return yes ? Fact::Yes : Fact::No; }

Fact IsCurrentDir(const struct stat& st) {
  struct stat here;
  if (stat(".", &here) != 0) return Fact::Unknown;
  return FactOf(MarkOf(here) == MarkOf(st));
}

}  // namespace

bool Refuse(Refusal why) {
  switch (why) {
    case Refusal::NotBelowRoot: errno = EINVAL; break;
    case Refusal::FirstRootMoved:
    case Refusal::InSecondTree:
    case Refusal::Held:
    case Refusal::ReadOnly:
    case Refusal::NotRegularFile:
    case Refusal::Changed:
    case Refusal::WalkedFileChanged:
    case Refusal::TwinGone:
    case Refusal::NothingPending:
    case Refusal::CannotTell: errno = EPERM; break;
    case Refusal::NotEmpty: errno = ENOTEMPTY; break;
    case Refusal::NameTooLong: errno = ENAMETOOLONG; break;
    case Refusal::FileSystemRoot:
    case Refusal::CurrentDir: errno = EBUSY; break;
    case Refusal::NotADirectory:
    case Refusal::IsLink: errno = ENOTDIR; break;
    // Under another entry's second name, the entry asked for is not there.
    case Refusal::NotOwnName: errno = ENOENT; break;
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

bool NameTakenError(int error) { return error == EEXIST || error == ENOTEMPTY; }

bool NotFoundError(int error) { return error == ENOENT; }

bool HoldRoots(const std::string& param1Root, const std::string& param2Root) {
  if (RootFd >= 0) close(RootFd);
  if (MountTableFd >= 0) close(MountTableFd);
  Param1RootText = param1Root;
  Param2RootText = param2Root;
  RootFd = open(param1Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (RootFd < 0 || fstat(RootFd, &st) != 0) {
    NoteLastError();
    return false;
  }
  RootDevice = st.st_dev;
  RootInode = st.st_ino;
  RootNamesMayAlias = MayFindBySecondNames(RootFd);
  RootNamedByItsDescriptor = RootNameNow() == NamedRootPath();
  for (NameList& l : Listed) l.valid = false;
  // Opened before the table is read, so that a change made meanwhile is seen at the next look.
  MountTableFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  PlaceTrees();
  RootStartedInSecond = MayBeSecondTreePlace(std::string());
  return true;
}

EntryMark HeldRootMark() { return EntryMark{static_cast<uint64_t>(RootDevice), static_cast<uint64_t>(RootInode)}; }

bool IsParam1RootStillAsNamed() {
  if (MountTableChanged()) PlaceTrees();
  const bool placeKept = RootStartedInSecond || !MayBeSecondTreePlace(std::string());
  // The root held must still be at the path the user named: the root moved into the second tree,
  // even with a link left at its old path (or at a directory's on the way), is named otherwise by
  // the system now. One call, with no round trip to a FUSE or network file system: the name of a
  // held directory is the kernel's own.
  if (RootNamedByItsDescriptor) return placeKept && RootNameNow() == NamedRootPath();
  // Where the descriptor's name did not match at the start (no /proc): the path the user named must
  // lead to the root held through no link. The root as the system reported it has no link in it.
  // Only the identity is asked, which never goes stale.
  long fd = OpenBeneath(AT_FDCWD, Param1RootText, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd < 0 && errno == ENOSYS) fd = OpenFromSystemRoot(Param1RootText);
  if (fd < 0) return false;
  struct statx sx;
  const bool same = statx(static_cast<int>(fd), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0 &&
                    makedev(sx.stx_dev_major, sx.stx_dev_minor) == RootDevice && sx.stx_ino == RootInode;
  close(static_cast<int>(fd));
  return same && placeKept;
}

void ReachDir(ReachedDir& dir) {
  const std::string& relative = dir.relative;
  dir.path = relative.empty() ? Param1RootText : Param1RootText + relative + "/";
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

bool ReachDirAt(const std::string& path, ReachedDir& dir) {
  const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailWith(errno);
  dir.path = path;
  dir.handle = fd;
  dir.reach = Reach::Guarded;
  dir.namesMayAlias = false;  // the root's own name is the one the system reported
  dir.valid = true;
  return true;
}

void ReleaseDir(ReachedDir& dir) {
  if (dir.handle >= 0 && dir.handle != RootFd) close(FdOf(dir));
  dir = ReachedDir{};
}

bool OpenEntry(const ReachedDir& dir, const std::string& name, InFile& file, OpenAhead* ahead) {
  // The whole path is what the user sees in the log; one longer than the system takes by name is
  // not reached by a shorter way either.
  if (dir.path.size() + name.size() >= PATH_MAX) return Refuse(Refusal::NameTooLong);
  return OpenFileAtWith(FdOf(dir), name.c_str(), file, ahead);
}

Fact IsOwnName(const ReachedDir& dir, const std::string& name) { return ListedAsItself(FdOf(dir), name); }

Fact IsListedAs(const ReachedDir& dir, const std::string& name, std::string& listed) {
  const NameList* list = ListOf(FdOf(dir), name);
  if (list == nullptr) return Fact::Unknown;
  // The name itself where it is listed; else the one name it matches, letter case aside.
  const std::string* folded = nullptr;
  for (const std::string& entry : list->names) {
    if (entry == name) {
      listed = entry;
      return Fact::Yes;
    }
    if (SameIgnoringAsciiCase(entry, name)) {
      if (folded != nullptr) return Fact::Unknown;
      folded = &entry;
    }
  }
  if (folded == nullptr) return Fact::Unknown;
  listed = *folded;
  return Fact::Yes;
}

size_t NameRoom(const ReachedDir&) { return NAME_MAX; }

bool IsHeldHere(const FileId& file) {
  return IsHeld(static_cast<dev_t>(file.volume), static_cast<ino_t>(file.index));
}

bool LookAtEntry(const ReachedDir& dir, const std::string& name, EntryLook& look) {
  struct stat entry;
  if (fstatat(FdOf(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return FailWith(errno);
  look.kind = EntryKindOf(entry.st_mode);
  look.mark = MarkOf(entry);
  look.isCurrentDir = look.kind == EntryKind::Directory ? IsCurrentDir(entry) : Fact::No;
  return true;
}

bool LookAtFile(const ReachedDir& dir, const std::string& name, FileId& id, int64_t& changed) {
  // Through a link, as the open reached the file.
  struct stat st;
  if (fstatat(FdOf(dir), name.c_str(), &st, 0) != 0) return FailWith(errno);
  id = FileIdOf(st);
  changed = ChangeTimeOf(st);
  return true;
}

bool DirMayBeSecondTree(const std::string& relative) { return MayBeSecondTreePlace(relative); }

bool ListNames(const ReachedDir& dir, std::vector<std::string>& names) { return ReadNames(FdOf(dir), names); }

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

bool MayRemoveInPlace(const ReachedDir& dir, int error) {
  return error == EXDEV && KindOf(FdOf(dir)) == FileSystemKind::Overlay;
}

bool MoveEntry(const ReachedDir& dir, const std::string& from, const std::string& to) {
  const int fd = FdOf(dir);
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return FailWith(errno);
  return MoveByLink(fd, from, to);
}

bool MoveEntryAside(const ReachedDir& dir, const std::string& from, const std::string& aside) {
  const int fd = FdOf(dir);
  if (renameat2(fd, from.c_str(), fd, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return FailWith(errno);
  if (MoveByLink(fd, from, aside)) return true;
  if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return false;
  // No hard link for a directory, nor on exFAT or FAT: the aside name is claimed by an empty entry
  // of the program's own, made only where the name is free, and the rename replaces that alone.
  struct stat st;
  if (fstatat(fd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWith(errno);
  const bool isDir = S_ISDIR(st.st_mode);
  if (isDir) {
    if (mkdirat(fd, aside.c_str(), 0700) != 0) return FailWith(errno);
  } else {
    const int claim = openat(fd, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) return FailWith(errno);
    close(claim);
  }
  if (renameat(fd, from.c_str(), fd, aside.c_str()) == 0) return true;
  const int error = errno;
  unlinkat(fd, aside.c_str(), isDir ? AT_REMOVEDIR : 0);
  return FailWith(error);
}

bool OpenMovedFile(const ReachedDir& dir, const std::string& aside, MovedFile& file) {
  // A link is looked through (the link is what goes); the Windows attribute is asked last, as it
  // may take a round trip to a FUSE driver or a server, and only of a file that may go otherwise.
  const int fd = FdOf(dir);
  struct stat entry;
  if (fstatat(fd, aside.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return FailWith(errno);
  struct stat st = entry;
  if (S_ISLNK(entry.st_mode) && fstatat(fd, aside.c_str(), &st, 0) != 0) return FailWith(errno);
  file.aside = aside;
  file.kind = EntryKindOf(st.st_mode);
  file.id = FileIdOf(st);
  file.held = FactOf(IsHeld(st.st_dev, st.st_ino));
  file.readOnly = FactOf(DeniesWriting(st) || !MayWrite(st));
  if (file.kind == EntryKind::RegularFile && file.held == Fact::No && file.readOnly == Fact::No) {
    const std::optional<bool> marked = CarriesReadOnlyMarkAt(fd, aside.c_str(), st.st_dev);
    file.readOnly = marked ? FactOf(*marked) : Fact::Unknown;
  }
  return true;
}

bool DeleteMovedFile(const ReachedDir& dir, MovedFile& file) {
  if (unlinkat(FdOf(dir), file.aside.c_str(), 0) != 0) return FailWith(errno);
  return true;
}

void CloseMovedFile(MovedFile& file) { file = MovedFile{}; }

bool RemoveMovedDir(const ReachedDir& dir, const std::string& aside) {
  if (unlinkat(FdOf(dir), aside.c_str(), AT_REMOVEDIR) != 0) return FailWith(errno);
  return true;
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
