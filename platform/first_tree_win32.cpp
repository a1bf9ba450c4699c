#include "platform/first_tree.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/names_win32.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

constexpr DWORD NotBelowRoot = ERROR_INVALID_NAME;  // a path that would leave the root

std::string firstRoot;   // as the walk joins paths to it, ending in a backslash
std::string firstFinal;  // the same directory as the system names it behind drive letters and links
std::string secondFinal;

enum class Reach { Guarded, MayBeSecond, Unreachable };
struct ResolvedDir {
  bool valid = false;
  std::string relative;
  Reach reach = Reach::Unreachable;
};
ResolvedDir fileDir;
ResolvedDir candidateParent;

bool Fail(DWORD error) {
  SetLastError(error);
  NoteLastError();
  return false;
}

std::string WithBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path.push_back('\\');
  return path;
}

// The directory's name behind subst drives, junctions and links, as "C:\dir\" (or "\\server\share\"
// for a share); empty when the system cannot tell.
std::string FinalPath(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::vector<char> buffer(1024);
  DWORD n = GetFinalPathNameByHandleA(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleA(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= buffer.size()) return std::string();
  std::string name(buffer.data(), n);
  if (name.rfind("\\\\?\\UNC\\", 0) == 0) {
    name = "\\\\" + name.substr(8);
  } else if (name.rfind("\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  return WithBackslash(name);
}

// inner lies at or below outer, names compared as the file system does, without letter case.
bool Within(const std::string& inner, const std::string& outer) {
  if (outer.empty() || inner.size() < outer.size()) return false;
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, inner.data(), static_cast<int>(outer.size()),
                        outer.data(), static_cast<int>(outer.size())) == CSTR_EQUAL;
}

// The entry at path leads elsewhere (IsLinkToDirectory).
bool IsLinkDir(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return IsLinkToDirectory(data.dwFileAttributes, data.dwReserved0);
}

// The directory at relative reached name by name from the first root: a link on the way makes it
// unreachable; a directory whose final name is not the first root's followed by relative (a volume
// mounted on the way) or lies inside the second tree may be one of the second tree.
ResolvedDir& Resolve(ResolvedDir& dir, std::string_view wanted) {
  if (dir.valid && dir.relative == wanted) return dir;
  dir = ResolvedDir{true, std::string(wanted), Reach::Unreachable};
  const std::string& relative = dir.relative;
  std::string path = firstRoot;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string::npos) end = relative.size();
    path.append(relative, start, end - start);
    if (IsLinkDir(path)) return dir;
    path.push_back('\\');
    start = end + 1;
  }
  const std::string final = FinalPath(path);
  const std::string expected = firstFinal + (relative.empty() ? std::string() : WithBackslash(relative));
  const bool asNamed = final.size() == expected.size() && Within(final, expected);
  dir.reach = asNamed && !Within(final, secondFinal) ? Reach::Guarded : Reach::MayBeSecond;
  return dir;
}


// Where a file or directory waits between its move aside and its removal: its own directory, under
// a name that begins with a full stop, so the walk never visits it, and carries the process number.
// The name is cut so that the path stays within MAX_PATH, where the ANSI functions reach it again
// to delete it or move it back; empty when even the cut name does not fit.
std::string AsidePath(const std::string& path) {
  const size_t slash = path.rfind('\\') + 1;
  const std::string prefix = ".tolvarin-" + std::to_string(GetCurrentProcessId()) + "-";
  std::string aside = prefix + path.substr(slash);
  const size_t room = slash + prefix.size() < MAX_PATH - 1 ? MAX_PATH - 1 - slash : 0;
  if (room <= prefix.size()) return std::string();
  aside.resize(std::min<size_t>({aside.size(), 255, room}));
  return path.substr(0, slash) + aside;
}

// Back under its own name after a refusal, keeping the refusal's error.
bool MoveBack(const std::string& aside, const std::string& path) {
  const DWORD error = GetLastError();
  MoveFileExA(aside.c_str(), path.c_str(), 0);
  return Fail(error == 0 ? ERROR_ACCESS_DENIED : error);
}

