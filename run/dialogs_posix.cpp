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
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <cstring>
#include <vector>

#include "platform/charset.h"
#include "platform/process.h"
#include "platform/signals_posix.h"

namespace {

constexpr size_t kMaxInputCharacters = 255;
constexpr int kFallbackWidth = 80;
// A lone Esc and the start of an escape sequence send the same byte. The rest of a sequence comes
// at once from a local terminal, but a slow link can split it anywhere, so Esc counts only after a
// quiet spell longer than such a link's pauses; the bytes of a sequence are waited for as long.
constexpr int kEscapeWaitMs = 500;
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

enum class Got { Byte, Timeout, End, Failed };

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

// ---------------------------------------------------------------------------------------------
// Characters and columns

// Bytes of the character starting at i. Without a UTF-8 codeset every byte is a character; a
// malformed sequence counts byte by byte so that nothing is ever skipped over.
size_t UnitLength(std::string_view text, size_t i, bool utf8) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (!utf8 || lead < 0xC2 || lead > 0xF4) return 1;
  const size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + need > text.size()) return 1;
  for (size_t k = 1; k < need; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return need;
}

// Offsets where characters start, followed by text.size().
std::vector<size_t> UnitStarts(std::string_view text, bool utf8) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); i += UnitLength(text, i, utf8)) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

size_t Characters(std::string_view text, bool utf8) { return UnitStarts(text, utf8).size() - 1; }

int UnitColumns(std::string_view unit, bool utf8) {
  if (!utf8 || unit.size() == 1) return 1;
  const auto lead = static_cast<unsigned char>(unit[0]);
  char32_t code = unit.size() == 2 ? (lead & 0x1F) : unit.size() == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t k = 1; k < unit.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(unit[k]) & 0x3F);
  }
  const int columns = wcwidth(static_cast<wchar_t>(code));
  return columns < 0 ? 1 : columns;
}

int Columns(std::string_view text, bool utf8) {
  int total = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t length = UnitLength(text, i, utf8);
    total += UnitColumns(text.substr(i, length), utf8);
    i += length;
  }
  return total;
}

