#include "platform/textout.h"

#include <string>

#include "platform/textout_backend.h"

namespace {

// Redirected console output is gathered into large writes; a terminal or a real console gets every
// write at once, so that a progress figure shows while the pair is still being read.
constexpr size_t ConsoleBufferSize = 64 * 1024;
char ConsoleBuffer[ConsoleBufferSize];
size_t ConsoleHeld = 0;
int ConsoleAtOnce = -1;

}  // namespace

bool WriteToConsole(const char* bytes, size_t n) {
  if (ConsoleAtOnce < 0) ConsoleAtOnce = ConsoleShowsAtOnce() ? 1 : 0;
  if (ConsoleAtOnce == 1) return WriteToStandardOutput(bytes, n);
  if (ConsoleHeld + n > ConsoleBufferSize) {
    if (!FlushConsole()) return false;
    if (n > ConsoleBufferSize) return WriteToStandardOutput(bytes, n);
  }
  std::char_traits<char>::copy(ConsoleBuffer + ConsoleHeld, bytes, n);
  ConsoleHeld += n;
  return true;
}

bool FlushConsole() {
  if (ConsoleHeld == 0) return true;
  const size_t n = ConsoleHeld;
  ConsoleHeld = 0;
  return WriteToStandardOutput(ConsoleBuffer, n);
}

bool WriteToFile(OutFile& file, const char* bytes, size_t n) {
  // Written through at once: a line that cannot be written is found at its own write, before
  // anything more is deleted, and what was written is with the system if the run dies.
  if (!WriteAllToFile(file.handle, bytes, n)) return false;
  file.length += static_cast<int64_t>(n);
  return true;
}
