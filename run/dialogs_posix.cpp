#include "run/dialogs.h"

// The dialogs on a POSIX terminal. Everything a dialog shows goes to standard error and every key
// comes from standard input: standard output carries only the program's console lines, which may be
// redirected to a file that must not collect dialog noise.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <cstring>
#include <vector>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/signals_posix.h"
#include "run/line_editor.h"
#include "run/terminal_keys.h"
#include "run/terminal_text.h"

namespace {

constexpr int FallbackWidth = 80;
// The exit code of a run whose answers cannot be taken as given (README).
constexpr int AnswerRefusedExit = 5;

// ---------------------------------------------------------------------------------------------
// Standard streams

// A reader that went away must not take the program down with SIGPIPE in the middle of a run that
// is deleting files, so SIGPIPE is ignored while the dialog writes.
void WriteErr(std::string_view bytes) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool swapped = sigaction(SIGPIPE, &ignore, &previous) == 0;
  while (!bytes.empty()) {
    const ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // closed or broken: the dialog still has to return its answer
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (swapped) sigaction(SIGPIPE, &previous, nullptr);
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int TerminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return FallbackWidth;
}

// timeoutMs < 0 waits as long as it takes. Standard input may have been left non-blocking by
// whoever shares it, so EAGAIN waits for data instead of passing for the end of input.
Got ReadByte(unsigned char& byte, int timeoutMs) {
  bool mustPoll = timeoutMs >= 0;
  for (;;) {
    if (mustPoll) {
      pollfd entry{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&entry, 1, timeoutMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Got::Failed;
      }
      if (ready == 0) return Got::Timeout;
      if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return Got::Failed;
      }
    }
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return Got::Byte;
    if (n == 0) return Got::End;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      mustPoll = true;
      continue;
    }
    return Got::Failed;
  }
}

// One line of a non-terminal standard input. Bytes are read one at a time because later dialogs,
// and whatever runs after the program, own the lines that follow. A line is whole only with its
// line end: input that ends, or a read that fails, before it gives no line at all, so that a piece
// of an answer is never taken for the answer. Reading stops at a NUL byte, which no path can hold
// and which would cut the answer short, and once the line is longer than any answer can be, so
// that input that never ends a line is refused in bounded time and memory.
struct LineRead {
  Got got = Got::End;  // Byte: a whole line; End or Failed: none
  std::string line;
  int error = 0;
  bool nulByte = false;  // stopped at a NUL byte
  bool tooLong = false;  // stopped at more characters than an answer takes
};

// The most bytes a line of at most MaxInputCharacters characters can take: four a character in
// UTF-8, and a carriage return.
constexpr size_t MostLineBytes = 4 * MaxInputCharacters + 1;

LineRead ReadLine() {
  LineRead result;
  unsigned char byte = 0;
  for (;;) {
    const Got got = ReadByte(byte, -1);
    if (got != Got::Byte) {
      result.got = got;
      result.error = errno;
      return result;
    }
    if (byte == '\n') {
      if (!result.line.empty() && result.line.back() == '\r') result.line.pop_back();
      result.got = Got::Byte;
      return result;
    }
    result.nulByte = byte == 0;
    result.line.push_back(static_cast<char>(byte));
    // Short of MaxInputCharacters bytes no line can be too long; past them, counting tells.
    result.tooLong = result.line.size() > MostLineBytes ||
                     (result.line.size() > MaxInputCharacters + 1 &&
                      Characters(result.line, CodesetIsUtf8()) > MaxInputCharacters + 1);
    if (result.nulByte || result.tooLong) {
      result.got = Got::End;
      return result;
    }
  }
}

// Text for standard error: wrapped to the terminal when there is one, as given otherwise.
std::string Layout(std::string_view text) {
  if (!IsTerminal(STDERR_FILENO)) return std::string(text);
  std::string out;
  const std::vector<std::string> lines = WrapText(text, TerminalWidth(), CodesetIsUtf8());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string Heading(const std::string& caption) { return "=== " + caption + " ===\n"; }

// ---------------------------------------------------------------------------------------------
// Raw terminal mode
//
// A program killed while the terminal is raw leaves the user's shell without echo, so the saved
// settings are put back on every way out: the normal one, the signals that end the process by
// default, and exit() called from anywhere else.

struct termios SavedTermios;
volatile sig_atomic_t RawActive = 0;
volatile sig_atomic_t ErrIsTerminal = 0;
SignalsTaken DialogSignals;

void PutTerminalBack() {
  if (!RawActive) return;
  while (tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios) != 0 && errno == EINTR) {
  }
  RawActive = 0;
}

extern "C" void RestoreAndDie(int signal) {
  const int savedErrno = errno;
  if (RawActive) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios);
    RawActive = 0;
    // Leaves the shell prompt on a line of its own rather than after the edited text.
    if (ErrIsTerminal) {
      [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, "\n", 1);
    }
  }
  DieOfSignal(signal);
  errno = savedErrno;
}

extern "C" void RestoreAtExit() { PutTerminalBack(); }

// Puts back the settings and the signal actions EnterRawMode changed. Safe to call when it changed
// nothing, so every dialog ends through it whether or not the terminal went raw.
void LeaveRawMode() {
  PutTerminalBack();
  GiveBackEndingSignals(DialogSignals);
}

