// The deletion protocol of the first tree: the one place its rules, its steps and their order
// are written. A back end (backend.h: backend_linux.cpp, backend_win32.cpp, or the tests' own in
// memory) gives facts and actions; every decision is taken here, and a fact that cannot be had
// keeps the entry where the user left it. docs/architecture.md describes the protocol as a whole.
//
// Before every change, the first root must still be the place the user named, outside the second
// tree; once it is not, nothing more is changed. A file goes in two calls, between which the
// caller writes the deletion's line, so that no line ever names a file still at its own name:
//   SetFirstTreeFileAside:
//   1. its directory is reached anew from the first root, never through a link, and must lie
//      outside the second tree, as far as the system can tell (a directory moved since it was last
//      reached, into the second tree say, is not changed through what was reached before);
//   2. it is moved aside in its own directory, under a name the walk never visits, unless it is a
//      file this process holds (the walked file or the log, by another name) or is no longer the
//      file compared (its status change time tells a rewrite that kept size and modification time);
//   DeleteFileSetAside:
//   3. the walked file must still be at its path, unchanged: a counterpart that is the walked file
//      by another name (a mirror the system cannot tell) took the walked file's name with it;
//   4. the moved entry must be a regular file, not read-only, held open by no one where the system
//      says so, and still the file compared; then it is deleted;
//   any refusal after step 2 moves the file back under its own name, spelt as its directory lists
//   it (a file system that ignores letter case finds it by the second tree's spelling too).
// A directory goes the same way: a directory and no link, not the current directory, under its own
// name, its emptiness counted before the move, and after it its twin in the second tree still
// there and the entry aside still the one moved. Entries that a run killed between the move and
// the delete left aside are brought back by a later run before it pairs their names.
#include "first_tree/first_tree.h"

#include <vector>

#include "first_tree/aside_names.h"
#include "first_tree/backend.h"
#include "platform/path.h"

