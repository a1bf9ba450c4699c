// The deletion protocol of the first tree, the one place its steps and their order are written.
// Each system's back end (first_tree_posix.cpp, first_tree_win32.cpp) gives the primitives of
// first_tree_backend.h; docs/architecture.md describes the protocol as a whole.
//
// Before every change, the first root must still be the place the user named, outside the second
// tree; once it is not, nothing more is changed. A file goes in these steps:
//   1. its directory is reached anew from the first root, never through a link, and must lie
//      outside the second tree, as far as the system can tell (a directory moved since it was last
//      reached, into the second tree say, is not changed through what was reached before);
//   2. the file is looked at: a regular file, not read-only, not held open, still the file compared;
//   3. it is moved aside in its own directory, under a name the walk never visits;
//   4. the walked file must then still be at its path, unchanged: a counterpart that is the walked
//      file by another name (a mirror the system cannot tell) took the walked file's name with it;
//   5. the moved entry must still be the one moved and the file compared, and is deleted;
//   any refusal after step 3 moves the file back under its own name.
// A directory goes the same way, with its emptiness counted before the move and its twin in the
// second tree checked after it.
#include "platform/first_tree.h"

#include "platform/first_tree_backend.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// The directory reached last for a file and for a removal: the walk stays in one directory for
// many files, and reaching it costs a look at every directory on the way.
ReachedDir FileDir;
ReachedDir CandidateParent;
// Set once the first root is found moved or inside the second tree: nothing more is changed.
bool StoppedChanging = false;
// The run removed the first root itself, emptied: there is nothing left to change.
bool RootRemoved = false;

// Asked before every change.
bool MayStillChange() {
  if (RootRemoved) return false;
  if (!StoppedChanging && !FirstRootStillAsNamed()) StoppedChanging = true;
  return !StoppedChanging;
}

ReachedDir& Reached(ReachedDir& dir, std::string_view relative) {
  if (dir.valid && dir.relative == relative) return dir;
  ReleaseDir(dir);
  dir.relative.assign(relative);
  ReachDir(dir);
  dir.valid = true;
  return dir;
}

// Reached again, whatever was reached before: for every change.
ReachedDir& ReachedAnew(ReachedDir& dir, std::string_view relative) {
  ReleaseDir(dir);
  return Reached(dir, relative);
}

bool FailToReach(const ReachedDir& dir) { return FailWith(dir.error); }

// The name an entry waits under between its move aside and its removal: it begins with a full
// stop, so the walk never visits it, and carries the process number so that no run takes
// another's. It is cut to the room the system gives a name there; empty when not even the part
// before the entry's own name fits.
std::string AsideName(const std::string& name, size_t room) {
  static const std::string Prefix = ".tolvarin-" + std::to_string(ProcessNumber()) + "-";
  if (room <= Prefix.size()) return std::string();
  std::string aside = Prefix + name;
  if (aside.size() > room) aside.resize(room);
  return aside;
}

// Back under its own name after a refusal, with the refusal's error kept. A move back that fails
// (the name was taken meanwhile) leaves the entry aside, whole.
bool MoveBack(const ReachedDir& dir, const std::string& aside, const std::string& name) {
  const int error = LastSystemError();
  MoveEntry(dir, aside, name);
  return FailWith(error);
}

}  // namespace

bool HoldFirstTree(const std::string& param1Root, const std::string& param2Root) {
  ReleaseDir(FileDir);
  ReleaseDir(CandidateParent);
  StoppedChanging = false;
  RootRemoved = false;
  return HoldRoots(param1Root, param2Root);
}

bool FirstTreeStopped() { return StoppedChanging; }

bool OpenFirstTreeFile(const std::string& relative, InFile& file, bool& mayBeSecondTree) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  std::string_view dirPart, name;
  SplitAtLastSeparator(relative, dirPart, name);
  const ReachedDir& dir = Reached(FileDir, dirPart);
  if (dir.reach == Reach::Unreachable) return FailToReach(dir);
  if (!OpenEntry(dir, std::string(name), file)) return false;
  mayBeSecondTree = dir.reach != Reach::Guarded;
  return true;
}

bool RemoveFirstTreeFile(const std::string& relative, const FileId& compared, const std::string& walkedPath,
                         const FileId& walked) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  std::string_view dirPart, nameView;
  SplitAtLastSeparator(relative, dirPart, nameView);
  const std::string name(nameView);
  // Asked first: where the trees lie may have changed since the directory was last reached.
  if (!MayStillChange()) return Refuse(Refusal::MayBeSecondTree);
  const ReachedDir& dir = ReachedAnew(FileDir, dirPart);
  if (dir.reach == Reach::Unreachable) return FailToReach(dir);
  if (dir.reach != Reach::Guarded) return Refuse(Refusal::MayBeSecondTree);
  EntryMark mark;
  if (!LookAtFile(dir, name, compared, mark)) return false;
  const std::string aside = AsideName(name, NameRoom(dir));
  if (aside.empty()) return Refuse(Refusal::NameTooLong);
  if (!MoveEntry(dir, name, aside)) return false;
  // The walked file is held, barring writers where the system can, until its twin is gone.
  InFile held;
  const bool walkedStays = OpenFileBarringWriters(walkedPath, held) && held.id == walked;
  if (!walkedStays) Refuse(Refusal::MayBeSecondTree);
  const bool deleted = walkedStays && DeleteMovedFile(dir, aside, mark, compared);
  const int error = LastSystemError();
  CloseInFile(held);
  if (!deleted) {
    FailWith(error);
    return MoveBack(dir, aside, name);
  }
  return true;
}

bool RemoveFirstTreeDir(const std::string& relative, const std::string& twinPath, int64_t& entries) {
  entries = -1;
  if (!IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  if (!MayStillChange()) return Refuse(Refusal::MayBeSecondTree);
  const bool isRoot = relative.empty();
  ReachedDir rootParent;
  std::string name;
  const ReachedDir* parent = &rootParent;
  if (isRoot) {
    if (!ReachRootParent(rootParent, name)) return false;
  } else {
    std::string_view dirPart, nameView;
    SplitAtLastSeparator(relative, dirPart, nameView);
    name.assign(nameView);
    parent = &ReachedAnew(CandidateParent, dirPart);
    if (parent->reach == Reach::Unreachable) return FailToReach(*parent);
    if (parent->reach != Reach::Guarded) return Refuse(Refusal::MayBeSecondTree);
  }
  const bool removed = [&] {
    if (DirMayBeSecondTree(*parent, name, isRoot)) return Refuse(Refusal::MayBeSecondTree);
    EntryMark mark;
    if (!LookAtDir(*parent, name, isRoot, mark)) return false;
    int64_t found = 0;
    if (!CountEntries(*parent, name, found)) return false;
    if (found > 0) {
      entries = found;
      return Refuse(Refusal::NotEmpty);
    }
    const std::string aside = AsideName(name, NameRoom(*parent));
    if (aside.empty()) return Refuse(Refusal::NameTooLong);
    if (!MoveEntry(*parent, name, aside)) return false;
    // A first-tree directory that is the second tree's own, seen through a mirror, takes its twin
    // with it when moved aside.
    if (!TwinStillThere(twinPath)) {
      Refuse(Refusal::MayBeSecondTree);
      return MoveBack(*parent, aside, name);
    }
    if (!RemoveMovedDir(*parent, aside, mark)) return MoveBack(*parent, aside, name);
    return true;
  }();
  const int error = LastSystemError();
  ReleaseDir(rootParent);
  if (!removed) return FailWith(error);
  if (isRoot) RootRemoved = true;
  return true;
}
