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
#include "run/terminal_keys.h"
#include "run/terminal_text.h"

namespace {

constexpr size_t kMaxInputCharacters = 255;
constexpr int kFallbackWidth = 80;
// The exit code of a run whose answers cannot be taken as given (README).
constexpr int kAnswerRefusedExit = 5;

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
  return kFallbackWidth;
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
// of an answer is never taken for the answer.
struct LineRead {
  Got got = Got::End;  // Byte: a whole line; End or Failed: none
  std::string line;
  int error = 0;
};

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
    result.line.push_back(static_cast<char>(byte));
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

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kEndingSignalCount = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);

struct termios SavedTermios;
volatile sig_atomic_t RawActive = 0;
volatile sig_atomic_t ErrIsTerminal = 0;
struct sigaction PreviousActions[kEndingSignalCount];
bool Replaced[kEndingSignalCount];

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

// Only signals still at their default action are taken over: an ignored signal stays ignored
// (nohup), and a handler of the program's own keeps its say, with the exit hook to fall back on.
void InstallHandlers() {
  struct sigaction action {};
  action.sa_handler = RestoreAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (size_t i = 0; i < kEndingSignalCount; ++i) {
    Replaced[i] = false;
    struct sigaction current {};
    if (sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    PreviousActions[i] = current;
    Replaced[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

// Puts back the settings and the signal actions EnterRawMode changed. Safe to call when it changed
// nothing, so every dialog ends through it whether or not the terminal went raw.
void LeaveRawMode() {
  PutTerminalBack();
  for (size_t i = 0; i < kEndingSignalCount; ++i) {
    if (Replaced[i]) sigaction(kEndingSignals[i], &PreviousActions[i], nullptr);
    Replaced[i] = false;
  }
}

// False when standard input is no terminal that can be switched; nothing is changed then.
bool EnterRawMode() {
  struct termios saved {};
  if (!IsTerminal(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  SavedTermios = saved;
  ErrIsTerminal = IsTerminal(STDERR_FILENO) ? 1 : 0;
  static const bool hooked = atexit(RestoreAtExit) == 0;
  (void)hooked;
  InstallHandlers();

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

// ---------------------------------------------------------------------------------------------
// The one-line editor

struct EditLine {
  std::string text;
  size_t cursor = 0;  // byte offset, always at a character start
  bool selected = true;
  size_t firstShown = 0;  // byte offset of the first character on screen
  bool utf8 = false;
  bool show = false;  // false when standard error is no terminal to draw on
};

size_t PreviousStart(const EditLine& line) {
  const std::vector<size_t> starts = UnitStarts(line.text, line.utf8);
  const auto at = std::lower_bound(starts.begin(), starts.end(), line.cursor);
  return at == starts.begin() ? 0 : *(at - 1);
}

size_t NextStart(const EditLine& line) {
  if (line.cursor == line.text.size()) return line.cursor;
  return line.cursor + UnitLength(line.text, line.cursor, line.utf8);
}

// Backspace and Delete: a selection goes whole, otherwise the bytes from..to.
void Erase(EditLine& line, size_t from, size_t to) {
  if (line.selected) {
    line.text.clear();
    from = 0;
  } else {
    line.text.erase(from, to - from);
  }
  line.cursor = from;
  line.selected = false;
}

// False when the character did not fit; nothing changes then. The limit counts characters.
bool TypeText(EditLine& line, const std::string& character) {
  if ((line.selected ? 0 : Characters(line.text, line.utf8)) + 1 > kMaxInputCharacters) return false;
  Erase(line, line.cursor, line.cursor);  // only a selection goes
  line.text.insert(line.cursor, character);
  line.cursor += character.size();
  return true;
}

void MoveCursor(EditLine& line, size_t offset) {
  line.selected = false;
  line.cursor = offset;
}

// Redraws the line in place. It never uses the last column, so the terminal never wraps it, and
// it scrolls sideways to keep the cursor on screen.
void RenderLine(EditLine& line) {
  if (!line.show) return;
  const int width = TerminalWidth();
  const int room = width > 1 ? width - 1 : 1;
  const std::string_view text = line.text;
  const std::vector<size_t> starts = UnitStarts(text, line.utf8);
  const size_t units = starts.size() - 1;
  std::vector<int> columnAt(starts.size(), 0);  // columns before unit i
  for (size_t i = 0; i < units; ++i) {
    columnAt[i + 1] = columnAt[i] + UnitColumns(text.substr(starts[i], starts[i + 1] - starts[i]), line.utf8);
  }
  const auto indexOf = [&](size_t offset) {
    return static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin());
  };
  const size_t cursor = indexOf(line.cursor);
  size_t first = indexOf(line.firstShown);
  if (columnAt[units] <= room - 1) first = 0;
  if (cursor < first) first = cursor;
  while (first < cursor && columnAt[cursor] - columnAt[first] > room - 1) ++first;
  line.firstShown = starts[first];
  size_t last = first;
  while (last < units && columnAt[last + 1] - columnAt[first] <= room) ++last;

  std::string out = "\r";
  const bool highlight = line.selected && last > first;
  if (highlight) out += "\x1b[7m";
  out.append(text.substr(starts[first], starts[last] - starts[first]));
  if (highlight) out += "\x1b[0m";
  out += "\x1b[K\r";
  const int cursorColumn = columnAt[cursor] - columnAt[first];
  if (cursorColumn > 0) out += "\x1b[" + std::to_string(cursorColumn) + "C";
  WriteErr(out);
}

// The editor's refusal of a key: the terminal's bell, on the dialog's own stream.
void RefusalBell() {
  if (IsTerminal(STDERR_FILENO)) WriteErr("\a");
}

// An answer that cannot be taken as given ends the run before anything is created or touched.
[[noreturn]] void RefuseAnswer(const std::string& caption, const std::string& reason) {
  LeaveRawMode();
  WriteErr("\n********** Resposta recusada (" + caption + "): " + reason + ". A execucao foi interrompida.\n");
  ExitProcess(kAnswerRefusedExit);
}

std::string EndReason(Got got, int error) {
  if (got == Got::Failed) return std::string("a leitura falhou: ") + strerror(error) + " (" + std::to_string(error) + ")";
  return "a entrada terminou antes da resposta";
}

// The line that answers a dialog read from a non-terminal standard input.
std::string PipedAnswer(const std::string& caption) {
  const LineRead read = ReadLine();
  if (read.got != Got::Byte) RefuseAnswer(caption, EndReason(read.got, read.error));
  if (Characters(read.line, CodesetIsUtf8()) > kMaxInputCharacters) {
    RefuseAnswer(caption, "a resposta tem mais de " + std::to_string(kMaxInputCharacters) + " caracteres");
  }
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
  if (read.got != Got::Byte) RefuseAnswer(caption, EndReason(read.got, read.error));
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
    EditLine line{defaultText, defaultText.size(), true, 0, utf8, IsTerminal(STDERR_FILENO)};
    KeyState keys{ReadByte, utf8};
    RenderLine(line);
    while (!answer) {
      const Key key = NextKey(keys);
      switch (key.kind) {
        case Key::Text:
          if (!TypeText(line, key.bytes)) RefusalBell();
          break;
        case Key::Backspace:
          Erase(line, PreviousStart(line), line.cursor);
          break;
        case Key::Delete:
          Erase(line, line.cursor, NextStart(line));
          break;
        case Key::Left:
          MoveCursor(line, PreviousStart(line));
          break;
        case Key::Right:
          MoveCursor(line, NextStart(line));
          break;
        case Key::Home:
          MoveCursor(line, 0);
          break;
        case Key::End:
          MoveCursor(line, line.text.size());
          break;
        case Key::Enter:
          answer = line.text;
          break;
        case Key::Escape:
          answer = defaultText;
          break;
        case Key::Closed:
          RefuseAnswer(caption, "a entrada terminou antes da resposta");
        case Key::Other:
          break;
      }
      if (!answer) RenderLine(line);
    }
    // Shows the final answer, cursor at its end, nothing selected.
    line = {*answer, answer->size(), false, 0, utf8, line.show};
    RenderLine(line);
    WriteErr(line.show ? "\n" : *answer + "\n");
  }
  LeaveRawMode();
  return *answer;
}