namespace {

// The directory reached last for a file and for a removal: the walk stays in one directory for
// many files, and reaching it costs a look at every directory on the way.
ReachedDir FileDir;
ReachedDir CandidateParent;
std::string Param1RootText;  // as the walk joins paths to it, ending in the separator
// Set once the first root is found moved or inside the second tree: nothing more is changed.
bool StoppedChanging = false;
bool StopTold = false;  // FirstTreeJustStopped has said so
// The run removed the first root itself, emptied: there is nothing left to change.
bool RootRemoved = false;
// The aside names of the directory whose leftovers were looked for last, listed once while the
// walk is in its twin: each name missing there is looked for among them, with no listing of its
// own.
struct AsideList {
  std::string relative = std::string(1, '\0');
  std::vector<std::string> names;
};
AsideList AsidesListed;

// An entry whose move back failed, where it waits; empty once told.
std::string LeftAside;
// Leftovers of killed runs brought back under their own names, not told yet.
std::vector<std::string> BroughtBackPaths;

// The entry set aside and waiting for its deletion or removal.
struct SetAside {
  bool pending = false;
  bool isDir = false;
  bool isRoot = false;
  ReachedDir rootParent;  // the first root's parent, for the root's own removal
  std::string name;
  std::string aside;
  EntryMark mark;    // a directory: the entry moved
  FileId compared;   // a file: the file compared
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
  if (!StoppedChanging && !IsParam1RootStillAsNamed()) StoppedChanging = true;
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

// The directory a change is made in: reached anew, and guarded.
bool ReachedForChange(ReachedDir& dir, std::string_view relative) {
  const ReachedDir& reached = ReachedAnew(dir, relative);
  if (reached.reach == Reach::Unreachable) return FailToReach(reached);
  if (reached.reach != Reach::Guarded) return Refuse(Refusal::InSecondTree);
  return true;
}

// name is an entry of dir's own, not another entry's second name: asked of names of the 8.3 form
// where the file system may find an entry by such a name. notThere is set when it is another's:
// the entry asked for is then not there, and a leftover may be.
bool UsedAsOwnName(const ReachedDir& dir, const std::string& name, bool* notThere = nullptr) {
  if (!dir.namesMayAlias || !FitsShortNameForm(name)) return true;
  switch (IsOwnName(dir, name)) {
    case Fact::Yes: return true;
    case Fact::No:
      if (notThere != nullptr) *notThere = true;
      return Refuse(Refusal::NotOwnName);
    case Fact::Unknown: return Refuse(Refusal::CannotTell);
  }
  return false;
}

// The name the entry name of dir has in its directory: where the file system finds an entry by
// another spelling (letter case, on exFAT, FAT, NTFS ignoring case, SMB), the second tree's
// spelling is not its own, and a move back must give it the one it had.
bool OwnSpelling(const ReachedDir& dir, const std::string& name, std::string& own) {
  own = name;
  return !dir.namesMayAlias || IsListedAs(dir, name, own) == Fact::Yes || Refuse(Refusal::CannotTell);
}

// A fact a deletion depends on: Yes refuses for why, and so does what cannot be told.
bool Clear(Fact fact, Refusal why) {
  if (fact == Fact::No) return true;
  return Refuse(fact == Fact::Yes ? why : Refusal::CannotTell);
}

// Moves name aside in dir, under the first aside name that is free; aside gets it.
bool MoveAside(const ReachedDir& dir, const std::string& name, std::string& aside) {
  for (int attempt = 0; attempt < AsideAttempts; ++attempt) {
    aside = AsideName(name, NameRoom(dir), ThisProcess(), attempt);
    if (aside.empty()) return Refuse(Refusal::NameTooLong);
    if (MoveEntryAside(dir, name, aside)) return true;
    if (!NameTakenError(LastSystemError())) return false;
  }
  return false;
}

// Back under its own name after a refusal, with the refusal's error kept. A move back that fails
// (the name was taken meanwhile, or the file system cannot move without replacing) leaves the
// entry aside, whole, and says where.
bool MoveBack(const ReachedDir& dir, const std::string& aside, const std::string& name) {
  const int error = LastSystemError();
  if (!MoveEntry(dir, aside, name)) LeftAside = dir.path + aside;
  return FailWith(error);
}

// The file moved aside may be deleted, by what a look at it there found.
bool MayDelete(const MovedFile& file, const FileId& compared) {
  if (file.kind != EntryKind::RegularFile) return Refuse(Refusal::NotRegularFile);
  if (!Clear(file.held, Refusal::Held) || !Clear(file.readOnly, Refusal::ReadOnly)) return false;
  if (!(file.id == compared)) return Refuse(Refusal::Changed);
  return true;
}

// The directory name of parent may be set aside for its removal, by what a look at it found.
bool MayRemove(const ReachedDir& parent, const std::string& name, bool isRoot, EntryMark& mark) {
  EntryLook look;
  if (!LookAtEntry(parent, name, look)) return false;
  if (look.kind == EntryKind::Link) return Refuse(Refusal::IsLink);
  // The first root's parent is reached by its path: what is there must be the root held.
  if (isRoot && !(look.mark == HeldRootMark())) return Refuse(Refusal::Changed);
  if (look.kind != EntryKind::Directory) return Refuse(Refusal::NotADirectory);
  if (!isRoot && !UsedAsOwnName(parent, name)) return false;
  // Linux removes an empty current directory without a word; Windows never does, and a run that
  // loses its current directory cannot find its way back.
  if (!Clear(look.isCurrentDir, Refusal::CurrentDir)) return false;
  mark = look.mark;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Leftovers of killed runs

// The process that made an aside name no longer runs: no process has its number now, or the one
// that has it started at another time. A process that runs and whose start cannot be had may be
// the maker, and so may any process when the maker's start could not be had.
bool MakerHasEnded(const AsideMaker& maker) {
  const AsideMaker self = ThisProcess();
  // This run holds nothing aside between its calls and tells of what it leaves aside: one under
  // its own number is an earlier process's, which had the number.
  if (maker.process == self.process) return !(maker == self);
  const ProcessLook look = LookAtProcess(maker.process);
  if (look.running == Fact::No) return true;
  return look.running == Fact::Yes && look.start != 0 && maker.start != 0 && look.start != maker.start;
}

// The aside names of dir, listed once for its relative path (none, when it cannot be listed).
std::vector<std::string>& AsideNamesOf(const ReachedDir& dir) {
  if (AsidesListed.relative == dir.relative) return AsidesListed.names;
  AsidesListed.relative = dir.relative;
  AsidesListed.names.clear();
  std::vector<std::string> names;
  if (ListNames(dir, names)) {
    for (const std::string& name : names) {
      AsideParts parts;
      if (ParseAsideName(name, parts)) AsidesListed.names.push_back(name);
    }
  }
  return AsidesListed.names;
}

// Brings back to its own name wanted, in the directory relative below the first root, the entry a
// process no longer running moved aside from that name and left there, where the name is free:
// only for the name the walk is pairing, never for another, only under a name whose check is
// wanted's (a user's own file may wear a name of the aside form), and only a regular file or a
// directory, never a link, which could lead anywhere. A directory
// missing on the way because it is itself such an entry is brought back in its parent first. True
// when something came back.
bool BringBackLeftover(const std::string& relative, const std::string& wanted, int depth = 0) {
  // Nothing to look for where the listing held no aside name.
  if (AsidesListed.relative == relative && AsidesListed.names.empty()) return false;
  ReachedDir dir;
  dir.relative = relative;
  ReachDir(dir);
  bool broughtBack = false;
  if (dir.reach == Reach::Unreachable && NotFoundError(dir.error) && !relative.empty() && depth < 64) {
    std::string_view parent, name;
    SplitAtLastSeparator(relative, parent, name);
    if (BringBackLeftover(std::string(parent), std::string(name), depth + 1)) {
      ReleaseDir(dir);
      dir.relative = relative;
      ReachDir(dir);
      broughtBack = true;
    }
  }
  if (dir.reach == Reach::Guarded && MayStillChange()) {
    std::vector<std::string>& asides = AsideNamesOf(dir);
    for (auto aside = asides.begin(); aside != asides.end(); ++aside) {
      AsideParts parts;
      ParseAsideName(*aside, parts);
      // The check tells the name a cut aside name came from, and a user's own name of the form.
      if (!AsideNameIsOf(parts, wanted) || !MakerHasEnded(parts.maker)) continue;
      EntryLook look;
      if (!LookAtEntry(dir, *aside, look)) continue;
      if (look.kind != EntryKind::RegularFile && look.kind != EntryKind::Directory) continue;
      if (MoveEntry(dir, *aside, wanted)) {
        broughtBack = true;
        BroughtBackPaths.push_back(dir.path + wanted);
        asides.erase(aside);
        break;
      }
    }
  }
  ReleaseDir(dir);
  return broughtBack;
}

// Opens the file name of dir for reading, under its own name only. notThere is set when the name
// is another entry's, or the system found nothing there.
bool OpenOwnEntry(const ReachedDir& dir, const std::string& name, InFile& file, bool& notThere, OpenAhead* ahead) {
  notThere = false;
  if (dir.reach == Reach::Unreachable) {
    notThere = NotFoundError(dir.error);
    return FailToReach(dir);
  }
  if (!UsedAsOwnName(dir, name, &notThere)) return false;
  if (OpenEntry(dir, name, file, ahead)) return true;
  notThere = NotFoundError(LastSystemError());
  return false;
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
  AsidesListed = AsideList{};
  LeftAside.clear();
  BroughtBackPaths.clear();
  Param1RootText = param1Root;
  return HoldRoots(param1Root, param2Root);
}

bool FirstTreeBroughtBack(std::string& path) {
  if (BroughtBackPaths.empty()) return false;
  path = BroughtBackPaths.front();
  BroughtBackPaths.erase(BroughtBackPaths.begin());
  return true;
}

bool FirstTreeEntryLeftAside(std::string& path) {
  if (LeftAside.empty()) return false;
  path.swap(LeftAside);
  LeftAside.clear();
  return true;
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

bool OpenFirstTreeFile(const std::string& relative, InFile& file, bool& mayBeSecondTree, OpenAhead* ahead) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  std::string_view dirPart, nameView;
  SplitAtLastSeparator(relative, dirPart, nameView);
  const std::string name(nameView);
  for (bool again = true;; again = false) {
    const ReachedDir& dir = Reached(FileDir, dirPart);
    bool notThere = false;
    const bool opened = OpenOwnEntry(dir, name, file, notThere, ahead);
    const int error = LastSystemError();
    // The walked file, opened ahead, comes first: a pair whose walked file cannot be opened goes no
    // further, and leaves the first tree as it was (nothing brought back for it).
    if (ahead != nullptr && !WalkedFileOpened(*ahead)) {
      if (opened) EntryFileLetGo(file, Param1RootText + relative);
      return FailWith(error);
    }
    ahead = nullptr;
    if (opened) {
      mayBeSecondTree = dir.reach != Reach::Guarded;
      return true;
    }
    if (!again || !notThere || !BringBackLeftover(std::string(dirPart), name)) return FailWith(error);
    ReleaseDir(FileDir);
  }
}

bool SetFirstTreeFileAside(const std::string& relative, const FileId& compared, int64_t changed) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  std::string_view dirPart, nameView;
  SplitAtLastSeparator(relative, dirPart, nameView);
  // Asked first: where the trees lie may have changed since the directory was last reached.
  if (!MayStillChange()) return Refuse(Refusal::FirstRootMoved);
  if (!ReachedForChange(FileDir, dirPart)) return false;
  // A file this process holds is refused before it is moved: the walked file or the log by
  // another name. Everything else is looked at once the file is aside, where a look is not
  // undone by a change made between it and the move.
  if (IsHeldHere(compared)) return Refuse(Refusal::Held);
  // Still the file compared, written by no one since its open: the status change time is the one
  // mark a rewrite in place that keeps the size and sets the modification time back leaves, and
  // the move itself changes it, so it is looked at here, once the comparison is over.
  FileId now;
  int64_t changedNow = 0;
  if (!LookAtFile(FileDir, std::string(nameView), now, changedNow)) return false;
  if (!(now == compared) || (changed != 0 && changedNow != changed)) return Refuse(Refusal::Changed);
  SetAside entry;
  if (!OwnSpelling(FileDir, std::string(nameView), entry.name)) return false;
  entry.compared = compared;
  if (!MoveAside(FileDir, entry.name, entry.aside)) return false;
  entry.pending = true;
  Pending = std::move(entry);
  return true;
}

bool DeleteFileSetAside(const std::string& walkedPath, const FileId& walked) {
  if (!Pending.pending || Pending.isDir) return Refuse(Refusal::NothingPending);
  Pending.pending = false;
  // The walked file is held, barring writers where the system can, until its twin is gone.
  InFile held;
  bool deleted = false;
  if (!WalkedFileStays(walkedPath, walked, held)) {
    Refuse(Refusal::WalkedFileChanged);
  } else {
    MovedFile moved;
    if (OpenMovedFile(FileDir, Pending.aside, moved)) {
      deleted = MayDelete(moved, Pending.compared) && DeleteMovedFile(FileDir, moved);
      const int error = LastSystemError();
      CloseMovedFile(moved);
      if (!deleted) FailWith(error);
    }
  }
  const int error = LastSystemError();
  WalkedFileLetGo(held);
  if (!deleted) {
    FailWith(error);
    return MoveBack(FileDir, Pending.aside, Pending.name);
  }
  return true;
}

bool SetFirstTreeDirAside(const std::string& relative, int64_t& entries) {
  entries = -1;
  if (!IsPlainRelativePath(relative)) return Refuse(Refusal::NotBelowRoot);
  if (!MayStillChange()) return Refuse(Refusal::FirstRootMoved);
  SetAside entry;
  entry.isDir = true;
  entry.isRoot = relative.empty();
  const ReachedDir* parent = &entry.rootParent;
  if (entry.isRoot) {
    // The root's own directory is reached by its full path: the first root as the system reports
    // it has no link in it.
    std::string parentPath;
    if (!SplitRoot(Param1RootText, parentPath, entry.name)) return Refuse(Refusal::FileSystemRoot);
    if (!ReachDirAt(parentPath, entry.rootParent)) return false;
  } else {
    std::string_view dirPart, nameView;
    SplitAtLastSeparator(relative, dirPart, nameView);
    entry.name.assign(nameView);
    if (!ReachedForChange(CandidateParent, dirPart)) return false;
    parent = &CandidateParent;
  }
  const bool setAside = [&] {
    if (DirMayBeSecondTree(relative)) return Refuse(Refusal::InSecondTree);
    if (!MayRemove(*parent, entry.name, entry.isRoot, entry.mark)) return false;
    if (!entry.isRoot && !OwnSpelling(*parent, std::string(entry.name), entry.name)) return false;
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
  if (!Pending.pending || !Pending.isDir) return Refuse(Refusal::NothingPending);
  Pending.pending = false;
  const ReachedDir& parent = PendingParent();
  const bool inPlace = Pending.aside == Pending.name;
  bool removed = false;
  EntryLook look;
  // A first-tree directory that is the second tree's own, seen through a mirror, takes its twin
  // with it when moved aside.
  if (!TwinStillThere(twinPath)) {
    Refuse(Refusal::TwinGone);
  } else if (LookAtEntry(parent, Pending.aside, look)) {
    if (look.kind != EntryKind::Directory || !(look.mark == Pending.mark)) {
      Refuse(Refusal::Changed);
    } else {
      removed = RemoveMovedDir(parent, Pending.aside);
    }
  }
  if (!removed && !inPlace) MoveBack(parent, Pending.aside, Pending.name);
  const int error = LastSystemError();
  if (removed && Pending.isRoot) RootRemoved = true;
  ReleaseDir(Pending.rootParent);
  if (!removed) return FailWith(error);
  return true;
}
