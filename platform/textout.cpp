#include "platform/textout.h"

#include <string>

#include "platform/process.h"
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
  // A request to end the process that comes meanwhile finds the held bytes whole.
  BeginUninterruptible();
  std::char_traits<char>::copy(ConsoleBuffer + ConsoleHeld, bytes, n);
  ConsoleHeld += n;
  EndUninterruptible();
  return true;
}

bool FlushConsole() {
  if (ConsoleHeld == 0) return true;
  BeginUninterruptible();
  const size_t n = ConsoleHeld;
  ConsoleHeld = 0;
  const bool written = WriteToStandardOutput(ConsoleBuffer, n);
  EndUninterruptible();
  return written;
}

void FlushConsoleAtEnd() {
  if (ConsoleHeld == 0) return;
  const size_t n = ConsoleHeld;
  ConsoleHeld = 0;
  WriteToStandardOutput(ConsoleBuffer, n);
}

bool WriteToFile(OutFile& file, const char* bytes, size_t n) {
  // Written through at once: a line that cannot be written is found at its own write, before
  // anything more is deleted, and what was written is with the system if the run dies.
  size_t written = 0;
  const bool whole = WriteAllToFile(file.handle, bytes, n, written);
  file.length += static_cast<int64_t>(written);
  return whole;
}
