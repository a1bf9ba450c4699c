// The first tree on Windows. The ANSI interface has no calls relative to an open directory, so a
// place is reached by its path, with each directory on the way checked for a reparse point first;
// where the second tree lies is told by the final path names of the two roots under one naming
// for every drive letter (PlaceOf; under Wine, also the host's directories above the first root).
// An entry is moved, and a file deleted, through a handle found to be on the entry itself, not on
// what a link there leads to.
#include "first_tree/backend.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset_win32.h"
#include "platform/file_win32.h"
#include "platform/names_win32.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

std::string Param1RootText;   // as the walk joins paths to it, ending in a backslash
std::string Param1RootFinal;  // the same directory as the system names it behind drive letters and links
// Where the second root lies, named as every drive letter that shows it is named (PlaceOf); empty
// when the system cannot tell, and then every place may be the second tree's.
std::string Param2RootPlace;
// The first root lies inside the second tree behind a drive letter, or may (Param1RootOnHostInSecond).
bool Param1RootHidden = false;
EntryMark Param1RootMark;     // the first root as HoldRoots found it
// The first root lay inside the second tree from the start (one directory named twice, say): every
// place of the first tree is then one of the second, nothing is changed anyway, and lying there is
// no move.
bool Param1RootStartedInSecond = false;

const DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string WithBackslash(const std::string& path) { return WithTrailingSeparator(path); }

Fact FactOf(bool yes) { return yes ? Fact::Yes : Fact::No; }

// The directory or file at path, whatever a link on the way or at its end leads to.
HANDLE OpenForAttributes(const std::string& path) {
  return CreateFileA(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The entry at path itself: a link's own entry where the system opens one.
HANDLE OpenEntryItself(const std::string& path) {
  return CreateFileA(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Closes h with the error noted before it kept.
void CloseKeepingError(HANDLE h) {
  const DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
}

bool MarkOf(HANDLE h, EntryMark& mark) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  const FileId id = FileIdOf(info);
  mark = EntryMark{id.volume, id.index};
  return true;
}

// The final name (FinalNameOf) of the directory h is open on, ending in a backslash; empty when
// the system cannot tell.
std::string FinalDirName(HANDLE h) {
  const std::string name = FinalNameOf(h);
  return name.empty() ? name : WithBackslash(name);
}

// The same of the directory at path.
std::string FinalPath(const std::string& path) {
  HANDLE h = OpenForAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  const std::string name = FinalDirName(h);
  CloseKeepingError(h);
  return name;
}

// Wine's own routine for the host's name of a path: present under Wine alone.
using HostNameOf = char*(__cdecl*)(const wchar_t*);
HostNameOf WineHostNameOf() {
  static const auto hostNameOf = reinterpret_cast<HostNameOf>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  return hostNameOf;
}

// Where what h is open on lies, named one way whichever drive letter, subst drive or mapped share
// leads to it, ending in a separator; empty when the system cannot tell. final is its final name
// (FinalNameOf, ending in a backslash), which the caller has already asked for. On Windows: its
// path on its volume named by the volume's GUID, which no drive letter changes (a share, which has
// none, by its final name). Wine gives no GUID of its own to a drive: there it is the final name,
// for which Wine takes the drive whose directory lies deepest above the file, and
// Param1RootOnHostInSecond tells what a drive letter hides.
std::string PlaceOf(HANDLE h, const std::string& final) {
  if (WineHostNameOf() != nullptr) return final;
  std::wstring name = FinalWideNameOf(h, FILE_NAME_NORMALIZED | VOLUME_NAME_GUID);
  if (name.empty()) return final;
  if (name.back() != L'\\') name.push_back(L'\\');
  return NarrowText(name, CP_UTF8);
}

// Under Wine, a drive letter is a host link to a directory, and the directory's final name starts
// at that letter's root whatever lies above it on the host: the first root given as Q:\, Q: being
// a directory inside the second tree, has a final name no second-tree path holds. The host's own
// ".." of a path passes over the letter, so the directories above the first root on the host are
// read one by one, by their file numbers, up to the host's root. Yes when the second root is among
// them (or is the first root itself), No when it is not or this is no Wine, Unknown when the host's
// path or one of the directories cannot be had.
Fact Param1RootOnHostInSecond(uint64_t param2Index) {
  const HostNameOf hostNameOf = WineHostNameOf();
  if (hostNameOf == nullptr) return Fact::No;
  const std::wstring root = WideText(Param1RootText, CP_ACP);
  char* host = root.empty() ? nullptr : hostNameOf(root.c_str());
  if (host == nullptr) return Fact::Unknown;
  std::wstring path = L"\\\\?\\unix" + WideText(host, CP_UTF8);
  HeapFree(GetProcessHeap(), 0, host);
  uint64_t previous = ~uint64_t{0};
  for (int level = 0; level < 4096; ++level) {
    HANDLE h = CreateFileW(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fact::Unknown;
    BY_HANDLE_FILE_INFORMATION info;
    const bool looked = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!looked) return Fact::Unknown;
    const uint64_t index = FileIdOf(info).index;
    if (index == param2Index) return Fact::Yes;
    if (index == previous) return Fact::No;  // the host's root is its own parent
    previous = index;
    path += L"/..";
  }
  return Fact::Unknown;
}

// The place (PlaceOf) of the directory at path, followed as the walk follows it.
std::string PlaceOfPath(const std::string& path) {
  HANDLE h = OpenForAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  const std::string place = PlaceOf(h, FinalDirName(h));
  CloseKeepingError(h);
  return place;
}

// inner lies at or below outer, names compared as the file system does, without letter case.
bool Within(const std::string& inner, const std::string& outer) {
  if (outer.empty() || inner.size() < outer.size()) return false;
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, inner.data(), static_cast<int>(outer.size()),
                        outer.data(), static_cast<int>(outer.size())) == CSTR_EQUAL;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && Within(a, b);
}

// The entry at path leads elsewhere (IsLinkToDirectory).
bool IsLinkDir(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return IsLinkToDirectory(data.dwFileAttributes, data.dwReserved0);
}

EntryKind KindOf(const WIN32_FIND_DATAA& data) {
  const DWORD attributes = data.dwFileAttributes;
  if (IsLinkToDirectory(attributes, data.dwReserved0)) return EntryKind::Link;
  // A reparse point on a file is a link or a placeholder whose contents may lie elsewhere.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return EntryKind::Link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  return EntryKind::RegularFile;
}

// The name the entry that name finds in dir is stored under (its long name, in the letter case it
// was given); false, with the system's error, when nothing is found.
bool StoredName(const ReachedDir& dir, const std::string& name, std::string& stored) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir.path + name).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  stored = data.cFileName;
  return true;
}

