#include "platform/textout.h"

#include <windows.h>

#include <string>

#include "platform/textout_backend.h"
#include "platform/file_win32.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

HANDLE HandleOf(const OutFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// WriteFile with the bytes as they are: no text-mode translation, so CR LF stays CR LF.
// written counts the bytes that went out, also when a later write fails.
bool WriteAll(HANDLE h, const char* bytes, size_t n, size_t& written) {
  written = 0;
  while (written < n) {
    const size_t left = n - written;
    const DWORD ask = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(h, bytes + written, ask, &wrote, nullptr)) {
      NoteLastError();
      return false;
    }
    if (wrote == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      NoteLastError();
      return false;
    }
    written += wrote;
  }
  return true;
}

bool WriteAll(HANDLE h, const char* bytes, size_t n) {
  size_t written = 0;
  return WriteAll(h, bytes, n, written);
}

HANDLE StandardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

namespace {

// h is open on the entry the path name names: its final name is that of name's directory, joined
// with name's last part, letter case aside.
bool IsFoundAt(HANDLE h, const std::string& name) {
  std::string full(MAX_PATH, '\0');
  char* last = nullptr;
  DWORD n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), &last);
  if (n >= full.size()) {
    full.assign(n + 1, '\0');
    n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), &last);
  }
  if (n == 0 || n >= full.size() || last == nullptr) return false;
  const std::string dirPath = full.substr(0, static_cast<size_t>(last - full.data()));
  const std::string lastPart(last, full.data() + n);
  HANDLE dir = CreateFileA(dirPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  const std::string dirFinal = FinalNameOf(dir);
  CloseHandle(dir);
  const std::string final = FinalNameOf(h);
  return !dirFinal.empty() && !final.empty() && SamePathText(final, JoinPath(dirFinal, lastPart));
}

// The log is a file of the start directory's own and nothing else: a file on a disk with one name,
// no reparse point, not read-only, and found by the system under the name asked for in the
// directory asked for. A link (Wine shows a host's link to a file as a plain file, so only its
// final name tells), a second name (a hard link) or a device could lead the log's writes into any
// file, one of the second tree included, or nowhere; a read-only file is one the user keeps.
// empty tells whether it holds nothing yet (a file just made), which needs no cutting.
bool IsOwnPlainFile(HANDLE h, const std::string& name, bool& empty) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  const DWORD refused =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
  empty = info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
  if ((info.dwFileAttributes & refused) != 0 || info.nNumberOfLinks != 1) return false;
  return IsFoundAt(h, name);
}

}  // namespace

bool CreateTextFile(const std::string& name, OutFile& file) {
  // Others may read the log while it is written, but neither write nor delete it. The file is
  // opened as it is, a reparse point not followed and nothing cut, and emptied only once it is
  // found to be a file of its own: nothing a name leads elsewhere is ever cut. A missing file is
  // made only where no entry holds the name: a link that leads nowhere is an entry, and Wine
  // would make the file it names, wherever that is.
  const auto open = [&](DWORD disposition) {
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE h = open(OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) h = open(CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) {
    NoteLastError();
    return false;
  }
  bool empty = false;
  const bool own = IsOwnPlainFile(h, name, empty);
  if (!own) SetLastError(ERROR_ACCESS_DENIED);
  if (!own || (!empty && !SetEndOfFile(h))) {
    NoteLastError();
    CloseHandle(h);
    return false;
  }
  file.handle = reinterpret_cast<intptr_t>(h);
  file.length = 0;
  return true;
}

bool WriteAllToFile(intptr_t handle, const char* bytes, size_t n, size_t& written) {
  return WriteAll(reinterpret_cast<HANDLE>(handle), bytes, n, written);
}

bool TruncateOutFile(OutFile& file, int64_t length) {
  LARGE_INTEGER to;
  to.QuadPart = length;
  if (!SetFilePointerEx(HandleOf(file), to, nullptr, FILE_BEGIN) || !SetEndOfFile(HandleOf(file))) {
    NoteLastError();
    return false;
  }
  file.length = length;
  return true;
}

bool CloseOutFile(OutFile& file) { return file.handle == -1 || CloseFileHandle(file.handle); }

bool ConsoleShowsAtOnce() { return GetFileType(StandardOutput()) == FILE_TYPE_CHAR; }

bool WriteToStandardOutput(const char* bytes, size_t n) { return WriteAll(StandardOutput(), bytes, n); }

void WriteToErrorStream(const std::string& text) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  const char* p = text.data();
  size_t n = text.size();
  while (n > 0) {
    DWORD written = 0;
    const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!WriteFile(h, p, ask, &written, nullptr) || written == 0) return;
    p += written;
    n -= written;
  }
}
