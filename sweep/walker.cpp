#include "sweep/walker.h"

#include <cstdint>

#include "common/report.h"
#include "common/run_state.h"
#include "platform/directory.h"
#include "platform/first_tree.h"
#include "platform/path.h"
#include "platform/process.h"
#include "sweep/compare.h"

std::string LastSubdir;
std::string EmptyCandidate;

std::string BelowParam2Root(const std::string& path) {
  return path.size() > Param2Root.size() ? path.substr(Param2Root.size()) : std::string();
}

std::string CounterpartOf(const std::string& walkedPath) {
  return Param1Root + BelowParam2Root(walkedPath);
}

namespace {

// What this process has done that can make a directory removable: files deleted, directories
// removed, and changes of the current directory (a removal refuses the current directory).
int64_t removedDirs = 0;
int64_t dirChanges = 0;
int64_t Changes() { return DeletedCount + removedDirs + dirChanges; }

// The candidate of the last failed removal, and Changes() at that failure; refusedAt is -1 when
// there is none. A walk of a whole tree (depth 0) starts with none.
std::string refusedCandidate;
int64_t refusedAt = -1;
int walkDepth = 0;

bool EnterDir(const std::string& dir) {
  ++dirChanges;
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

void HandleEntry(const std::string& dir, const ListedEntry& entry) {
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
    HandleFile(dir, entry.name);
  }
}

void TryRemoveCandidate() {
  if (EmptyCandidate.empty()) return;
  // A directory that could not be removed stays so until this process deletes a file, removes a
  // directory or changes its current directory: only then can asking again succeed, and asking
  // after every entry would cost two system calls per file. (While the run goes on, the trees
  // change only through it.)
  if (refusedAt == Changes() && refusedCandidate == EmptyCandidate) return;
  // The candidate's twin in the second tree must outlive the removal: a first-tree directory that
  // is the second tree's own, seen through a mirror, takes its twin with it when moved aside.
  // The removal and its line are one step for a request to end the process.
  const std::string below = EmptyCandidate.substr(Param1Root.size());
  BeginUninterruptible();
  if (RemoveFirstTreeDir(below, Param2Root + below)) {
    ++removedDirs;
    WriteBoth("Directorio vazio eliminado " + EmptyCandidate);
    EndUninterruptible();
    return;
  }
  EndUninterruptible();
  refusedCandidate = EmptyCandidate;
  refusedAt = Changes();
}

void WalkEntered(const std::string& returnDir, std::string& dir) {
  if (!EnterDir(dir)) {
    ErrorCount += 1;
    WriteBoth("***???*** Nao encontra o directorio " + dir);
    return;
  }
  // The text the walk was given stands when the system cannot name the directory it entered.
  ReadCurrentDir(dir);
  Listing listing;
  if (OpenListing(listing)) {
    ListedEntry entry;
    while (NextListed(listing, entry)) {
      HandleEntry(dir, entry);
      TryRemoveCandidate();
    }
    CloseListing(listing);
  }
  if (!EnterDir(returnDir)) {
    Alert();
    ErrorCount += 1;
    WriteBoth("***???*** Nao encontra o directorio " + returnDir);
  }
}

}  // namespace

void WalkDirectory(const std::string& returnDir, std::string dir) {
  if (walkDepth == 0) refusedAt = -1;
  ++walkDepth;
  WalkEntered(returnDir, dir);
  --walkDepth;
}

void HandleFile(const std::string& dir, const std::string& name) {
  WalkedPath = JoinPath(dir, name);
  FilesSeen += 1;
  // The walked path lies below the second root, one plain name after another, or it is not opened.
  const bool below = WalkedPath.compare(0, Param2Root.size(), Param2Root) == 0 &&
                     IsPlainRelativePath(std::string_view(WalkedPath).substr(Param2Root.size()));
  if (!below || !OpenFileForReading(WalkedPath, WalkedFile)) {
    ErrorCount += 1;
    WriteBoth("***???*** Nao trata (nao acede) " + name + "*" + WalkedPath);
    return;
  }
  // CounterpartOf, built in place: the path's buffer is kept from file to file.
  CounterpartPath.assign(Param1Root);
  if (WalkedPath.size() > Param2Root.size()) CounterpartPath.append(WalkedPath, Param2Root.size());
  ComparePair();
  if (!CloseInFile(WalkedFile)) FatalIoError("fechar " + WalkedPath);
}