// stored is name, letter case aside.
bool SameNameAsStored(const std::string& stored, const std::string& name) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, stored.c_str(), -1, name.c_str(), -1) == CSTR_EQUAL;
}

// Whether the directory marked mark is the process's current directory. The current directory is
// opened through any link on its way: the process is in the directory a link leads to.
Fact IsCurrentDir(const EntryMark& mark) {
  std::vector<char> buffer(MAX_PATH + 1);
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size()) return Fact::Unknown;
  HANDLE h = OpenForAttributes(std::string(buffer.data(), n));
  if (h == INVALID_HANDLE_VALUE) return Fact::Unknown;
  EntryMark here;
  const bool marked = MarkOf(h, here);
  CloseHandle(h);
  if (!marked) return Fact::Unknown;
  return FactOf(here == mark);
}

// A place (PlaceOf) that is the second tree's, or may be: one the system could not name included,
// and every place when a drive letter hides that the first root lies inside the second tree.
bool InSecondTree(const std::string& place) {
  return Param1RootHidden || place.empty() || Param2RootPlace.empty() || Within(place, Param2RootPlace);
}

// The first root as its path, as named, leads to it now: its mark, its final name and its place.
bool LookAtParam1Root(EntryMark& mark, std::string& final, std::string& place) {
  HANDLE h = OpenForAttributes(Param1RootText);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool marked = MarkOf(h, mark);
  final = marked ? FinalDirName(h) : std::string();
  place = final.empty() ? std::string() : PlaceOf(h, final);
  CloseKeepingError(h);
  return !final.empty();
}

