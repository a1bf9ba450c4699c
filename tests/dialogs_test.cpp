// The dialogs seen from outside, through dialog_probe: with pipes for the scripted runs, and inside
// a tmux pane, which gives the probe a real terminal to edit on and lets the test type on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

#include "oracle.h"

namespace {

// DIALOG_PROBE is a macro the build must define as a string. RunPiped hands it to execv, which
// does no PATH search, so it has to be a usable path.
const std::string kProbe = DIALOG_PROBE;

using Args = std::vector<std::string>;

// These three build the words the probe parses: three for a message or a notice, four for an
// input. EachDialogTakesOneLine steps through the joined list by the same sizes, so a change of
// shape must be made there and in the probe too.
Args Message(const std::string& caption, const std::string& text) {
  return {"message", caption, text};
}
Args Notice(const std::string& caption, const std::string& text) { return {"notice", caption, text}; }
Args Input(const std::string& caption, const std::string& prompt, const std::string& defaultText) {
  return {"input", caption, prompt, defaultText};
}
Args Join(std::initializer_list<Args> parts) {
  Args all;
  for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ---------------------------------------------------------------------------------------------
// Scripted runs through pipes

enum class ErrStream { Pipe, Closed, Broken };

// The defaults are what RunPiped returns when a pipe cannot be made. A child ended by a signal
// also gives finished false and status -1, so finished must be checked before status means
// anything.
struct Outcome {
  bool finished = false;
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] as a child with its three streams on pipes, then feeds input and drains both
// outputs in one poll loop. Doing all three together keeps the child from blocking on a full
// output pipe while the test waits for it to read. The loop ends when both outputs reach their end
// or after 30 seconds.
Outcome RunPiped(const Args& argv, const std::string& input, bool stdinClosed = false,
                 ErrStream errStream = ErrStream::Pipe) {
  // A child that stops reading must fail the test, not kill it.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // ignored dispositions survive exec; the probe must get the real one
    if (stdinClosed) {
      close(STDIN_FILENO);
    } else {
      dup2(in[0], STDIN_FILENO);
    }
    dup2(out[1], STDOUT_FILENO);
    if (errStream == ErrStream::Closed) {
      close(STDERR_FILENO);
    } else {
      dup2(err[1], STDERR_FILENO);
    }
    // The child must drop its extra copies once the standard streams are set: a copy of in[1] kept
    // open here would stop its own standard input from ever reaching the end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> raw;
    // execv takes pointers to non-const char but does not change the strings; argv keeps them
    // alive until the process image is replaced.
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Reached only when execv fails. 127 is the status a shell gives for a command it cannot find,
    // and _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  // The parent gives up the child's ends. If it kept out[1] or err[1], the reads below would never
  // see the end of output and the loop would run to its deadline.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // With no reader left, a write by the child to standard error fails with EPIPE or raises
  // SIGPIPE. The -1 takes the stream out of the loop below.
  if (errStream == ErrStream::Broken) {
    close(err[0]);
    err[0] = -1;
  }
  // A blocking write of more than the pipe can hold would stall this loop while the child's output
  // went unread; non-blocking, it writes what fits and the rest waits for the next POLLOUT.
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  Outcome outcome;
  size_t written = 0;
  int inFd = in[1];
  // Without input the pipe is closed at once, so the child meets the end of input rather than
  // waiting for a line.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out[0] >= 0 || err[0] >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The kill lets waitpid below return, and an end by signal leaves finished false, so a child
      // that hangs fails the test.
      kill(pid, SIGKILL);
      break;
    }
    // poll skips entries whose descriptor is negative, so streams already closed can stay in the
    // array. The 200 ms limit brings the loop back to its deadline check even when nothing
    // happens.
    pollfd fds[3] = {{inFd, POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (poll(fds, 3, 200) < 0 && errno != EINTR) break;
    if (inFd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Closed after the last byte, which gives the child its end of input, or on a real error
      // such as EPIPE when the child stopped before reading everything. EAGAIN and EINTR only mean
      // trying again.
      if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close(inFd);
        inFd = -1;
      }
    }
    for (int k : {1, 2}) {
      // POLLHUP counts as readable because bytes may still sit in the pipe after the child has
      // closed its end; reading goes on until read returns 0.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 1 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        (k == 1 ? out[0] : err[0]) = -1;
      }
    }
  }
  // After a break some ends are still open, and the input end may be open even after a normal
  // finish. It must be closed before waitpid, or a child still reading would wait for input while
  // the test waits for the child.
  for (int fd : {inFd, out[0], err[0]}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.finished = WIFEXITED(status);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

Args ProbeWith(const Args& dialogs) {
  Args argv{kProbe};
  argv.insert(argv.end(), dialogs.begin(), dialogs.end());
  return argv;
}

// One scripted run: input is the whole of standard input, expectedOut must match exactly, and
// expectedErr only has to occur somewhere. Left empty, expectedErr matches whatever was written.
struct PipeCase {
  const char* name;
  Args dialogs;
  std::string input;
  std::string expectedOut;
  int expectedStatus = 0;   // 5: the answers cannot be taken as given, and the run stops
  std::string expectedErr = "";  // a piece standard error must hold
};
// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter, which
// would otherwise be dumped as raw bytes. The other case types below do the same.
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }


class PipedDialogs : public testing::TestWithParam<PipeCase> {};

TEST_P(PipedDialogs, EachDialogTakesOneLine) {
  const PipeCase& c = GetParam();
  // In a UTF-8 locale, where the input limit counts characters of more than one byte.
  Args argv{"/usr/bin/env", "LC_ALL=C.UTF-8"};
  // env replaces itself with the probe after setting the locale, so the status collected is still
  // the probe's own.
  const Args probe = ProbeWith(c.dialogs);
  argv.insert(argv.end(), probe.begin(), probe.end());
  const Outcome outcome = RunPiped(argv, c.input);
  ASSERT_TRUE(outcome.finished) << outcome.err;
  EXPECT_EQ(outcome.status, c.expectedStatus) << outcome.err;
  EXPECT_NE(outcome.err.find(c.expectedErr), std::string::npos) << outcome.err;
  // Standard output holds the probe's results and nothing the dialogs wrote.
  EXPECT_EQ(outcome.out, c.expectedOut);
  // A refused answer ends the run before the later dialogs are shown, so their texts cannot be
  // asked for.
  if (c.expectedStatus != 0) return;
  // Captions, texts and prompts still show, on standard error, with no terminal controls.
  for (size_t i = 0; i < c.dialogs.size();) {
    const bool input = c.dialogs[i] == "input";
    // The word after the kind is the caption and the next one the text or prompt. An input's
    // default is not looked for.
    EXPECT_NE(outcome.err.find(c.dialogs[i + 1]), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(c.dialogs[i + 2]), std::string::npos) << outcome.err;
    i += input ? 4 : 3;
  }
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome.err;
}

// 300 characters, 45 past the 255 an answer may have.
const std::string kLong(300, 'L');
const std::string kStopped = ". A execucao foi interrompida.";
// Repeats a piece of several bytes, which the fill constructor of std::string cannot do: 255 times
// a two-byte character gives 510 bytes.
std::string Repeated(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

// The three kinds treat input differently: a message takes a line of whatever content and accepts
// the end of input, a notice needs an empty line, and an answer needs a finished line. In
// "a\rb\nlast" the carriage return inside the line is kept, while "last" has no line end and is
// refused. The limit counts characters, so 255 two-byte ones pass and 256 stop the run. Inputs
// holding a NUL give their length, as in 6 bytes for "/ne\0w\n", because a plain literal would end
// at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, PipedDialogs,
    testing::Values(
        PipeCase{"NoticeThenTwoAnswers",
                 Join({Message("Aviso", "Leia antes de seguir"), Input("Origem", "Pasta antiga:", "/a"),
                       Input("Destino", "Pasta nova:", "/b")}),
                 "\nOLD\nNEW\n", "[[closed]]\n[[OLD]]\n[[NEW]]\n"},
        PipeCase{"EndOfInputBeforeAnAnswerStops",
                 Join({Message("Aviso", "Primeiro"), Input("Origem", "Pasta antiga:", "/a"),
                       Input("Destino", "Pasta nova:", "/b"), Message("Fim", "Acabou")}),
                 "\nOLD\n", "[[closed]]\n[[OLD]]\n", 5,
                 "Resposta recusada (Destino): a entrada terminou antes da resposta" + kStopped},
        PipeCase{"NoInputAtAllStops",
                 Join({Input("Origem", "Pasta antiga:", "/a"), Message("Aviso", "Nada")}), "", "", 5,
                 "Resposta recusada (Origem): a entrada terminou antes da resposta"},
        PipeCase{"MessagesNeedNoLine",
                 Join({Input("Origem", "Pasta antiga:", "/a"), Message("Aviso", "Nada")}), "A\n",
                 "[[A]]\n[[closed]]\n"},
        PipeCase{"TheNoticeTakesAnEmptyLine",
                 Join({Notice("Aviso", "Leia"), Input("Origem", "Pasta antiga:", "/a")}), "\nA\n",
                 "[[closed]]\n[[A]]\n"},
        PipeCase{"TheNoticeRefusesALineThatIsNotEmpty",
                 Join({Notice("Aviso", "Leia"), Input("Origem", "Pasta antiga:", "/a"),
                       Input("Destino", "Pasta nova:", "/b")}),
                 "/old\n/new\n", "", 5, "Resposta recusada (Aviso): a linha do aviso nao esta vazia"},
        PipeCase{"TheNoticeRefusesTheEndOfInput", Join({Notice("Aviso", "Leia")}), "", "", 5,
                 "Resposta recusada (Aviso): a entrada terminou antes da resposta"},
        PipeCase{"EmptyLineIsEmptyAnswer",
                 Join({Input("Origem", "Pasta antiga:", "/a"), Input("Destino", "Pasta nova:", "/b")}),
                 "\n\n", "[[]]\n[[]]\n"},
        PipeCase{"CarriageReturnLineEnds",
                 Join({Message("Aviso", "Texto"), Input("Origem", "Pasta antiga:", "/a"),
                       Input("Destino", "Pasta nova:", "/b")}),
                 "ok\r\nA\r\n\r\n", "[[closed]]\n[[A]]\n[[]]\n"},
        PipeCase{"LastLineWithoutLineEndStops",
                 Join({Input("Origem", "Pasta antiga:", "/a"), Input("Destino", "Pasta nova:", "/b")}),
                 "a\rb\nlast", "[[a\rb]]\n", 5, "Resposta recusada (Destino): a entrada terminou"},
        PipeCase{"AnswerKeptAsWritten", Join({Input("Origem", "Pasta antiga:", "/a")}),
                 "  dois  espa\xC3\xA7os\t \n", "[[  dois  espa\xC3\xA7os\t ]]\n"},
        PipeCase{"LongerThanTheLimitStops", Join({Input("Origem", "Pasta antiga:", "/a")}), kLong + "\n", "",
                 5, "Resposta recusada (Origem): a resposta tem mais de 255 caracteres"},
        PipeCase{"TheLimitCountsCharacters", Join({Input("Origem", "Pasta antiga:", "/a")}),
                 Repeated("\xC3\xA9", 255) + "\n", "[[" + Repeated("\xC3\xA9", 255) + "]]\n"},
        PipeCase{"OneCharacterPastTheLimitStops", Join({Input("Origem", "Pasta antiga:", "/a")}),
                 Repeated("\xC3\xA9", 256) + "\n", "", 5, "mais de 255 caracteres"},
        PipeCase{"ANulByteInAnAnswerStops",
                 Join({Input("Origem", "Pasta antiga:", "/a"), Input("Destino", "Pasta nova:", "/b")}),
                 "/old\n" + std::string("/ne\0w\n", 6), "[[/old]]\n", 5,
                 "Resposta recusada (Destino): a resposta tem um byte nulo"},
        PipeCase{"ANulByteInTheNoticeLineStops", Join({Notice("Aviso", "Leia"), Input("Origem", "Pasta antiga:", "/a")}),
                 std::string("\0\n/a\n", 5), "", 5, "Resposta recusada (Aviso): a resposta tem um byte nulo"},
        PipeCase{"ALineTooLongIsRefusedBeforeItsEnd", Join({Input("Origem", "Pasta antiga:", "/a")}),
                 std::string(100000, 'L'), "", 5, "Resposta recusada (Origem): a resposta tem mais de 255 caracteres"}),
    [](const testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

// Input that never ends a line is refused at once, whatever it is: NUL bytes (/dev/zero) at the
// first byte, anything else once the line is longer than an answer can be.
TEST(PipedDialogsEndlessInput, IsRefusedInBoundedTimeAndMemory) {
  // The notice comes first so that each case stops at a different dialog: the zeros at the notice
  // itself, the endless line at the answer after an empty line has passed the notice.
  const Args dialogs = Join({Notice("Aviso", "Leia"), Input("Origem", "Pasta antiga:", "/a")});
  struct Case {
    const char* name;
    const char* shell;  // runs the probe, "$0", with its arguments, "$@"
    const char* expectedErr;
  };
  // Both commands hand back the probe's status: exec replaces the shell, and a pipeline's status
  // is that of its last command. When the probe stops reading, tr ends by SIGPIPE, which works
  // because RunPiped puts that signal back to its default before the exec.
  const std::vector<Case> cases = {
      {"zeros", "exec \"$0\" \"$@\" </dev/zero", "Resposta recusada (Aviso): a resposta tem um byte nulo"},
      {"one endless line", "{ printf '\\n'; tr '\\0' x </dev/zero; } | \"$0\" \"$@\"",
       "Resposta recusada (Origem): a resposta tem mais de 255 caracteres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args argv{"/bin/sh", "-c", c.shell, kProbe};
    argv.insert(argv.end(), dialogs.begin(), dialogs.end());
    // Standard input is closed here because each script supplies its own, from /dev/zero or from
    // the pipeline.
    const Outcome outcome = RunPiped(argv, "", true);
    // This is the time bound: a probe that kept reading would be running at RunPiped's deadline,
    // and the kill would leave finished false.
    ASSERT_TRUE(outcome.finished) << outcome.err;
    EXPECT_EQ(outcome.status, 5) << outcome.err;
    EXPECT_NE(outcome.err.find(c.expectedErr), std::string::npos) << outcome.err;
  }
}

TEST(PipedDialogsShareInput, NothingIsReadPastTheLine) {
  // What runs after the program must find the lines the dialogs did not answer.
  Args argv{"/bin/sh", "-c", "\"$0\" \"$@\"; cat", kProbe};
  // The message takes the empty line and the input takes "A". cat then shares the same pipe and
  // prints what is left, "B\nC"; a dialog that read ahead into a buffer would have swallowed part
  // of it.
  const Args dialogs = Join({Message("Aviso", "Texto"), Input("Origem", "Pasta antiga:", "/a")});
  argv.insert(argv.end(), dialogs.begin(), dialogs.end());
  const Outcome outcome = RunPiped(argv, "\nA\nB\nC");
  ASSERT_TRUE(outcome.finished) << outcome.err;
  EXPECT_EQ(outcome.out, "[[closed]]\n[[A]]\nB\nC");
}

// One run with a standard stream closed or without a reader. The dialogs are the same in each
// case, so only the input, the output and the status vary.
struct StreamCase {
  const char* name;
  bool stdinClosed;
  ErrStream err;
  std::string input;
  std::string expectedOut;
  int expectedStatus = 0;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }


class MissingStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(MissingStreams, DialogsStillAnswer) {
  const StreamCase& c = GetParam();
  // Input, message, input: from "X\n\nY\n" the first answer is X, the message takes the empty
  // line, and the last answer is Y.
  const Args dialogs = Join({Input("Origem", "Pasta antiga:", "/a"), Message("Aviso", "Texto"),
                             Input("Destino", "Pasta nova:", "/b")});
  const Outcome outcome = RunPiped(ProbeWith(dialogs), c.input, c.stdinClosed, c.err);
  // A probe killed by SIGPIPE while writing its dialog to a standard error nobody reads would show
  // up here, since an end by signal counts as not finished.
  ASSERT_TRUE(outcome.finished) << "the probe did not exit normally: " << outcome.err;
  EXPECT_EQ(outcome.status, c.expectedStatus);
  EXPECT_EQ(outcome.out, c.expectedOut);
}

// Losing standard error costs only the display, so the answers still arrive with status 0. Losing
// standard input leaves no answer to take, so the first dialog stops the run with 5 and no result
// is printed.
INSTANTIATE_TEST_SUITE_P(
    Streams, MissingStreams,
    testing::Values(
        // No standard input gives no answer: the run stops before the first.
        StreamCase{"StdinClosed", true, ErrStream::Pipe, "", "", 5},
        StreamCase{"StderrClosed", false, ErrStream::Closed, "X\n\nY\n", "[[X]]\n[[closed]]\n[[Y]]\n"},
        StreamCase{"StderrReaderGone", false, ErrStream::Broken, "X\n\nY\n",
                   "[[X]]\n[[closed]]\n[[Y]]\n"},
        StreamCase{"BothClosed", true, ErrStream::Closed, "", "", 5}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Runs on a terminal, inside tmux

const char* const kNoTmux =
    "tmux is needed by the terminal tests and was not found on PATH; install it (apt-get install "
    "tmux) and run the tests again";

using oracle::Quoted;

using oracle::RunShell;

bool TmuxInstalled() { return RunShell("tmux -V >/dev/null 2>&1").status == 0; }

// A file that does not exist yet reads as an empty string, which lets WaitForEnd poll for one the
// script has still to write.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks the condition every 20 ms for up to 10 seconds. The condition comes before the deadline,
// so one already true returns without a sleep.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Splits a captured screen into lines without their trailing spaces, so a test can compare a line
// exactly however the terminal padded it. Spaces that really ended a text are lost as well.
std::vector<std::string> ScreenLines(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Compares whole words because stty writes a setting that is off with a hyphen: a plain search for
// "echo" would also be satisfied by "-echo" or "echoe". The semicolon that stty puts after some
// values is dropped first.
bool HasToken(const std::string& sttyOutput, const std::string& token) {
  std::istringstream in(sttyOutput);
  std::string word;
  while (in >> word) {
    if (!word.empty() && word.back() == ';') word.pop_back();
    if (word == token) return true;
  }
  return false;
}

// One key press for tmux send-keys: a key name (Enter, BSpace, C-d), literal text, or raw bytes
// in hex (for UTF-8, which must not depend on how tmux reads its own arguments).
struct Press {
  enum Kind { Name, Literal, Hex, Pause } kind;
  std::string value;  // for Pause: milliseconds
};
Press Key(const std::string& name) { return {Press::Name, name}; }
Press Typed(const std::string& text) { return {Press::Literal, text}; }
Press Bytes(const std::string& hex) { return {Press::Hex, hex}; }
// A quiet spell between two presses, as a slow link makes inside one key's bytes.
Press Pause(int ms) { return {Press::Pause, std::to_string(ms)}; }

// A private tmux server with one pane running a shell script; the server goes with the object.
// Its socket lives in the caller's directory, which takes it away afterwards.
class TmuxPane {
 public:
  // The session starts detached at a fixed size, since the wrapping and scrolling tests depend on
  // the exact column count. Standard error is joined to the output so that StartError can say why
  // tmux refused.
  TmuxPane(const fs::path& socket, int columns, int rows, const std::string& script)
      : socket_(socket.string()) {
    const oracle::ShellRun started =
        RunShell(Tmux() + " -f /dev/null new-session -d -s probe -x " + std::to_string(columns) + " -y " +
              std::to_string(rows) + " /bin/sh -c " + Quoted(script) + " 2>&1");
    started_ = started.status == 0;
    startError_ = started.out;
  }
  ~TmuxPane() { RunShell(Tmux() + " kill-server >/dev/null 2>&1"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool Started() const { return started_; }
  const std::string& StartError() const { return startError_; }

  // With attributes, the screen carries the escape sequences that select them (reverse is ESC[7m).
  std::string Screen(bool attributes = false) const {
    const oracle::ShellRun captured =
        RunShell(Tmux() + " capture-pane -p" + (attributes ? " -e" : "") + " -t probe 2>/dev/null");
    // A failed capture, such as one made after the script ended and took the server with it, gives
    // an empty screen; a waiting condition then simply goes unmet until its time runs out.
    return captured.status == 0 ? captured.out : std::string();
  }

  // Each press is a tmux command of its own, run to its end before the next, which keeps the keys
  // in order. The result is not checked: a key that got lost shows up as a wrong answer later.
  void Send(const Press& press) const {
    if (press.kind == Press::Pause) {
      // The pause is slept here between two commands, so the bytes before it have already been
      // sent to the pane.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(press.value)));
      return;
    }
    std::string command = Tmux() + " send-keys -t probe ";
    if (press.kind == Press::Literal) {
      // With -l tmux types the text as it stands; without it, a word that is also a key name, such
      // as Enter, would be sent as that key.
      command += "-l " + Quoted(press.value);
    } else if (press.kind == Press::Hex) {
      // Left unquoted on purpose: the shell must split "c3 a9" into two arguments, because tmux
      // takes one hex value for each byte.
      command += "-H " + press.value;
    } else {
      command += Quoted(press.value);
    }
    RunShell(command + " >/dev/null 2>&1");
  }

 private:
  // A private socket keeps the user's own tmux out of it and makes -f /dev/null take effect.
  std::string Tmux() const {
    // Each tmux command is built from this prefix and so reaches the same server. Removing TMUX
    // lets the tests run from inside a tmux session. The locale set here is for tmux itself; the
    // probe gets its own from the script.
    return "env -u TMUX LC_ALL=C.UTF-8 TERM=xterm-256color tmux -S " + Quoted(socket_);
  }

  std::string socket_;
  bool started_ = false;
  std::string startError_;
};

// Makes a directory and owns it: the destructor removes it with everything in it, so a copy would
// remove it a second time.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dialogs_test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the buffer. If it fails, path_ stays empty
    // and the destructor has nothing to remove.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The probe on a terminal of its own. The script around it records the terminal settings before
// and after, the probe's exit status, and when it is all over.
class TerminalRun {
 public:
  // Script runs while pane_ is still being built. That is allowed because it uses only dir_, which
  // is declared first and therefore already constructed.
  TerminalRun(int columns, const std::string& locale, const Args& probeArgs)
      : pane_(dir_.Path() / "tmux.socket", columns, 30, Script(locale, probeArgs)) {}

  bool Started() const { return pane_.Started(); }
  void Send(const std::vector<Press>& presses) const {
    for (const Press& press : presses) pane_.Send(press);
  }
  std::string Screen(bool attributes = false) const { return pane_.Screen(attributes); }

  bool WaitForScreen(const std::function<bool(const std::string&)>& condition,
                     bool attributes = false) const {
    // The screen is captured anew on each try, so the condition sees the pane as it is then.
    return WaitUntil([&] { return condition(Screen(attributes)); });
  }
  bool WaitForText(const std::string& text) const {
    return WaitForScreen([&](const std::string& screen) { return screen.find(text) != std::string::npos; });
  }
  bool WaitForEnd() const {
    // done.txt is the last thing the script writes, so once it is complete the result, the status
    // and the later settings are too. Comparing the whole content keeps a file that exists but is
    // still empty from counting.
    return WaitUntil([&] { return ReadWhole(dir_.Path() / "done.txt") == "done\n"; });
  }

  std::string Result() const { return ReadWhole(dir_.Path() / "result.txt"); }
  std::string ExitStatus() const { return ReadWhole(dir_.Path() / "status.txt"); }
  std::string SttyBefore() const { return ReadWhole(dir_.Path() / "before.txt"); }
  std::string SttyAfter() const { return ReadWhole(dir_.Path() / "after.txt"); }
  pid_t ProbePid() const { return static_cast<pid_t>(std::atol(ReadWhole(dir_.Path() / "pid.txt").c_str())); }

  std::string Describe() const {
    return "\n--- screen ---\n" + Screen() + "--- result ---\n" + Result() + "--- start ---\n" +
           pane_.StartError();
  }

 private:
  // Builds the shell script the pane runs. After the cd its file names are relative, and the same
  // names are read back by the accessors above.
  std::string Script(const std::string& locale, const Args& probeArgs) const {
    std::string script = "cd ";
    script += Quoted(dir_.Path().string());
    // Job control gives the probe a process group of its own in the foreground, as an interactive
    // shell would: Ctrl-C and Ctrl-Z reach it and not the script, and its group is not orphaned,
    // where the terminal would drop Ctrl-Z. A shell also ends itself when its job dies of SIGINT
    // unless it catches SIGINT; caught, unlike ignored, the signal is back at its default in the
    // probe.
    script += " || exit 1; set -m; trap : INT; ulimit -c 0; stty -a > before.txt; LC_ALL=";
    // The assignment stands before the command word, so this locale holds for the probe alone and
    // not for the stty and echo around it.
    script += locale;
    script += ' ';
    script += Quoted(kProbe);
    script += " --pidfile pid.txt";
    for (const std::string& arg : probeArgs) {
      script += ' ';
      script += Quoted(arg);
    }
    // Only standard output goes to the file; the dialogs stay on the terminal. The status must be
    // saved straight after the probe, as the next command would replace it, and a probe ended by
    // signal n gives 128 + n.
    script += " > result.txt; echo $? > status.txt; stty -a > after.txt; echo done > done.txt";
    return script;
  }

  TempDir dir_;  // before the pane, which runs in it
  // Members are destroyed in reverse order, so the tmux server is stopped before the directory
  // holding its socket and files is removed.
  TmuxPane pane_;
};

class TerminalTest : public testing::Test {
 protected:
  // A missing tmux fails the test rather than skipping it. The assertion is fatal, so GoogleTest
  // does not go on to the test body.
  void SetUp() override { ASSERT_TRUE(TmuxInstalled()) << kNoTmux; }
};

// The same check again for parameterized suites, which need TestWithParam as their base and so
// cannot derive from TerminalTest.
template <typename Param>
class TerminalTestWithParam : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override { ASSERT_TRUE(TmuxInstalled()) << kNoTmux; }
};

// The settings were put back, and they are those of a line-editing terminal.
void ExpectTerminalRestored(const TerminalRun& run) {
  const std::string before = run.SttyBefore();
  const std::string after = run.SttyAfter();
  // Without this, two files that were never written would both read as empty and pass as equal.
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  // Equal settings alone could both be wrong, so the main line-editing ones must also be on: line
  // input, echo, signal keys, return read as newline, and flow control.
  for (const char* token : {"icanon", "echo", "isig", "icrnl", "ixon"}) {
    EXPECT_TRUE(HasToken(after, token)) << token << " missing in\n" << after;
  }
}

const char* const kPrompt = "Pasta de destino:";
const std::string kDefault = "/default/dir";

// One editing session on kDefault. The locale decides whether the editor steps by characters or by
// bytes, and the last key must close the dialog, or the run never ends.
struct EditCase {
  const char* name;
  const char* locale;
  std::vector<Press> keys;
  std::string expected;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }


class Editor : public TerminalTestWithParam<EditCase> {};

TEST_P(Editor, ReturnsTheEditedLine) {
  const EditCase& c = GetParam();
  TerminalRun run(120, c.locale, Input("Destino", kPrompt, kDefault));
  ASSERT_TRUE(run.Started()) << run.Describe();
  // The keys wait for the prompt; sent sooner, they could reach the terminal before the dialog was
  // there to take them.
  ASSERT_TRUE(run.WaitForText(kPrompt)) << run.Describe();
  run.Send(c.keys);
  ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
  EXPECT_EQ(run.Result(), "[[" + c.expected + "]]\n");
  EXPECT_EQ(run.ExitStatus(), "0\n");
  ExpectTerminalRestored(run);
}

// 45 characters more than an answer may hold, so the editor must drop the tail.
const std::string k300(300, 'a');

// The default starts selected: typing or deleting replaces it whole, while a cursor key keeps it,
// so Left then X gives "/default/diXr". At the limit, 300 typed characters leave 255, a backspace
// makes 254, and of "bc" only the b fits. An ESC followed 150 ms later by "[D" must still be Left,
// giving "abcXd"; taken as Escape it would return the default. In the C locale a backspace after
// 61 c3 a9 removes one byte and leaves "a\xC3", where UTF-8 would remove the whole character.
INSTANTIATE_TEST_SUITE_P(
    Keys, Editor,
    testing::Values(
        EditCase{"EnterKeepsDefault", "C.UTF-8", {Key("Enter")}, kDefault},
        EditCase{"LineFeedIsEnter", "C.UTF-8", {Typed("abc"), Key("C-j")}, "abc"},
        EditCase{"TypingReplacesSelection", "C.UTF-8", {Typed("abc"), Key("Enter")}, "abc"},
        EditCase{"BackspaceClearsSelection", "C.UTF-8", {Key("BSpace"), Key("Enter")}, ""},
        EditCase{"CtrlHClearsSelection", "C.UTF-8", {Key("C-h"), Key("Enter")}, ""},
        EditCase{"DeleteClearsSelection", "C.UTF-8", {Key("DC"), Key("Enter")}, ""},
        EditCase{"TypingAfterClearing", "C.UTF-8", {Key("BSpace"), Typed("xy"), Key("BSpace"), Key("Enter")}, "x"},
        EditCase{"EscapeAfterTypingGivesDefault", "C.UTF-8", {Typed("abc"), Key("Escape")}, kDefault},
        EditCase{"CtrlDDoesNothing", "C.UTF-8", {Typed("abc"), Key("C-d"), Key("Enter")}, "abc"},
        EditCase{"AltKeysDoNothing", "C.UTF-8", {Typed("abc"), Key("M-b"), Key("M-f"), Typed("d"), Key("Enter")},
                 "abcd"},
        EditCase{"ASequenceSplitByASlowLinkIsStillOneKey", "C.UTF-8",
                 {Typed("abcd"), Bytes("1b"), Pause(150), Typed("[D"), Typed("X"), Key("Enter")}, "abcXd"},
        EditCase{"AFunctionKeySplitByASlowLinkDoesNothing", "C.UTF-8",
                 {Typed("ab"), Bytes("1b 5b 31"), Pause(150), Typed("5~"), Typed("c"), Key("Enter")}, "abc"},
        EditCase{"TheLimitCountsCharacters", "C.UTF-8", {Bytes(Repeated("c3 a9 ", 300)), Key("Enter")},
                 Repeated("\xC3\xA9", 255)},
        EditCase{"BackspaceDeletesOneCharacter", "C.UTF-8", {Typed("abcd"), Key("BSpace"), Key("Enter")}, "abc"},
        EditCase{"LeftInsertsInTheMiddle", "C.UTF-8",
                 {Typed("abcd"), Key("Left"), Key("Left"), Typed("X"), Key("Enter")}, "abXcd"},
        EditCase{"HomeInsertsAtTheStart", "C.UTF-8", {Typed("abcd"), Key("Home"), Typed("X"), Key("Enter")}, "Xabcd"},
        EditCase{"DeleteAtTheCursor", "C.UTF-8", {Typed("abcd"), Key("Home"), Key("DC"), Key("Enter")}, "bcd"},
        EditCase{"RightAndEndMove", "C.UTF-8",
                 {Typed("abcd"), Key("Home"), Key("Right"), Typed("X"), Key("End"), Typed("Y"), Key("Enter")},
                 "aXbcdY"},
        EditCase{"LeftKeepsTheDefault", "C.UTF-8", {Key("Left"), Typed("X"), Key("Enter")}, "/default/diXr"},
        EditCase{"HomeKeepsTheDefault", "C.UTF-8", {Key("Home"), Typed("X"), Key("Enter")}, "X" + kDefault},
        EditCase{"EndThenBackspace", "C.UTF-8", {Key("End"), Key("BSpace"), Key("Enter")}, "/default/di"},
        EditCase{"NothingToDeleteAtTheEdges", "C.UTF-8",
                 {Key("End"), Key("DC"), Key("Home"), Key("BSpace"), Key("Enter")}, kDefault},
        EditCase{"OtherKeysIgnored", "C.UTF-8",
                 {Typed("ab"), Key("C-a"), Key("Tab"), Key("C-z"), Key("Up"), Key("F5"), Typed("c"), Key("Enter")},
                 "abc"},
        EditCase{"TypingStopsAt255", "C.UTF-8", {Typed(k300), Key("Enter")}, std::string(255, 'a')},
        EditCase{"RoomFreedAtTheLimitIsUsable", "C.UTF-8",
                 {Typed(k300), Key("BSpace"), Typed("bc"), Key("Enter")}, std::string(254, 'a') + "b"},
        EditCase{"Utf8BackspaceTakesWholeCharacters", "C.UTF-8",
                 {Bytes("c3 a7 c3 a3 6f"), Key("BSpace"), Key("BSpace"), Key("Enter")}, "\xC3\xA7"},
        EditCase{"Utf8LeftAndDeleteTakeWholeCharacters", "C.UTF-8",
                 {Bytes("61 c3 a9 62"), Key("Left"), Key("Left"), Key("DC"), Key("Enter")}, "ab"},
        EditCase{"ByteCodesetStepsBytes", "C",
                 {Bytes("61 c3 a9"), Key("BSpace"), Key("Enter")}, "a\xC3"}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, LongTextScrollsOnOneLine) {
  // Two halves of different letters show which end of the text is in view.
  const std::string text = std::string(50, 'A') + std::string(50, 'B');
  TerminalRun run(40, "C.UTF-8", Input("Destino", kPrompt, text));
  ASSERT_TRUE(run.Started()) << run.Describe();

  // The editor is the one line below the prompt; the last column stays free.
  const auto editorLineIs = [](const std::string& expected) {
    return [expected](const std::string& screen) {
      const std::vector<std::string> lines = ScreenLines(screen);
      size_t prompt = 0;
      while (prompt < lines.size() && lines[prompt] != kPrompt) ++prompt;
      // A screen without the prompt, or without a line after it, is not drawn yet, so the wait
      // goes on.
      if (prompt + 1 >= lines.size() || lines[prompt + 1] != expected) return false;
      for (size_t i = prompt + 2; i < lines.size(); ++i) {
        // Text below the editor line would mean that the long text had wrapped instead of
        // scrolling.
        if (!lines[i].empty()) return false;
      }
      return true;
    };
  };
  // Of 40 columns 39 are usable. With the cursor after the last character one of them is the
  // cursor's, which leaves 38 for text; at the start the cursor stands on a letter, so Home shows
  // 39.
  ASSERT_TRUE(run.WaitForScreen(editorLineIs(std::string(38, 'B')))) << run.Describe();
  run.Send({Key("Home")});
  ASSERT_TRUE(run.WaitForScreen(editorLineIs(std::string(39, 'A')))) << run.Describe();
  // Home has already ended the selection, so the C is added to the text; typed first, it would
  // have replaced all 100 characters. The view moves by one and shows 37 B's and the C.
  run.Send({Key("End"), Typed("C")});
  ASSERT_TRUE(run.WaitForScreen(editorLineIs(std::string(37, 'B') + "C"))) << run.Describe();
  run.Send({Key("Enter")});
  ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
  EXPECT_EQ(run.Result(), "[[" + text + "C]]\n");
  ExpectTerminalRestored(run);
}

TEST_F(TerminalTest, SelectionShowsInReverseVideo) {
  TerminalRun run(120, "C.UTF-8", Input("Destino", kPrompt, kDefault));
  ASSERT_TRUE(run.Started()) << run.Describe();
  const auto editorLine = [](const std::string& screen) {
    const std::vector<std::string> lines = ScreenLines(screen);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] == kPrompt) return lines[i + 1];
    }
    // A value that equals neither expected line, so a screen without the prompt keeps the wait
    // going.
    return std::string("(no prompt)");
  };
  ASSERT_TRUE(run.WaitForScreen(
      [&](const std::string& screen) { return editorLine(screen) == "\x1b[7m" + kDefault; }, true))
      << run.Describe();
  // A cursor key ends the selection without touching the text: the line loses its reverse video,
  // and Enter then returns the default unchanged.
  run.Send({Key("Right")});
  ASSERT_TRUE(run.WaitForScreen([&](const std::string& screen) { return editorLine(screen) == kDefault; }, true))
      << run.Describe();
  run.Send({Key("Enter")});
  ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
  EXPECT_EQ(run.Result(), "[[" + kDefault + "]]\n");
}

TEST_F(TerminalTest, MessageWrapsToTheTerminalWidth) {
  const std::string text = "alfa beta gama delta epsilon zeta eta teta iota kapa " + std::string(70, 'x') +
                           " fim\n" + "\xC3\xA7\xC3\xA3o \xC3\xA7\xC3\xA3o \xC3\xA7\xC3\xA3o \xC3\xA7\xC3\xA3o "
                           "\xC3\xA7\xC3\xA3o \xC3\xA7\xC3\xA3o \xC3\xA7\xC3\xA3o \xC3\xA7\xC3\xA3o";
  const std::string cao = "\xC3\xA7\xC3\xA3o";
  // The width is 30. The first line has 28 columns and "zeta" would make it 33, so it moves down.
  // The run of 70 x's fits no line and is cut into 30, 30 and 10, after which " fim" still fits.
  // Seven words of three characters and their spaces take 27 columns, and an eighth would need 31;
  // counted in bytes, the line would have ended after five. The newline in the text starts a line
  // of its own.
  const std::vector<std::string> expected = {
      "alfa beta gama delta epsilon",
      "zeta eta teta iota kapa",
      std::string(30, 'x'),
      std::string(30, 'x'),
      std::string(10, 'x') + " fim",
      cao + " " + cao + " " + cao + " " + cao + " " + cao + " " + cao + " " + cao,
      cao,
      "[OK]"};
  TerminalRun run(30, "C.UTF-8", Message("Aviso", text));
  ASSERT_TRUE(run.Started()) << run.Describe();
  ASSERT_TRUE(run.WaitForText("[OK]")) << run.Describe();

  // One capture is enough here, because the button just waited for is the last of the expected
  // lines.
  const std::vector<std::string> lines = ScreenLines(run.Screen());
  size_t caption = 0;
  while (caption < lines.size() && lines[caption].find("Aviso") == std::string::npos) ++caption;
  // Guards the slice below: the screen must hold at least as many lines after the caption as are
  // expected, or the iterators would pass its end.
  ASSERT_LT(caption + expected.size(), lines.size()) << run.Describe();
  const std::vector<std::string> shown(lines.begin() + static_cast<long>(caption) + 1,
                                       lines.begin() + static_cast<long>(caption + 1 + expected.size()));
  EXPECT_EQ(shown, expected) << run.Describe();

  run.Send({Key("Enter")});
  ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
  EXPECT_EQ(run.Result(), "[[closed]]\n");
  ExpectTerminalRestored(run);
}

// The last key is the one that must close the message; those before it must do nothing.
struct MessageCase {
  const char* name;
  std::vector<Press> keys;
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }


class MessageKeys : public TerminalTestWithParam<MessageCase> {};

// Ignored keys must leave the message open: if one closed it, the keys after it would land in the
// input dialog that follows and change its answer.
TEST_P(MessageKeys, OnlyEnterOrEscapeClose) {
  TerminalRun run(120, "C.UTF-8",
                  Join({Message("Aviso", "Leia isto com calma"), Input("Destino", kPrompt, "/d")}));
  ASSERT_TRUE(run.Started()) << run.Describe();
  ASSERT_TRUE(run.WaitForText("Leia isto com calma")) << run.Describe();
  run.Send(GetParam().keys);
  // The next prompt proves that the message closed. Only then is the answer typed, and it replaces
  // the selected "/d".
  ASSERT_TRUE(run.WaitForText(kPrompt)) << run.Describe();
  run.Send({Typed("abc"), Key("Enter")});
  ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
  EXPECT_EQ(run.Result(), "[[closed]]\n[[abc]]\n");
  ExpectTerminalRestored(run);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MessageKeys,
    testing::Values(MessageCase{"Enter", {Typed("q"), Key("Left"), Key("BSpace"), Key("C-d"), Key("Enter")}},
                    MessageCase{"Escape", {Typed("q"), Key("DC"), Key("Home"), Key("Escape")}}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// One way to end the probe inside a dialog: a signal sent to its process, or a key typed on its
// terminal when key is set. expectedExit is the shell's form, 128 plus the signal number.
struct SignalCase {
  const char* name;
  Args dialog;
  std::string waitFor;
  int signal;       // sent with kill(), or 0
  const char* key;  // typed instead, or nullptr
  int expectedExit;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }


class KilledInDialog : public TerminalTestWithParam<SignalCase> {};

TEST_P(KilledInDialog, TerminalIsRestored) {
  const SignalCase& c = GetParam();
  TerminalRun run(120, "C.UTF-8", c.dialog);
  ASSERT_TRUE(run.Started()) << run.Describe();
  ASSERT_TRUE(run.WaitForText(c.waitFor)) << run.Describe();
  // Typed first so that the signal arrives in a dialog already in use, not one just drawn.
  run.Send({Typed("abc")});
  if (c.key != nullptr) {
    run.Send({Key(c.key)});
  } else {
    const pid_t pid = run.ProbePid();
    // A pid file that is missing or unreadable gives 0, and kill with 0 would signal the test's
    // own process group. The probe writes the file before its first dialog, so it is there once
    // the text shows.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal), 0);
  }
  ASSERT_TRUE(run.WaitForEnd()) << run.Describe();
  // The signal still ends the probe the way it would have without the dialog.
  EXPECT_EQ(run.ExitStatus(), std::to_string(c.expectedExit) + "\n");
  // The probe prints a result only after a dialog returns, so an empty file shows that the signal
  // ended it inside the dialog and that "abc" was not taken as an answer.
  EXPECT_EQ(run.Result(), "");
  ExpectTerminalRestored(run);
}

// Ctrl-C goes through the terminal, while the others are sent straight to the probe's process. One
// case uses a message, because the terminal must be put back whichever kind of dialog is open.
INSTANTIATE_TEST_SUITE_P(
    Signals, KilledInDialog,
    testing::Values(
        SignalCase{"Sigterm", Input("Destino", kPrompt, kDefault), kPrompt, SIGTERM, nullptr, 128 + SIGTERM},
        SignalCase{"Sigint", Input("Destino", kPrompt, kDefault), kPrompt, SIGINT, nullptr, 128 + SIGINT},
        SignalCase{"Sighup", Input("Destino", kPrompt, kDefault), kPrompt, SIGHUP, nullptr, 128 + SIGHUP},
        SignalCase{"Sigquit", Input("Destino", kPrompt, kDefault), kPrompt, SIGQUIT, nullptr, 128 + SIGQUIT},
        SignalCase{"CtrlC", Input("Destino", kPrompt, kDefault), kPrompt, 0, "C-c", 128 + SIGINT},
        SignalCase{"SigtermInMessage", Message("Aviso", "Leia isto com calma"), "Leia isto com calma", SIGTERM,
                   nullptr, 128 + SIGTERM}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
