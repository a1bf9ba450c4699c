#include "platform/textout.h"

#include <windows.h>

#include <string>

#include "platform/textout_backend.h"
#include "platform/file_win32.h"
#include "platform/process.h"

namespace {

HANDLE HandleOf(const OutFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// WriteFile with the bytes as they are: no text-mode translation, so CR LF stays CR LF.
bool WriteAll(HANDLE h, const char* bytes, size_t n) {
  while (n > 0) {
    const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(h, bytes, ask, &written, nullptr)) {
      NoteLastError();
      return false;
    }
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      NoteLastError();
      return false;
    }
    bytes += written;
    n -= written;
  }
  return true;
}

HANDLE StandardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

bool CreateTextFile(const std::string& name, OutFile& file) {
  // Others may read the log while it is written, but neither write nor delete it.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    NoteLastError();
    return false;
  }
  file.handle = reinterpret_cast<intptr_t>(h);
  file.length = 0;
  return true;
}

bool WriteAllToFile(intptr_t handle, const char* bytes, size_t n) {
  return WriteAll(reinterpret_cast<HANDLE>(handle), bytes, n);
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