// h is open on the entry name of dir itself, not on what a link there leads to: its final name is
// the directory's followed by name. Wine opens what a host link leads to whatever the flags say,
// and shows a host link to a file as a plain file, so only the name tells. False, with an error,
// when either name cannot be had.
bool IsEntryItself(HANDLE h, const ReachedDir& dir, const std::string& name) {
  const std::string final = FinalNameOf(h);
  const std::string dirFinal = final.empty() ? std::string() : FinalPath(dir.path);
  if (!final.empty() && !dirFinal.empty() && SameName(final, dirFinal + name)) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// Renames what h is open on to path (full, in the code page of the ANSI functions), never over an
// existing name. The path is made full as the ANSI functions make it, a last name's trailing dots
// and blanks dropped, so that it names what they would find there afterwards.
bool RenameTo(HANDLE h, const std::string& path) {
  const std::wstring wide = WideText(path, AreFileApisANSI() ? CP_ACP : CP_OEMCP);
  if (wide.empty()) return false;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return false;
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
    // A device's name (CON, NUL) is no name an entry is moved to.
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::wstring target = full.rfind(L"\\\\", 0) == 0 ? L"\\??\\UNC\\" + full.substr(2) : L"\\??\\" + full;
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

bool Refuse(Refusal why) {
  switch (why) {
    case Refusal::NotBelowRoot: SetLastError(ERROR_INVALID_NAME); break;
    case Refusal::FirstRootMoved:
    case Refusal::InSecondTree:
    case Refusal::FileSystemRoot:
    case Refusal::Held:
    case Refusal::ReadOnly:
    case Refusal::NotRegularFile:
    case Refusal::Changed:
    case Refusal::WalkedFileChanged:
    case Refusal::TwinGone:
    case Refusal::NothingPending:
    case Refusal::CannotTell: SetLastError(ERROR_ACCESS_DENIED); break;
    case Refusal::NotEmpty: SetLastError(ERROR_DIR_NOT_EMPTY); break;
    case Refusal::NameTooLong: SetLastError(ERROR_FILENAME_EXCED_RANGE); break;
    case Refusal::CurrentDir: SetLastError(ERROR_BUSY); break;
    case Refusal::NotADirectory:
    case Refusal::IsLink: SetLastError(ERROR_DIRECTORY); break;
    // The protocol then looks for leftovers, as for a name that is not there.
    case Refusal::NotOwnName: SetLastError(ERROR_FILE_NOT_FOUND); break;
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

bool NameTakenError(int error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

bool NotFoundError(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool HoldRoots(const std::string& param1Root, const std::string& param2Root) {
  Param1RootText = WithBackslash(param1Root);
  Param1RootFinal.clear();
  std::string place;
  if (!LookAtParam1Root(Param1RootMark, Param1RootFinal, place)) return FailWith(LastSystemError());
  // A second root the system cannot place may be anywhere: nothing is deleted then.
  Param1RootHidden = false;
  Param2RootPlace.clear();
  HANDLE second = OpenForAttributes(WithBackslash(param2Root));
  BY_HANDLE_FILE_INFORMATION info;
  if (second != INVALID_HANDLE_VALUE && GetFileInformationByHandle(second, &info)) {
    Param2RootPlace = PlaceOf(second, FinalDirName(second));
    Param1RootHidden = Param1RootOnHostInSecond(FileIdOf(info).index) != Fact::No;
  }
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  Param1RootStartedInSecond = InSecondTree(place);
  return true;
}

EntryMark HeldRootMark() { return Param1RootMark; }

bool IsParam1RootStillAsNamed() {
  // The path as named, links on its way followed as the walk follows them: a root moved away leads
  // nowhere, or to another directory, or (a link left at its old place) to the root where it now
  // lies, which its final name tells.
  EntryMark mark;
  std::string final, place;
  if (!LookAtParam1Root(mark, final, place)) return false;
  return mark == Param1RootMark && (Param1RootStartedInSecond || !InSecondTree(place));
}

void ReachDir(ReachedDir& dir) {
  // Name by name from the first root: a link on the way makes the directory unreachable; one
  // whose final name is not the first root's followed by relative (a volume mounted on the way)
  // or lies inside the second tree may be one of the second tree.
  const std::string& relative = dir.relative;
  dir.reach = Reach::Unreachable;
  dir.error = ERROR_CANT_RESOLVE_FILENAME;
  dir.handle = -1;
  // Every Windows file system may find an entry by an 8.3 short name.
  dir.namesMayAlias = true;
  std::string path = Param1RootText;
  const bool noLink = ForEachName(relative, [&](std::string_view name, std::string_view) {
    if (name.empty()) return true;
    path.append(name);
    if (IsLinkDir(path)) return false;
    path.push_back('\\');
    return true;
  });
  if (!noLink) return;
  dir.path = path;
  HANDLE h = OpenForAttributes(path);
  if (h == INVALID_HANDLE_VALUE) {
    // Missing, or no access: what the walk would read there is not there for it either.
    dir.error = static_cast<int>(GetLastError());
    return;
  }
  const std::string final = FinalDirName(h);
  const std::string place = PlaceOf(h, final);
  CloseHandle(h);
  const std::string expected = Param1RootFinal + (relative.empty() ? std::string() : WithBackslash(relative));
  const bool asNamed = SameName(final, expected);
  // A directory of the first root's own volume whose final name is not the one joined was found
  // by another of its names (an 8.3 short name): it is not the directory the walk paired.
  if (!asNamed && Within(final, Param1RootFinal)) return;
  dir.reach = asNamed && !InSecondTree(place) ? Reach::Guarded : Reach::MayBeSecond;
  dir.error = 0;
}

bool ReachDirAt(const std::string& path, ReachedDir& dir) {
  ReleaseDir(dir);
  // Nothing is held: every use names the directory by its path again.
  dir.path = WithBackslash(path);
  dir.reach = Reach::Guarded;
  dir.namesMayAlias = true;
  dir.valid = true;
  return true;
}

void ReleaseDir(ReachedDir& dir) { dir = ReachedDir{}; }

bool OpenEntry(const ReachedDir& dir, const std::string& name, InFile& file, OpenAhead* ahead) {
  // Windows makes the two opens one after the other, the one asked for ahead first.
  if (ahead != nullptr) WalkedFileOpened(*ahead);
  return OpenFileForReading(dir.path + name, file);
}

Fact IsOwnName(const ReachedDir& dir, const std::string& name) {
  // The entry found by name is stored under that name (letter case aside): an 8.3 short name
  // finds another entry, whose long name is another.
  std::string stored;
  if (!StoredName(dir, name, stored)) {
    // Missing: whatever comes next fails on its own.
    return NotFoundError(LastSystemError()) ? Fact::Yes : Fact::Unknown;
  }
  return FactOf(SameNameAsStored(stored, name));
}

Fact IsListedAs(const ReachedDir& dir, const std::string& name, std::string& listed) {
  std::string stored;
  // Found by its 8.3 short name, another entry is not listed under name.
  if (!StoredName(dir, name, stored) || !SameNameAsStored(stored, name)) return Fact::Unknown;
  listed = stored;
  return Fact::Yes;
}

size_t NameRoom(const ReachedDir& dir) {
  // The ANSI functions reach the entry again by its whole path, to delete it or move it back: the
  // path must stay within MAX_PATH.
  const size_t limit = MAX_PATH - 1;
  return std::min<size_t>(255, dir.path.size() < limit ? limit - dir.path.size() : 0);
}

bool IsHeldHere(const FileId&) {
  // Windows refuses to move a file held open without sharing its deletion, by any of its names:
  // the walked file and the log are held so, and their move fails on its own.
  return false;
}

bool LookAtEntry(const ReachedDir& dir, const std::string& name, EntryLook& look) {
  const std::string path = dir.path + name;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FailWith(LastSystemError());
  FindClose(find);
  look = EntryLook{};
  look.kind = KindOf(data);
  HANDLE h = OpenEntryItself(path);
  if (h == INVALID_HANDLE_VALUE) return FailWith(LastSystemError());
  const bool marked = MarkOf(h, look.mark);
  CloseKeepingError(h);
  if (!marked) return FailWith(LastSystemError());
  look.isCurrentDir = look.kind == EntryKind::Directory ? IsCurrentDir(look.mark) : Fact::No;
  return true;
}

bool LookAtFile(const ReachedDir& dir, const std::string& name, FileId& id, int64_t& changed) {
  // Through a link, as the open for the comparison reached the file; shared with every use, so
  // that the look itself keeps no one from anything.
  HANDLE h = CreateFileA((dir.path + name).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWith(LastSystemError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool looked = GetFileInformationByHandle(h, &info) != 0;
  CloseKeepingError(h);
  if (!looked) return FailWith(LastSystemError());
  id = FileIdOf(info);
  // The open for the comparison keeps none on Windows (file_win32.cpp): nothing to match.
  changed = 0;
  return true;
}

bool DirMayBeSecondTree(const std::string& relative) {
  // A directory the system cannot place may be anywhere.
  return InSecondTree(PlaceOfPath(Param1RootText + (relative.empty() ? std::string() : WithBackslash(relative))));
}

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

}  // namespace

bool ListNames(const ReachedDir& dir, std::vector<std::string>& names) {
  // Listed wide, as the walk lists: a name the code page cannot write as it is would come back
  // through best fit as another name, one holding a separator (a fullwidth backslash) as a path,
  // so such a name is left out, as the walk leaves it out.
  names.clear();
  const std::wstring pattern = WideText(dir.path, CP_ACP) + L"*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FailWith(LastSystemError());
  do {
    bool exact = false;
    std::string name = AnsiName(data.cFileName, static_cast<int>(wcslen(data.cFileName)), exact);
    if (exact && FindCharacter(name, "\\/:") == std::string::npos) names.push_back(std::move(name));
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  return error == ERROR_NO_MORE_FILES || FailWith(static_cast<int>(error));
}

bool CountEntries(const ReachedDir& dir, const std::string& name, int64_t& entries) {
  entries = 0;
  const bool listed = ForEachMatch(dir.path + name + "\\*", [&](const char* entry) {
    if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) ++entries;
  });
  return listed || FailWith(LastSystemError());
}

bool MayRemoveInPlace(const ReachedDir&, int) { return false; }

bool MoveEntry(const ReachedDir& dir, const std::string& from, const std::string& to) {
  // Opened as MoveFileExA opens what it moves, and moved through that handle once it is known to
  // be the entry itself. The walked file, held by this program without sharing deletion, cannot be
  // opened so by any of its names on one volume; behind a mirror the move takes the walked file's
  // own name with it.
  HANDLE h = CreateFileA((dir.path + from).c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWith(LastSystemError());
  const bool moved = IsEntryItself(h, dir, from) && RenameTo(h, dir.path + to);
  CloseKeepingError(h);
  return moved || FailWith(LastSystemError());
}

bool MoveEntryAside(const ReachedDir& dir, const std::string& from, const std::string& aside) {
  // A rename through a handle that asks not to replace fails on a taken name, whatever the file
  // system: no name needs claiming first.
  return MoveEntry(dir, from, aside);
}

bool OpenMovedFile(const ReachedDir& dir, const std::string& aside, MovedFile& file) {
  file = MovedFile{};
  file.aside = aside;
  const std::string path = dir.path + aside;
  // Opened for its deletion and nothing else, on the entry itself (a link's own entry, never what
  // it leads to). The open fails with a sharing violation while anyone holds the file open without
  // sharing its deletion (the walked file and the log, by any of their names, whoever opened
  // them): what is opened is held by no one the system would let the deletion wait for.
  HANDLE h = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWith(LastSystemError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    CloseKeepingError(h);
    return FailWith(LastSystemError());
  }
  file.handle = reinterpret_cast<intptr_t>(h);
  file.id = FileIdOf(info);
  file.readOnly = FactOf((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
  file.held = Fact::No;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    file.kind = EntryKind::Directory;
    return true;
  }
  // A link to a file (a reparse point), or what Wine's open reached through a host link whatever
  // the flag said: the deletion would take the link, and its compared bytes were the target's.
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !IsEntryItself(h, dir, aside);
  file.kind = link ? EntryKind::Link : EntryKind::RegularFile;
  return true;
}

bool DeleteMovedFile(const ReachedDir&, MovedFile& file) {
  // The file looked at is the file deleted: the deletion is asked for on the handle it was looked
  // at by, and takes effect when the last handle to the file closes, as DeleteFileA's does.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.handle), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    return FailWith(LastSystemError());
  }
  return true;
}

void CloseMovedFile(MovedFile& file) {
  if (file.handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.handle = -1;
}

bool RemoveMovedDir(const ReachedDir& dir, const std::string& aside) {
  if (!RemoveDirectoryA((dir.path + aside).c_str())) return FailWith(LastSystemError());
  return true;
}

bool TwinStillThere(const std::string& path) {
  HANDLE h = OpenForAttributes(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
