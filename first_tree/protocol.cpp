// The deletion protocol of the first tree, the one place its steps and their order are written.
// Each system's back end (first_tree_posix.cpp, first_tree_win32.cpp) gives the primitives of
// first_tree_backend.h; docs/architecture.md describes the protocol as a whole.
//
// Before every change, the first root must still be the place the user named, outside the second
// tree; once it is not, nothing more is changed. A file goes in two calls, between which the
// caller writes the deletion's line, so that no line ever names a file still at its own name:
//   SetFirstTreeFileAside:
//   1. its directory is reached anew from the first root, never through a link, and must lie
//      outside the second tree, as far as the system can tell (a directory moved since it was last
//      reached, into the second tree say, is not changed through what was reached before);
//   2. it is moved aside in its own directory, under a name the walk never visits, unless it is a
//      file this process holds (the walked file or the log, by another name);
//   DeleteFileSetAside:
//   3. the walked file must still be at its path, unchanged: a counterpart that is the walked file
//      by another name (a mirror the system cannot tell) took the walked file's name with it;
//   4. the moved entry must be a regular file, not read-only, held open by no one where the system
//      says so, and still the file compared; then it is deleted;
//   any refusal after step 2 moves the file back under its own name.
// A directory goes the same way, with its emptiness counted before the move and its twin in the
// second tree checked after it. Entries that a run killed between the move and the delete left
// aside are brought back by a later run before it pairs their names.
#include "first_tree/first_tree.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/charset.h"
#include "first_tree/backend.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// The directory reached last for a file and for a removal: the walk stays in one directory for
// many files, and reaching it costs a look at every directory on the way.
ReachedDir FileDir;
ReachedDir CandidateParent;
std::string SecondRoot;  // as the walk joins paths to it, ending in the separator
// Set once the first root is found moved or inside the second tree: nothing more is changed.
bool StoppedChanging = false;
bool StopTold = false;  // FirstTreeJustStopped has said so
// The run removed the first root itself, emptied: there is nothing left to change.
bool RootRemoved = false;
// The directory whose leftovers were looked for last: each is looked at once while the walk is
// in its twin.
std::string LastLookedForLeftovers = std::string(1, '\0');

// The entry set aside and waiting for its deletion or removal.
struct SetAside {
  bool pending = false;
  bool isDir = false;
  bool isRoot = false;
  ReachedDir rootParent;  // the first root's parent, for the root's own removal
  std::string name;
  std::string aside;
  EntryMark mark;
  FileId compared;
};
SetAside Pending;

// The directory the waiting entry was moved aside in.
const ReachedDir& PendingParent() {
  if (!Pending.isDir) return FileDir;
  return Pending.isRoot ? Pending.rootParent : CandidateParent;
}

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

// ---------------------------------------------------------------------------------------------
// Aside names
//
// The name an entry waits under between its move aside and its removal: a full stop, so the walk
// never visits it; "tolvarin" (or "tv", where the directory leaves too little room for the long
// form); the process number, so that no run takes another's and a later run can tell a leftover
// of a run no longer running; after a full stop, the attempt, when an earlier name was taken; a
// hyphen; and the entry's own name, cut where a character ends to the room the system gives.

const char LongTag[] = ".tolvarin-";
const char ShortTag[] = ".tv-";

std::string AsidePrefix(const char* tag, unsigned long process, int attempt) {
  std::string prefix = tag + std::to_string(process);
  if (attempt > 0) prefix += "." + std::to_string(attempt);
  return prefix + "-";
}

// The bytes of name's first character: an aside name holds at least that much of the name.
size_t FirstCharacterBytes(const std::string& name) {
  size_t bytes = 1;
  while (bytes < name.size() && CutAtCharacter(name, bytes) != bytes) ++bytes;
  return std::min(bytes, name.size());
}