bool WalkedStillThere(const std::string& walkedPath, const FileId& walked, InFile& held) {
  if (!OpenFileBarringWriters(walkedPath, held)) return false;
  if (held.id == walked) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// Opened, not looked up: behind a mirror the open reaches the file system that holds the twin.
bool TwinStillThere(const std::string& twinPath) {
  HANDLE h = CreateFileA(twinPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// The number of entries of the directory, "." and ".." aside. Fails when it cannot be listed.
bool CountEntries(const std::string& path, int64_t& entries) {
  entries = 0;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") ++entries;
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

}  // namespace

bool HoldFirstTree(const std::string& param1Root, const std::string& param2Root) {
  fileDir = ResolvedDir{};
  candidateParent = ResolvedDir{};
  firstRoot = WithBackslash(param1Root);
  firstFinal = FinalPath(firstRoot);
  secondFinal = FinalPath(WithBackslash(param2Root));
  if (firstFinal.empty()) return Fail(GetLastError());
  // A second root the system cannot name may be anywhere: nothing is deleted then.
  if (secondFinal.empty()) secondFinal = firstFinal.substr(0, 3);
  return true;
}

bool OpenFirstTreeFile(const std::string& relative, InFile& file) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Fail(NotBelowRoot);
  std::string_view dirPart, name;
  SplitAtLastSeparator(relative, dirPart, name);
  const ResolvedDir& dir = Resolve(fileDir, dirPart);
  if (dir.reach == Reach::Unreachable) return Fail(ERROR_CANT_RESOLVE_FILENAME);
  if (!OpenFileForReading(firstRoot + relative, file)) return false;
  file.mayBeSecondTree = dir.reach != Reach::Guarded;
  return true;
}

bool RemoveFirstTreeFile(const std::string& relative, const FileId& compared,
                         const std::string& walkedPath, const FileId& walked) {
  if (relative.empty() || !IsPlainRelativePath(relative)) return Fail(NotBelowRoot);
  std::string_view dirPart, name;
  SplitAtLastSeparator(relative, dirPart, name);
  // Looked at anew for every change: a directory replaced by a link since it was looked at is not
  // changed through it.
  fileDir = ResolvedDir{};
  const ResolvedDir& dir = Resolve(fileDir, dirPart);
  if (dir.reach == Reach::Unreachable) return Fail(ERROR_CANT_RESOLVE_FILENAME);
  if (dir.reach != Reach::Guarded) return Fail(ERROR_ACCESS_DENIED);
  const std::string path = firstRoot + relative;
  const std::string aside = AsidePath(path);
  if (aside.empty()) return Fail(ERROR_FILENAME_EXCED_RANGE);
  // The walked file, held by this program without sharing deletion, cannot be moved by any of its
  // names on one volume; behind a mirror the move takes the walked file's own name with it.
  if (!MoveFileExA(path.c_str(), aside.c_str(), 0)) return Fail(GetLastError());
  InFile held;
  const bool ok = WalkedStillThere(walkedPath, walked, held) && RemoveFile(aside, compared);
  const DWORD error = GetLastError();
  CloseInFile(held);
  if (!ok) {
    SetLastError(error);
    return MoveBack(aside, path);
  }
  return true;
}

bool RemoveFirstTreeDir(const std::string& relative, const std::string& twinPath, int64_t& entries) {
  entries = -1;
  if (!IsPlainRelativePath(relative)) return Fail(NotBelowRoot);
  std::string path;
  if (relative.empty()) {
    path = firstRoot.substr(0, firstRoot.size() - 1);
    if (path.size() <= 2 || Within(firstFinal, secondFinal)) return Fail(ERROR_ACCESS_DENIED);
  } else {
    std::string_view dirPart, name;
    SplitAtLastSeparator(relative, dirPart, name);
    candidateParent = ResolvedDir{};  // looked at anew, as for a file
    const ResolvedDir& parent = Resolve(candidateParent, dirPart);
    if (parent.reach == Reach::Unreachable) return Fail(ERROR_CANT_RESOLVE_FILENAME);
    if (parent.reach != Reach::Guarded) return Fail(ERROR_ACCESS_DENIED);
    path = firstRoot + relative;
    if (IsLinkDir(path) || Within(FinalPath(path), secondFinal)) return Fail(ERROR_ACCESS_DENIED);
  }
  int64_t found = 0;
  if (!CountEntries(path, found)) return Fail(GetLastError());
  if (found > 0) {
    entries = found;
    return Fail(ERROR_DIR_NOT_EMPTY);
  }
  const std::string aside = AsidePath(path);
  if (aside.empty()) return Fail(ERROR_FILENAME_EXCED_RANGE);
  // A directory some process is in cannot be moved: the system refuses the current directory.
  if (!MoveFileExA(path.c_str(), aside.c_str(), 0)) return Fail(GetLastError());
  if (!TwinStillThere(twinPath) || !RemoveEmptyDir(aside)) return MoveBack(aside, path);
  return true;
}
