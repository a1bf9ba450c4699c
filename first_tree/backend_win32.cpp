// The first tree on Windows. The ANSI interface has no calls relative to an open directory, so a
// place is reached by its path, with each directory on the way checked for a reparse point first;
// where the second tree lies is told by the final path names of the two roots (drive letters made
// with subst, junctions and links resolved). A file is deleted through the handle its last checks
// were made on.
#include "first_tree/backend.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_win32.h"
#include "platform/names_win32.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

std::string FirstRoot;   // as the walk joins paths to it, ending in a backslash
std::string FirstFinal;  // the same directory as the system names it behind drive letters and links
std::string SecondFinal;

std::string WithBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path.push_back('\\');
  return path;
}

HANDLE OpenForAttributes(const std::string& path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The directory's name behind subst drives, junctions and links, as "C:\dir\" (or "\\server\share\"
// for a share); empty when the system cannot tell.
std::string FinalPath(const std::string& path) {
  HANDLE h = OpenForAttributes(path);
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

// Opens the file for deletion (and nothing else) and makes the deletion's refusals on that handle:
// a read-only file, a directory, and a file that is no longer the one compared. The open fails
// with a sharing violation while anyone holds the file open without sharing it for deletion: the
// walked file and the log by any of their names, whoever opened them.
HANDLE OpenDeletable(const std::string& path, const FileId& compared) {
  HANDLE h = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD refusedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
  if ((info.dwFileAttributes & refusedAttributes) != 0 || !(FileIdOf(info) == compared)) {
    CloseHandle(h);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// The entry at path, found by name, is stored under that name (letter case aside): an 8.3 short
// name finds another entry, whose long name is another. Asked only of names of the short form.
bool NamedAsItself(const std::string& path, const std::string& name) {
  if (!FitsShortNameForm(name)) return true;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;  // missing: whatever comes next fails on its own
  FindClose(find);
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, data.cFileName, -1, name.c_str(), -1) == CSTR_EQUAL;
}

}  // namespace

bool Refuse(Refusal why) {
  switch (why) {
    case Refusal::NotBelowRoot: SetLastError(ERROR_INVALID_NAME); break;
    case Refusal::MayBeSecondTree: SetLastError(ERROR_ACCESS_DENIED); break;
    case Refusal::NotEmpty: SetLastError(ERROR_DIR_NOT_EMPTY); break;
    case Refusal::NameTooLong: SetLastError(ERROR_FILENAME_EXCED_RANGE); break;
    case Refusal::Busy: SetLastError(ERROR_BUSY); break;
    case Refusal::NotADirectory: SetLastError(ERROR_DIRECTORY); break;
  }
  NoteLastError();
  return false;
}

int LastSystemError() { return static_cast<int>(GetLastError()); }

bool FailWith(int error) {
  // A failure the system gave no code for is still a refusal.
  SetLastError(error == 0 ? ERROR_ACCESS_DENIED : static_cast<DWORD>(error));
  NoteLastError();
  return false;
}

bool HoldRoots(const std::string& param1Root, const std::string& param2Root) {
  FirstRoot = WithBackslash(param1Root);
  FirstFinal = FinalPath(FirstRoot);
  SecondFinal = FinalPath(WithBackslash(param2Root));
  if (FirstFinal.empty()) return FailWith(static_cast<int>(GetLastError()));
  // A second root the system cannot name may be anywhere: nothing is deleted then.
  if (SecondFinal.empty()) SecondFinal = FirstFinal.substr(0, 3);
  return true;
}

bool FirstRootStillAsNamed() {
  // Every directory is reached by its path, and its final name must be the first root's followed
  // by its relative path (ReachDir): a root moved since leads nowhere, or to a directory that is
  // no longer the one named.
  return true;
}

void ReachDir(ReachedDir& dir) {
  // Name by name from the first root: a link on the way makes the directory unreachable; one
  // whose final name is not the first root's followed by relative (a volume mounted on the way)
  // or lies inside the second tree may be one of the second tree.
  const std::string& relative = dir.relative;
  dir.reach = Reach::Unreachable;
  dir.error = ERROR_CANT_RESOLVE_FILENAME;
  std::string path = FirstRoot;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string::npos) end = relative.size();
    path.append(relative, start, end - start);
    if (IsLinkDir(path)) return;
    path.push_back('\\');
    start = end + 1;
  }
  dir.path = path;
  const std::string final = FinalPath(path);
  const std::string expected = FirstFinal + (relative.empty() ? std::string() : WithBackslash(relative));
  const bool asNamed = final.size() == expected.size() && Within(final, expected);
  // A directory of the first root's own volume whose final name is not the one joined was found
  // by another of its names (an 8.3 short name): it is not the directory the walk paired.
  if (!asNamed && Within(final, FirstFinal)) return;
  dir.reach = asNamed && !Within(final, SecondFinal) ? Reach::Guarded : Reach::MayBeSecond;
  dir.error = 0;
}

