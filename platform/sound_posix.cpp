#include "platform/sound.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
int TerminalFd = -2;  // -2: not looked for yet; -1: there is no controlling terminal
}

void SoundBeep() {
  // The bell goes to the controlling terminal only: standard output carries the report lines.
  if (TerminalFd == -2) TerminalFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (TerminalFd < 0) return;
  ssize_t ignored = write(TerminalFd, "\a", 1);
  (void)ignored;
}