// Greedy word wrap, paragraph by paragraph. Spaces inside a line are kept as written; the ones
// where a line breaks are dropped. A word wider than the line is cut wherever the line is full.
std::vector<std::string> WrapText(std::string_view text, int width, bool utf8) {
  std::vector<std::string> lines;
  size_t paragraphStart = 0;
  for (;;) {
    const size_t newline = text.find('\n', paragraphStart);
    std::string_view paragraph = text.substr(
        paragraphStart, newline == std::string_view::npos ? std::string_view::npos
                                                          : newline - paragraphStart);
    std::string line;
    int lineColumns = 0;
    size_t i = 0;
    while (i < paragraph.size()) {
      const size_t gapStart = i;
      while (i < paragraph.size() && paragraph[i] == ' ') ++i;
      const std::string_view gap = paragraph.substr(gapStart, i - gapStart);
      const size_t wordStart = i;
      while (i < paragraph.size() && paragraph[i] != ' ') ++i;
      const std::string_view word = paragraph.substr(wordStart, i - wordStart);
      if (word.empty()) break;  // trailing spaces
      const int gapColumns = static_cast<int>(gap.size());
      const int wordColumns = Columns(word, utf8);
      if (lineColumns + gapColumns + wordColumns <= width) {
        line.append(gap);
        line.append(word);
        lineColumns += gapColumns + wordColumns;
        continue;
      }
      if (!line.empty()) {
        lines.push_back(line);
        line.clear();
        lineColumns = 0;
      }
      if (wordColumns <= width) {
        line.assign(word);
        lineColumns = wordColumns;
        continue;
      }
      for (size_t k = 0; k < word.size();) {
        const size_t length = UnitLength(word, k, utf8);
        const std::string_view unit = word.substr(k, length);
        const int unitColumns = UnitColumns(unit, utf8);
        if (lineColumns > 0 && lineColumns + unitColumns > width) {
          lines.push_back(line);
          line.clear();
          lineColumns = 0;
        }
        line.append(unit);
        lineColumns += unitColumns;
        k += length;
      }
    }
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    paragraphStart = newline + 1;
  }
  return lines;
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
// Keys

struct Key {
  enum Kind { Text, Enter, Escape, Backspace, Delete, Left, Right, Home, End, Closed, Other };
  Kind kind = Other;
  std::string bytes;  // for Text: one character
};

struct KeyState {
  bool utf8 = false;
  // A byte read ahead that belongs to the next key, or -1. Only the byte just taken is ever put
  // back, so one is all there can be.
  int pending = -1;
};

Got GetByte(KeyState& keys, unsigned char& byte, int timeoutMs) {
  if (keys.pending < 0) return ReadByte(byte, timeoutMs);
  byte = static_cast<unsigned char>(keys.pending);
  keys.pending = -1;
  return Got::Byte;
}

Key::Kind FinalKey(unsigned char final, int parameter) {
  switch (final) {
    case 'C':
      return Key::Right;
    case 'D':
      return Key::Left;
    case 'H':
      return Key::Home;
    case 'F':
      return Key::End;
    case '~':
      switch (parameter) {
        case 1:
        case 7:
          return Key::Home;
        case 4:
        case 8:
          return Key::End;
        case 3:
          return Key::Delete;
        default:
          return Key::Other;
      }
    default:
      return Key::Other;
  }
}

// ESC [ parameters intermediates final, e.g. ESC[D, ESC[3~, ESC[1;5C.
Key::Kind ControlSequence(KeyState& keys) {
  int firstParameter = 0;
  bool inFirst = true;
  for (;;) {
    unsigned char byte = 0;
    if (GetByte(keys, byte, kEscapeWaitMs) != Got::Byte) return Key::Other;
    if (byte >= 0x30 && byte <= 0x3F) {
      if (byte == ';') inFirst = false;
      if (inFirst && byte >= '0' && byte <= '9' && firstParameter < 1000) {
        firstParameter = firstParameter * 10 + (byte - '0');
      }
      continue;
    }
    if (byte >= 0x20 && byte <= 0x2F) continue;
    if (byte >= 0x40 && byte <= 0x7E) return FinalKey(byte, firstParameter);
    return Key::Other;
  }
}

// Only Esc alone, followed by quiet, cancels. ESC and a key that follows it are Alt with that key
// (or a sequence the editor does not know), which does nothing; an ESC that follows at once is
// kept, as the start of what comes next.
Key::Kind AfterEscape(KeyState& keys) {
  unsigned char byte = 0;
  const Got got = GetByte(keys, byte, kEscapeWaitMs);
  if (got == Got::Timeout) return Key::Escape;
  if (got != Got::Byte) return Key::Closed;
  if (byte == '[') return ControlSequence(keys);
  if (byte == 'O') {
    if (GetByte(keys, byte, kEscapeWaitMs) != Got::Byte) return Key::Other;
    return FinalKey(byte, 1);
  }
  if (byte == 0x1B) keys.pending = byte;
  return Key::Other;
}

Key NextKey(KeyState& keys) {
  unsigned char byte = 0;
  if (GetByte(keys, byte, -1) != Got::Byte) return {Key::Closed, {}};
  switch (byte) {
    case '\r':
    case '\n':
      return {Key::Enter, {}};
    case 0x7F:
    case 0x08:
      return {Key::Backspace, {}};
    case 0x1B:
      return {AfterEscape(keys), {}};
    default:
      break;
  }
  if (byte < 0x20) return {Key::Other, {}};
  std::string bytes(1, static_cast<char>(byte));
  if (keys.utf8 && byte >= 0xC2 && byte <= 0xF4) {
    const size_t need = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    while (bytes.size() < need) {
      unsigned char next = 0;
      if (GetByte(keys, next, kEscapeWaitMs) != Got::Byte) break;
      if ((next & 0xC0) != 0x80) {
        keys.pending = next;
        break;
      }
      bytes.push_back(static_cast<char>(next));
    }
  }
  return {Key::Text, bytes};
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

void Beep() {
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
    KeyState keys{CodesetIsUtf8()};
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
    KeyState keys{utf8};
    RenderLine(line);
    while (!answer) {
      const Key key = NextKey(keys);
      switch (key.kind) {
        case Key::Text:
          if (!TypeText(line, key.bytes)) Beep();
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