// Empty when not even the short form with the name's first character fits in room.
std::string AsideName(const std::string& name, size_t room, unsigned long process, int attempt) {
  const size_t first = FirstCharacterBytes(name);
  for (const char* tag : {LongTag, ShortTag}) {
    const std::string prefix = AsidePrefix(tag, process, attempt);
    if (prefix.size() + first > room) continue;
    return prefix + name.substr(0, CutAtCharacter(name, room - prefix.size()));
  }
  return std::string();
}

// An aside name taken apart: the process that made it, its attempt, and the part of the entry's
// own name it holds. False for any other name.
struct AsideParts {
  unsigned long process = 0;
  int attempt = 0;
  std::string rest;
};

// The number written in text from at, of at most maxDigits digits; at moves past it. False for
// no digit, too many, or a number too large: names in the first tree are anyone's to choose.
bool ReadNumber(const std::string& text, size_t& at, size_t maxDigits, unsigned long& number) {
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), number);
  if (error != std::errc() || end == begin || static_cast<size_t>(end - begin) > maxDigits) return false;
  at += static_cast<size_t>(end - begin);
  return true;
}

bool ParseAsideName(const std::string& aside, AsideParts& parts) {
  for (const std::string tag : {LongTag, ShortTag}) {
    if (aside.compare(0, tag.size(), tag) != 0) continue;
    size_t at = tag.size();
    // Process numbers are 32 bits on both systems; attempts stay below ten.
    if (!ReadNumber(aside, at, 10, parts.process)) return false;
    unsigned long attempt = 0;
    if (at < aside.size() && aside[at] == '.' && !ReadNumber(aside, ++at, 3, attempt)) return false;
    parts.attempt = static_cast<int>(attempt);
    if (at >= aside.size() || aside[at] != '-' || at + 1 >= aside.size()) return false;
    parts.rest = aside.substr(at + 1);
    return true;
  }
  return false;
}

// Moves name aside in dir, under the first aside name that is free; aside gets it.
bool MoveAside(const ReachedDir& dir, const std::string& name, std::string& aside) {
  constexpr int attempts = 8;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    aside = AsideName(name, NameRoom(dir), ProcessNumber(), attempt);
    if (aside.empty()) return Refuse(Refusal::NameTooLong);
    if (MoveEntry(dir, name, aside)) return true;
    if (!NameTakenError(LastSystemError())) return false;
  }
  return false;
}

// Back under its own name after a refusal, with the refusal's error kept. A move back that fails
// (the name was taken meanwhile) leaves the entry aside, whole.
bool MoveBack(const ReachedDir& dir, const std::string& aside, const std::string& name) {
  const int error = LastSystemError();
  MoveEntry(dir, aside, name);
  return FailWith(error);
}

// ---------------------------------------------------------------------------------------------
// Leftovers of killed runs

// The entry's own name for a leftover aside name of dir: the part the aside name holds when it
// was not cut, or else the one name of the twin directory that gives that aside name. Empty when
// it cannot be told.
std::string OwnNameOf(const ReachedDir& dir, const std::string& aside, const AsideParts& parts,
                      std::vector<std::string>& twinNames, bool& twinListed) {
  const size_t room = NameRoom(dir);
  // A cut stops at most a character's bytes short of the room.
  if (aside.size() + 4 <= room) return parts.rest;
  if (!twinListed) {
    twinListed = true;
    ListNamesAt(SecondRoot + dir.relative, twinNames);
  }
  std::string found;
  for (const std::string& name : twinNames) {
    if (AsideName(name, room, parts.process, parts.attempt) != aside) continue;
    if (name == parts.rest) return name;
    if (!found.empty()) return std::string();
    found = name;
  }
  return found;
}

