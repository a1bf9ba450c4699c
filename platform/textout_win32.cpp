#include "platform/textout.h"

#include <windows.h>

#include <string>

#include "platform/process.h"

namespace {

// Redirected console output is gathered into large writes; a real console gets every write at
// once, so that a progress figure shows while the pair is still being read.
constexpr size_t kConsoleBufferSize = 64 * 1024;
char consoleBuffer[kConsoleBufferSize];
size_t consoleHeld = 0;
int consoleIsCharDevice = -1;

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

bool WriteToFile(OutFile& file, const char* bytes, size_t n) {
  // Written through at once: a line that cannot be written is found at its own write, before
  // anything more is deleted, and what was written is with the system if the run dies.
  if (!WriteAll(HandleOf(file), bytes, n)) return false;
  file.length += static_cast<int64_t>(n);
  return true;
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

bool CloseOutFile(OutFile& file) {
  if (file.handle == -1) return true;
  HANDLE h = HandleOf(file);
  file.handle = -1;
  if (!CloseHandle(h)) {
    NoteLastError();
    return false;
  }
  return true;
}

bool WriteToConsole(const char* bytes, size_t n) {
  if (consoleIsCharDevice < 0) consoleIsCharDevice = GetFileType(StandardOutput()) == FILE_TYPE_CHAR;
  if (consoleIsCharDevice == 1) return WriteAll(StandardOutput(), bytes, n);
  if (consoleHeld + n > kConsoleBufferSize) {
    if (!FlushConsole()) return false;
    if (n > kConsoleBufferSize) return WriteAll(StandardOutput(), bytes, n);
  }
  std::char_traits<char>::copy(consoleBuffer + consoleHeld, bytes, n);
  consoleHeld += n;
  return true;
}

bool FlushConsole() {
  if (consoleHeld == 0) return true;
  const size_t n = consoleHeld;
  consoleHeld = 0;
  return WriteAll(StandardOutput(), consoleBuffer, n);
}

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