void ReleaseDir(ReachedDir& dir) { dir = ReachedDir{}; }

bool ReachRootParent(ReachedDir& parent, std::string& name) {
  const std::string root = FirstRoot.substr(0, FirstRoot.size() - 1);
  // A drive's root has no parent to be removed from.
  if (root.size() <= 2) return Refuse(Refusal::MayBeSecondTree);
  const size_t slash = root.rfind('\\');
  name = root.substr(slash + 1);
  parent.path = root.substr(0, slash + 1);
  parent.reach = Reach::Guarded;
  parent.valid = true;
  return true;
}

bool OpenEntry(const ReachedDir& dir, const std::string& name, InFile& file) {
  const std::string path = dir.path + name;
  if (!NamedAsItself(path, name)) return FailWith(ERROR_FILE_NOT_FOUND);
  return OpenFileForReading(path, file);
}

size_t NameRoom(const ReachedDir& dir) {
  // The ANSI functions reach the entry again by its whole path, to delete it or move it back: the
  // path must stay within MAX_PATH.
  const size_t limit = MAX_PATH - 1;
  return std::min<size_t>(255, dir.path.size() < limit ? limit - dir.path.size() : 0);
}

bool LookAtFile(const ReachedDir&, const std::string&, const FileId&, EntryMark&) {
  // The checks are made on the handle the file is deleted through, once it has been moved aside.
  return true;
}

bool LookAtDir(const ReachedDir& dir, const std::string& name, bool isFirstRoot, EntryMark&) {
  // A link is refused before (DirMayBeSecondTree) and a non-directory by the removal itself; the
  // system refuses to move a directory some process is in. A short name of another directory
  // would move that one, and give it back under the short name.
  if (!isFirstRoot && !NamedAsItself(dir.path + name, name)) return FailWith(ERROR_FILE_NOT_FOUND);
  return true;
}

bool DirMayBeSecondTree(const ReachedDir& parent, const std::string& name, bool isFirstRoot) {
  if (isFirstRoot) return Within(FirstFinal, SecondFinal);
  const std::string path = parent.path + name;
  return IsLinkDir(path) || Within(FinalPath(path), SecondFinal);
}

bool NameTakenError(int error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

bool NotFoundError(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

namespace {

// Gives take the name of each entry that pattern matches; false, with the system's error, when
// the pattern's directory cannot be listed.
template <typename Take>
bool ForEachMatch(const std::string& pattern, Take take) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    take(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

bool ListPattern(const std::string& pattern, std::vector<std::string>& names) {
  names.clear();
  return ForEachMatch(pattern, [&](const char* name) { names.emplace_back(name); });
}

}  // namespace

bool ListNames(const ReachedDir& dir, std::vector<std::string>& names) { return ListPattern(dir.path + "*", names); }

bool ListNamesAt(const std::string& path, std::vector<std::string>& names) {
  return ListPattern(WithBackslash(path) + "*", names);
}

bool MayRemoveInPlace(const ReachedDir&, int) { return false; }

bool MoveEntry(const ReachedDir& dir, const std::string& from, const std::string& to) {
  // The walked file, held by this program without sharing deletion, cannot be moved by any of its
  // names on one volume; behind a mirror the move takes the walked file's own name with it.
  if (!MoveFileExA((dir.path + from).c_str(), (dir.path + to).c_str(), 0)) return FailWith(LastSystemError());
  return true;
}

bool DeleteMovedFile(const ReachedDir& dir, const std::string& aside, const EntryMark&, const FileId& compared) {
  // The file checked is the file deleted: the deletion is asked for on the checking handle, and
  // takes effect when the last handle to the file closes, as DeleteFileA's does. The system
  // refuses a read-only file too; the test is ours so that the refusal never depends on it.
  HANDLE h = OpenDeletable(dir.path + aside, compared);
  if (h == INVALID_HANDLE_VALUE) return FailWith(LastSystemError());
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool marked = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!marked) return FailWith(static_cast<int>(error));
  return true;
}

bool RemoveMovedDir(const ReachedDir& dir, const std::string& aside, const EntryMark&) {
  const std::string path = dir.path + aside;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailWith(LastSystemError());
  // RemoveDirectoryA takes away a link to a directory whatever the directory holds; a link is no
  // empty directory. Reparse points are left alone as a whole: telling their kinds apart would
  // cost a listing per entry of the walk, and keeping one is harmless.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Refuse(Refusal::NotADirectory);
  }
  if (!RemoveDirectoryA(path.c_str())) return FailWith(LastSystemError());
  return true;
}

bool CountEntries(const ReachedDir& dir, const std::string& name, int64_t& entries) {
  entries = 0;
  const bool listed = ForEachMatch(dir.path + name + "\\*", [&](const char* entry) {
    if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) ++entries;
  });
  return listed || FailWith(LastSystemError());
}

bool TwinStillThere(const std::string& path) {
  HANDLE h = OpenForAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