// Brings back to their own names, in the directory relative below the first root, the entries a
// run no longer running moved aside and left there, where the name is free. A directory missing
// because it is one of them is brought back in its parent first. True when something came back.
bool BringBackLeftovers(const std::string& relative, int depth = 0) {
  ReachedDir dir;
  dir.relative = relative;
  ReachDir(dir);
  bool broughtBack = false;
  if (dir.reach == Reach::Unreachable && NotFoundError(dir.error) && !relative.empty() && depth < 64) {
    std::string_view parent, name;
    SplitAtLastSeparator(relative, parent, name);
    if (BringBackLeftovers(std::string(parent), depth + 1)) {
      ReleaseDir(dir);
      dir.relative = relative;
      ReachDir(dir);
      broughtBack = true;
    }
  }
  std::vector<std::string> names, twinNames;
  bool twinListed = false;
  if (dir.reach == Reach::Guarded && MayStillChange() && ListNames(dir, names)) {
    for (const std::string& aside : names) {
      AsideParts parts;
      if (!ParseAsideName(aside, parts)) continue;
      // This run holds nothing aside between its calls: one with its own number is a leftover of
      // an earlier process that had it.
      if (parts.process != ProcessNumber() && ProcessIsRunning(parts.process)) continue;
      const std::string own = OwnNameOf(dir, aside, parts, twinNames, twinListed);
      if (!own.empty() && IsPlainRelativePath(own) && MoveEntry(dir, aside, own)) broughtBack = true;
    }
  }
  ReleaseDir(dir);
  return broughtBack;
}

// Looks for leftovers once for each directory the walk pairs in, when something there was not
// found: the only sign a killed run leaves is an entry missing under its own name.
bool BroughtBackFor(const std::string& relativeDir) {
  if (relativeDir == LastLookedForLeftovers) return false;
  LastLookedForLeftovers = relativeDir;
  return BringBackLeftovers(relativeDir);
}

}  // namespace

bool HoldFirstTree(const std::string& param1Root, const std::string& param2Root) {
  ReleaseDir(FileDir);
  ReleaseDir(CandidateParent);
  ReleaseDir(Pending.rootParent);
  Pending = SetAside{};
  StoppedChanging = false;
  StopTold = false;
  RootRemoved = false;
  LastLookedForLeftovers.assign(1, '\0');
  SecondRoot = param2Root;
  return HoldRoots(param1Root, param2Root);
}

bool FirstTreeJustStopped() {
  if (!StoppedChanging || StopTold) return false;
  StopTold = true;
  return true;
}

void PutBackSetAside() {
  if (!Pending.pending) return;
  Pending.pending = false;
  if (Pending.aside != Pending.name) {
    MoveEntry(PendingParent(), Pending.aside, Pending.name);
  }
}

bool OpenFirstTreeFile(const std::string& relative, InFile& file, bool& mayBeSecondTree) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  std::string_view dirPart, nameView;
  SplitAtLastSeparator(relative, dirPart, nameView);
  const std::string name(nameView);
  for (bool again = true;; again = false) {
    const ReachedDir& dir = Reached(FileDir, dirPart);
    bool opened = dir.reach != Reach::Unreachable && OpenEntry(dir, name, file);
    if (opened) {
      mayBeSecondTree = dir.reach != Reach::Guarded;
      return true;
    }
    const int error = dir.reach == Reach::Unreachable ? dir.error : LastSystemError();
    if (!again || !NotFoundError(error) || !BroughtBackFor(std::string(dirPart))) return FailWith(error);
    ReleaseDir(FileDir);
  }
}

bool SetFirstTreeFileAside(const std::string& relative, const FileId& compared) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  std::string_view dirPart, nameView;
  SplitAtLastSeparator(relative, dirPart, nameView);
  // Asked first: where the trees lie may have changed since the directory was last reached.
  if (!MayStillChange()) return Refuse(Refusal::MayBeSecondTree);
  const ReachedDir& dir = ReachedAnew(FileDir, dirPart);
  if (dir.reach == Reach::Unreachable) return FailToReach(dir);
  if (dir.reach != Reach::Guarded) return Refuse(Refusal::MayBeSecondTree);
  SetAside entry;
  entry.name.assign(nameView);
  entry.compared = compared;
  if (!LookAtFile(dir, entry.name, compared, entry.mark) || !MoveAside(dir, entry.name, entry.aside)) return false;
  entry.pending = true;
  Pending = std::move(entry);
  return true;
}