// False when standard input is no terminal that can be switched; nothing is changed then.
bool EnterRawMode() {
  struct termios saved {};
  if (!IsTerminal(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  SavedTermios = saved;
  ErrIsTerminal = IsTerminal(STDERR_FILENO) ? 1 : 0;
  static const bool hooked = atexit(RestoreAtExit) == 0;
  (void)hooked;
  // A signal the program does not otherwise handle still ends it, with the terminal put back;
  // one handled otherwise keeps its say, with the exit hook to fall back on.
  TakeOverEndingSignals(RestoreAndDie, DialogSignals);

  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // A stopped process would keep the terminal raw under the shell; Ctrl-Z is just ignored here.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  RawActive = 1;
  while (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    if (errno == EINTR) continue;
    RawActive = 0;
    LeaveRawMode();
    return false;
  }
  return true;
}

// The line editor's drawing, where standard error is a terminal to draw on.
void DrawLine(EditLine& line, bool show) {
  if (show) WriteErr(DrawnLine(line, TerminalWidth()));
}

// The editor's refusal of a key: the terminal's bell, on the dialog's own stream.
void RefusalBell() {
  if (IsTerminal(STDERR_FILENO)) WriteErr("\a");
}

// An answer that cannot be taken as given ends the run before anything is created or touched.
[[noreturn]] void RefuseAnswer(const std::string& caption, const std::string& reason) {
  LeaveRawMode();
  WriteErr("\n********** Resposta recusada (" + caption + "): " + reason + ". A execucao foi interrompida.\n");
  EndProcess(AnswerRefusedExit);
}

std::string TooLongReason() {
  return "a resposta tem mais de " + std::to_string(MaxInputCharacters) + " caracteres";
}

std::string EndReason(Got got, int error) {
  if (got == Got::Failed) return std::string("a leitura falhou: ") + strerror(error) + " (" + std::to_string(error) + ")";
  return "a entrada terminou antes da resposta";
}

// A line that is not a whole answer ends the run.
void RefuseUnlessWhole(const std::string& caption, const LineRead& read) {
  if (read.nulByte) RefuseAnswer(caption, "a resposta tem um byte nulo");
  if (read.tooLong) RefuseAnswer(caption, TooLongReason());
  if (read.got != Got::Byte) RefuseAnswer(caption, EndReason(read.got, read.error));
}

// The line that answers a dialog read from a non-terminal standard input.
std::string PipedAnswer(const std::string& caption) {
  const LineRead read = ReadLine();
  RefuseUnlessWhole(caption, read);
  if (Characters(read.line, CodesetIsUtf8()) > MaxInputCharacters) RefuseAnswer(caption, TooLongReason());
  return read.line;
}

}  // namespace

// Each dialog has one way out, through LeaveRawMode, so no return can leave the terminal raw.

namespace {

// A message with its OK; piped, the line that answers it, if any is left, is taken and returned.
LineRead ShowMessage(const std::string& caption, const std::string& text) {
  // Raw mode comes before the text, so that an Enter pressed as soon as it shows is not echoed.
  const bool interactive = EnterRawMode();
  WriteErr(Heading(caption) + Layout(text) + "\n[OK]");
  LineRead read;
  read.got = Got::Byte;
  if (interactive) {
    KeyState keys{ReadByte, CodesetIsUtf8()};
    for (Key::Kind kind = Key::Other; kind != Key::Enter && kind != Key::Escape && kind != Key::Closed;) {
      kind = NextKey(keys).kind;
    }
    WriteErr("\n");
  } else {
    WriteErr("\n");
    read = ReadLine();
  }
  LeaveRawMode();
  return read;
}

}  // namespace

void MessageDialog(const std::string& caption, const std::string& text) { ShowMessage(caption, text); }

void FatalReportDialog(const std::string&, const std::string&) {}

void NoticeDialog(const std::string& caption, const std::string& text) {
  const LineRead read = ShowMessage(caption, text);
  RefuseUnlessWhole(caption, read);
  // The notice's line is empty: a script that left it out would shift every answer by one.
  if (!read.line.empty()) RefuseAnswer(caption, "a linha do aviso nao esta vazia");
}

std::string InputDialog(const std::string& caption, const std::string& prompt,
                        const std::string& defaultText) {
  // Raw mode comes before the prompt: keys typed as soon as the prompt shows must not be echoed
  // or held back by the line discipline.
  const bool interactive = EnterRawMode();
  WriteErr(Heading(caption) + Layout(prompt) + "\n");
  std::optional<std::string> answer;
  if (!interactive) {
    answer = PipedAnswer(caption);
    WriteErr("> " + *answer + "\n");
  } else {
    const bool utf8 = CodesetIsUtf8();
    const bool show = IsTerminal(STDERR_FILENO);
    EditLine line = NewEditLine(defaultText, utf8);
    KeyState keys{ReadByte, utf8};
    DrawLine(line, show);
    while (!answer) {
      const Key key = NextKey(keys);
      if (key.kind == Key::Enter) {
        answer = line.text;
      } else if (key.kind == Key::Escape) {
        answer = defaultText;
      } else if (key.kind == Key::Closed) {
        RefuseAnswer(caption, "a entrada terminou antes da resposta");
      } else {
        if (!ApplyKey(line, key)) RefusalBell();
        DrawLine(line, show);
      }
    }
    // Shows the final answer, cursor at its end, nothing selected.
    line = EditLine{*answer, answer->size(), false, 0, utf8};
    DrawLine(line, show);
    WriteErr(show ? "\n" : *answer + "\n");
  }
  LeaveRawMode();
  return *answer;
}
