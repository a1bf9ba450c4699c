#include "sweep/walker.h"

#include <cstdint>

#include "common/report.h"
#include "common/run_state.h"
#include "platform/directory.h"
#include "first_tree/first_tree.h"
#include "platform/path.h"
#include "sweep/compare.h"
#include "sweep/first_tree_change.h"

void CounterpartOf(const std::string& walkedPath, std::string& counterpart) {
  counterpart.assign(Param1Root);
  if (walkedPath.size() > Param2Root.size()) counterpart.append(walkedPath, Param2Root.size());
}

namespace {

// Path, relative to the param2 root, of the subdirectory found last anywhere in the walk.
std::string LastSubdir;
// The param1-tree directory tried for removal after each entry of a listing.
std::string EmptyCandidate;

// path without its first (length of Param2Root) characters: its part below the param2 root.
std::string BelowParam2Root(const std::string& path) {
  return path.size() > Param2Root.size() ? path.substr(Param2Root.size()) : std::string();
}

// A directory whose removal failed is asked again only once this process may have made it
// removable: by deleting a file in it, by removing a directory of it, or by changing its current
// directory (a removal refuses the current directory). When it failed for the entries it held,
// not before the deletions and removals made in it since account for every one of them: a
// directory that keeps a file is not asked again after each of its other files goes. (While the
// run goes on, the trees change only through it; a directory emptied by another process is
// removed once the walk has next changed its current directory.)
struct RefusedRemoval {
  bool any = false;           // false: no removal has failed since the walk of the tree began
  std::string candidate;      // the candidate that failed
  int64_t dirChanges = 0;     // DirChanges at the failure
  int64_t entries = -1;       // the entries it held, or -1 when it failed for another reason
  int64_t changesInside = 0;  // files deleted and directories removed in it since
};
RefusedRemoval LastRefusedRemoval;
int64_t DirChanges = 0;
int WalkDepth = 0;
// The walked file's open, asked for ahead and made with its counterpart's: kept for the run, with
// the room of its name.
OpenAhead WalkedOpen;

// Takes note of a deletion or a removal at path, a path of the first tree.
void NoteChangeAt(const std::string& path) {
  if (!LastRefusedRemoval.any) return;
  std::string_view parent, name, candidate = LastRefusedRemoval.candidate;
  SplitAtLastSeparator(path, parent, name);
  // The first root, as a candidate, ends in the separator.
  if (EndsInSeparator(candidate)) candidate.remove_suffix(1);
  if (parent == candidate) ++LastRefusedRemoval.changesInside;
}

bool MayNowBeRemovable(const std::string& candidate) {
  if (!LastRefusedRemoval.any || LastRefusedRemoval.candidate != candidate || LastRefusedRemoval.dirChanges != DirChanges) return true;
  return LastRefusedRemoval.entries < 0 ? LastRefusedRemoval.changesInside > 0 : LastRefusedRemoval.changesInside >= LastRefusedRemoval.entries;
}

bool EnterDir(const std::string& dir) {
  ++DirChanges;
  return ChangeDir(dir);
}

// An entry whose name cannot stand as itself in a path is reported as one that cannot be entered
// or opened, and nothing is opened, entered or paired under it. It is counted like any entry of
// its kind; a directory does not become the last subdirectory, whose name the candidate for
// removal is made of.
void ReportUnusable(const std::string& dir, const ListedEntry& entry) {
  const std::string path = JoinPath(dir, entry.name);
  ErrorCount += 1;
  if (entry.isDirectory) {
    DirsSeen += 1;
    WriteBoth("***???*** Nao encontra o directorio " + path);
  } else {
    FilesSeen += 1;
    WriteBoth("***???*** Nao trata (nao acede) " + entry.name + "*" + path);
  }
}

// Pairs the file name of the directory dir (the current directory, full path, listed by listing)
// with its counterpart and has the pair compared.
void HandleFile(const std::string& dir, const std::string& name, const Listing& listing) {
  WalkedPath = JoinPath(dir, name);
  FilesSeen += 1;
  // The walked path lies below the second root, one plain name after another, or it is not opened.
  const bool below = WalkedPath.compare(0, Param2Root.size(), Param2Root) == 0 &&
                     IsPlainRelativePath(std::string_view(WalkedPath).substr(Param2Root.size()));
  bool opened = false;
  const int64_t deletedBefore = DeletedCount;
  if (below) {
    AskListedFileOpen(listing, name, WalkedPath, WalkedFile, WalkedOpen);
    CounterpartOf(WalkedPath, CounterpartPath);
    opened = ComparePair(WalkedOpen);
  }
  if (!opened) {
    ErrorCount += 1;
    WriteBoth("***???*** Nao trata (nao acede) " + name + "*" + WalkedPath);
    return;
  }
  if (DeletedCount != deletedBefore) NoteChangeAt(CounterpartPath);
  CloseInFileLater(WalkedFile, WalkedPath);
  CheckClosings();
}

void HandleEntry(const std::string& dir, const ListedEntry& entry, const Listing& listing) {
  if (entry.name.empty() || entry.name[0] == '.') return;
  if (!entry.usable) {
    if (!entry.isDirectory) EmptyCandidate.assign(Param1Root).append(LastSubdir);
    ReportUnusable(dir, entry);
    return;
  }
  if (entry.isDirectory) {
    std::string path = JoinPath(dir, entry.name);
    LastSubdir = BelowParam2Root(path);
    DirsSeen += 1;
    WalkDirectory(dir, path);
  } else {
    EmptyCandidate.assign(Param1Root).append(LastSubdir);
    HandleFile(dir, entry.name, listing);
  }
}

void TryRemoveCandidate() {
  if (EmptyCandidate.empty()) return;
  // Asking after every entry would cost a look at the directory's whole listing per file.
  if (!MayNowBeRemovable(EmptyCandidate)) return;
  // The candidate's twin in the second tree must outlive the removal: a first-tree directory that
  // is the second tree's own, seen through a mirror, takes its twin with it when moved aside.
  const std::string below = EmptyCandidate.substr(Param1Root.size());
  int64_t entries = -1;
  const bool removed = ChangeFirstTree(
      "Directorio vazio eliminado " + EmptyCandidate, [&] { return SetFirstTreeDirAside(below, entries); },
      [&] { return RemoveDirSetAside(Param2Root + below); });
  if (removed) {
    NoteChangeAt(EmptyCandidate);
    return;
  }
  LastRefusedRemoval = RefusedRemoval{true, EmptyCandidate, DirChanges, entries, 0};
}

void ReturnTo(const std::string& returnDir) {
  if (!EnterDir(returnDir)) {
    Alert();
    ErrorCount += 1;
    WriteBoth("***???*** Nao encontra o directorio " + returnDir);
  }
}

void WalkEntered(const std::string& returnDir, std::string& dir) {
  if (!EnterDir(dir)) {
    ErrorCount += 1;
    WriteBoth("***???*** Nao encontra o directorio " + dir);
    return;
  }
  // The directory entered must be the one joined: a name the system reads as a device, or a
  // directory replaced by a link since it was listed, enters another. The text the walk was given
  // stands when the system cannot name the directory it entered.
  std::string entered;
  if (ReadCurrentDir(entered)) {
    if (!SamePathText(entered, dir)) {
      ErrorCount += 1;
      WriteBoth("***???*** Nao encontra o directorio " + dir);
      ReturnTo(returnDir);
      return;
    }
    dir = entered;
  }
  // A directory that cannot be listed, or whose listing stops short, is one whose files are not
  // all compared: it is reported as one that cannot be entered, never passed over in silence.
  Listing listing;
  bool listed = OpenListing(listing);
  if (listed) {
    ListedEntry entry;
    while (NextListed(listing, entry)) {
      HandleEntry(dir, entry, listing);
      TryRemoveCandidate();
    }
    listed = !listing.failed;
    CloseListing(listing);
  }
  if (!listed) {
    ErrorCount += 1;
    WriteBoth("***???*** Nao encontra o directorio " + dir);
  }
  ReturnTo(returnDir);
}

}  // namespace

void WalkDirectory(const std::string& returnDir, std::string dir) {
  if (WalkDepth == 0) LastRefusedRemoval = RefusedRemoval{};
  ++WalkDepth;
  WalkEntered(returnDir, dir);
  --WalkDepth;
  // Every close is made, and its outcome known, by the end of the walk.
  if (WalkDepth == 0) {
    SettleClosings();
    CheckClosings();
  }
}
