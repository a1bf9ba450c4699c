#include "platform/file.h"

#include <windows.h>

#include <string>

#include "platform/charset_win32.h"
#include "platform/file_backend.h"
#include "platform/file_win32.h"
#include "platform/names_win32.h"
#include "platform/path.h"
#include "platform/process.h"

FileId FileIdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileId id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  id.modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                     info.ftLastWriteTime.dwLowDateTime);
  return id;
}

bool CloseFileHandle(intptr_t& handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  handle = -1;
  if (!CloseHandle(h)) {
    NoteLastError();
    return false;
  }
  return true;
}

namespace {

HANDLE HandleOf(const InFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

bool SizeOf(HANDLE h, int64_t& size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(h, &n)) {
    NoteLastError();
    return false;
  }
  size = n.QuadPart;
  return true;
}

// A name the ANSI path rules would read as another: they drop a last name's trailing dots and
// blanks, so "x." opens "x". Such names exist only when made through other paths, and are not
// opened at all: a pair would be compared, and a file deleted, under a name that is not its own.
bool LastNameReadAsAnother(const std::string& path) {
  return ReadAsAnotherName(path.substr(FindLastCharacter(path, "\\/:") + 1));
}

bool OpenShared(const std::string& path, DWORD share, InFile& file) {
  if (LastNameReadAsAnother(path)) {
    SetLastError(ERROR_INVALID_NAME);
    NoteLastError();
    return false;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    NoteLastError();
    return false;
  }
  // Device names (NUL, CON, COM1) open in every directory; only files on a disk are compared.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    SetLastError(ERROR_INVALID_FUNCTION);
    NoteLastError();
    return false;
  }
  if (!GetFileInformationByHandle(h, &info)) {
    NoteLastError();
    CloseHandle(h);
    return false;
  }
  file.handle = reinterpret_cast<intptr_t>(h);
  file.position = 0;
  file.id = FileIdOf(info);
  file.changed = 0;  // not kept: the first tree's look before the move answers 0 too
  file.size = file.id.size;
  file.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  file.endSeen = false;
  return true;
}

}  // namespace

bool OpenFileForReading(const std::string& path, InFile& file) {
  // Sharing read and write but not delete: others go on using the file, and nobody (this program
  // included) can delete it while it is compared.
  return OpenShared(path, FILE_SHARE_READ | FILE_SHARE_WRITE, file);
}

bool OpenFileBarringWriters(const std::string& path, InFile& file) {
  return OpenShared(path, FILE_SHARE_READ, file);
}

bool StillTheFile(const std::string& path, const FileId& id, InFile& held) {
  return OpenFileBarringWriters(path, held) && held.id == id;
}

void ExpectSequentialRead(InFile&) {}

bool QueryFileSize(InFile& file, int64_t& size) {
  if (!SizeOf(HandleOf(file), size)) return false;
  file.size = size;
  return true;
}

bool ReadOnce(InFile& file, char* buffer, size_t ask, size_t& got) {
  DWORD read = 0;
  if (!ReadFile(HandleOf(file), buffer, static_cast<DWORD>(ask), &read, nullptr)) {
    NoteLastError();
    return false;
  }
  got = read;
  return true;
}

bool AskFileSize(InFile& file, int64_t& size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HandleOf(file), &info)) {
    NoteLastError();
    return false;
  }
  size = FileIdOf(info).size;
  return true;
}

bool CloseInFile(InFile& file) { return !IsOpen(file) || CloseFileHandle(file.handle); }

// Windows makes each of the pair's calls on its own, one after the other, in the order asked.

namespace {

std::string FailedClosePath;
bool CloseFailed = false;

}  // namespace

bool PairCallsGoTogether() { return false; }

bool FinishOpenAhead(OpenAhead& ahead) {
  if (ahead.waiting) {
    ahead.waiting = false;
    ahead.opened = OpenFileForReading(ahead.name, *ahead.file);
    ahead.error = ahead.opened ? 0 : static_cast<int>(GetLastError());
  }
  if (ahead.opened) return true;
  SetLastError(static_cast<DWORD>(ahead.error));
  NoteLastError();
  return false;
}

void ReadOnceEach(ReadAsk& first, ReadAsk& second) {
  first.ok = ReadOnce(*first.file, first.buffer, first.n, first.got);
  if (first.ok) second.ok = ReadOnce(*second.file, second.buffer, second.n, second.got);
}

void CloseInFileLater(InFile& file, const std::string& path) {
  if (CloseInFile(file)) return;
  // The close's error was noted when it failed, and ClosingFailed is asked right after.
  FailedClosePath = path;
  CloseFailed = true;
}

void SettleClosings() {}

bool ClosingFailed(std::string& path) {
  if (!CloseFailed) return false;
  CloseFailed = false;
  path.swap(FailedClosePath);
  return true;
}

std::wstring FinalWideNameOf(HANDLE h, DWORD form) {
  std::wstring name(1024, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), form);
  if (n >= name.size()) {
    name.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), form);
  }
  name.resize(n < name.size() ? n : 0);
  return name;
}

std::string FinalNameOf(HANDLE h) {
  // In the ANSI code page, as GetFinalPathNameByHandleA gives it.
  std::string name = NarrowText(FinalWideNameOf(h, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS), CP_ACP);
  if (name.rfind("\\\\?\\UNC\\", 0) == 0) {
    name = "\\\\" + name.substr(8);
  } else if (name.rfind("\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  return name;
}
