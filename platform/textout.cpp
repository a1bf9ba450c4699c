#include "platform/textout.h"

#include <string>

#include "platform/textout_backend.h"

namespace {

// Redirected console output is gathered into large writes; a terminal or a real console gets every
// write at once, so that a progress figure shows while the pair is still being read.
constexpr size_t kConsoleBufferSize = 64 * 1024;
char consoleBuffer[kConsoleBufferSize];
size_t consoleHeld = 0;
int consoleAtOnce = -1;

}  // namespace

bool WriteToConsole(const char* bytes, size_t n) {
  if (consoleAtOnce < 0) consoleAtOnce = ConsoleShowsAtOnce() ? 1 : 0;
  if (consoleAtOnce == 1) return WriteToStandardOutput(bytes, n);
  if (consoleHeld + n > kConsoleBufferSize) {
    if (!FlushConsole()) return false;
    if (n > kConsoleBufferSize) return WriteToStandardOutput(bytes, n);
  }
  std::char_traits<char>::copy(consoleBuffer + consoleHeld, bytes, n);
  consoleHeld += n;
  return true;
}

bool FlushConsole() {
  if (consoleHeld == 0) return true;
  const size_t n = consoleHeld;
  consoleHeld = 0;
  return WriteToStandardOutput(consoleBuffer, n);
}

bool WriteToFile(OutFile& file, const char* bytes, size_t n) {
  // Written through at once: a line that cannot be written is found at its own write, before
  // anything more is deleted, and what was written is with the system if the run dies.
  if (!WriteAllToFile(file.handle, bytes, n)) return false;
  file.length += static_cast<int64_t>(n);
  return true;
}
