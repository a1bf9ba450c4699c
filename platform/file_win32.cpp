#include "platform/file.h"

#include <windows.h>

#include "platform/file_backend.h"
#include "platform/names_win32.h"
#include "platform/process.h"

namespace {

HANDLE HandleOf(const InFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileId id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                 info.nFileSizeLow);
  id.modified = static_cast<int64_t>(
      (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return id;
}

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
  return ReadAsAnotherName(path.substr(path.find_last_of("\\/:") + 1));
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
  file.id = IdOf(info);
  file.size = file.id.size;
  file.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  file.mayBeSecondTree = false;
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
  size = IdOf(info).size;
  return true;
}

bool CloseInFile(InFile& file) {
  if (file.handle == -1) return true;
  HANDLE h = HandleOf(file);
  file.handle = -1;
  if (!CloseHandle(h)) {
    NoteLastError();
    return false;
  }
  return true;
}

namespace {

// Opens the file for deletion (and nothing else) and makes RemoveFile's refusals on that handle.
// The open fails with a sharing violation while anyone holds the file open without sharing it for
// deletion: the walked file and the log by any of their names, whoever opened them.
HANDLE OpenDeletable(const std::string& path, const FileId& compared) {
  HANDLE h = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    NoteLastError();
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    NoteLastError();
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD refusedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;
  if ((info.dwFileAttributes & refusedAttributes) != 0 || !(IdOf(info) == compared)) {
    CloseHandle(h);
    SetLastError(ERROR_ACCESS_DENIED);
    NoteLastError();
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

bool RemoveFile(const std::string& path, const FileId& compared) {
  // The file checked is the file deleted: the deletion is asked for on the checking handle, and
  // takes effect when the last handle to the file closes, as DeleteFileA's does. The system
  // refuses a read-only file too; the test is ours so that the refusal never depends on it.
  HANDLE h = OpenDeletable(path, compared);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool marked = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  if (!marked) NoteLastError();
  CloseHandle(h);
  return marked;
}