bool DeleteFileSetAside(const std::string& walkedPath, const FileId& walked) {
  if (!Pending.pending || Pending.isDir) return Refuse(Refusal::MayBeSecondTree);
  Pending.pending = false;
  // The walked file is held, barring writers where the system can, until its twin is gone.
  InFile held;
  const bool walkedStays = StillTheFile(walkedPath, walked, held);
  if (!walkedStays) Refuse(Refusal::MayBeSecondTree);
  const bool deleted = walkedStays && DeleteMovedFile(FileDir, Pending.aside, Pending.mark, Pending.compared);
  const int error = LastSystemError();
  CloseInFile(held);
  if (!deleted) {
    FailWith(error);
    return MoveBack(FileDir, Pending.aside, Pending.name);
  }
  return true;
}

bool SetFirstTreeDirAside(const std::string& relative, int64_t& entries) {
  entries = -1;
  if (!IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  if (!MayStillChange()) return Refuse(Refusal::MayBeSecondTree);
  SetAside entry;
  entry.isDir = true;
  entry.isRoot = relative.empty();
  const ReachedDir* parent = &entry.rootParent;
  if (entry.isRoot) {
    if (!ReachRootParent(entry.rootParent, entry.name)) return false;
  } else {
    std::string_view dirPart, nameView;
    SplitAtLastSeparator(relative, dirPart, nameView);
    entry.name.assign(nameView);
    parent = &ReachedAnew(CandidateParent, dirPart);
    if (parent->reach == Reach::Unreachable) return FailToReach(*parent);
    if (parent->reach != Reach::Guarded) return Refuse(Refusal::MayBeSecondTree);
  }
  const bool setAside = [&] {
    if (DirMayBeSecondTree(*parent, entry.name, entry.isRoot)) return Refuse(Refusal::MayBeSecondTree);
    if (!LookAtDir(*parent, entry.name, entry.isRoot, entry.mark)) return false;
    int64_t found = 0;
    if (!CountEntries(*parent, entry.name, found)) return false;
    if (found > 0) {
      entries = found;
      return Refuse(Refusal::NotEmpty);
    }
    if (MoveAside(*parent, entry.name, entry.aside)) return true;
    // A directory some file systems cannot move (a lower layer's, on an overlay) is removed where
    // it is: the mount table has told where such a file system takes its contents from.
    if (!MayRemoveInPlace(*parent, LastSystemError())) return false;
    entry.aside = entry.name;
    return true;
  }();
  if (!setAside) {
    const int error = LastSystemError();
    ReleaseDir(entry.rootParent);
    return FailWith(error);
  }
  entry.pending = true;
  ReleaseDir(Pending.rootParent);
  Pending = std::move(entry);
  return true;
}

bool RemoveDirSetAside(const std::string& twinPath) {
  if (!Pending.pending || !Pending.isDir) return Refuse(Refusal::MayBeSecondTree);
  Pending.pending = false;
  const ReachedDir& parent = PendingParent();
  const bool inPlace = Pending.aside == Pending.name;
  bool removed = false;
  // A first-tree directory that is the second tree's own, seen through a mirror, takes its twin
  // with it when moved aside.
  if (!TwinStillThere(twinPath)) {
    Refuse(Refusal::MayBeSecondTree);
  } else {
    removed = RemoveMovedDir(parent, Pending.aside, Pending.mark);
  }
  if (!removed && !inPlace) MoveBack(parent, Pending.aside, Pending.name);
  const int error = LastSystemError();
  if (removed && Pending.isRoot) RootRemoved = true;
  ReleaseDir(Pending.rootParent);
  if (!removed) return FailWith(error);
  return true;
}
