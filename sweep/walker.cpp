#include "sweep/walker.h"

#include "common/report.h"
#include "common/run_state.h"
#include "platform/directory.h"
#include "platform/path.h"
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

void HandleEntry(const std::string& dir, const ListedEntry& entry) {
  if (entry.name.empty() || entry.name[0] == '.') return;
  if (entry.isDirectory) {
    std::string path = JoinPath(dir, entry.name);
    LastSubdir = BelowParam2Root(path);
    DirsSeen += 1;
    WalkDirectory(dir, path);
  } else {
    EmptyCandidate = Param1Root + LastSubdir;
    HandleFile(dir, entry.name);
  }
}

void TryRemoveCandidate() {
  if (!EmptyCandidate.empty() && RemoveEmptyDir(EmptyCandidate)) {
    WriteBoth("Directorio vazio eliminado " + EmptyCandidate);
  }
}

}  // namespace

void WalkDirectory(const std::string& returnDir, std::string dir) {
  if (!ChangeDir(dir)) {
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
  if (!ChangeDir(returnDir)) {
    Alert();
    ErrorCount += 1;
    WriteBoth("***???*** Nao encontra o directorio " + returnDir);
  }
}

void HandleFile(const std::string& dir, const std::string& name) {
  WalkedPath = JoinPath(dir, name);
  FilesSeen += 1;
  if (!OpenFileForReading(WalkedPath, WalkedFile)) {
    ErrorCount += 1;
    WriteBoth("***???*** Nao trata (nao acede) " + name + "*" + WalkedPath);
    return;
  }
  CounterpartPath = CounterpartOf(WalkedPath);
  ComparePair();
  if (!CloseInFile(WalkedFile)) FatalIoError("fechar " + WalkedPath);
}
