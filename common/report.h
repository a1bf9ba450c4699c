#pragma once
// Writing report lines, the audible alert, and the end of the run on a failed input or output.
#include <cstdint>
#include <string>

// The line end of every line the program writes.
extern const char LineEnd[];

// The log's file name; the log is made in the directory the program starts in.
extern const char LogName[];

// line as it is written: every control byte (below 0x20, and 0x7F) a name may bring is written as
// an escape, so that no name can end a line or make one of its own: CR as \r, LF as \n, tab as \t,
// the others as \x and two hexadecimal digits. Every other byte stays as it is.
std::string EscapedLine(const std::string& line);

// Lines go to the log in one of two ways. Those that announce nothing done (WriteBoth) wait in a
// buffer of up to 32 KiB and reach the log together, at the next of: a line written at once, a
// FlushLog, the end of the walk, a fatal report, or an ending request (WriteWaitingLinesAtEnd).
// Those that announce something done that cannot be undone (WriteLogLine, a line ahead) are
// written at once, after every line that waits. The console gets every line at once (held back
// only when it is redirected, up to FlushConsole). Every failure here is fatal.

// Writes line (escaped) and a line end to the log, where it may wait, then to the console.
void WriteBoth(const std::string& line);

// Writes the log lines that wait. A log write that fails part-way is cut back to the last whole
// line that reached the log, so that every whole line before it stays, before the fatal report.
void FlushLog();

// Writes line (escaped) and a line end to the log only, at once, after the lines that wait.
void WriteLogLine(const std::string& line);

// A line written to the log ahead of the action it announces, which may still be taken back.
struct LineAhead {
  std::string line;
  int64_t logLength = 0;  // the log's length before the line
};

// Writes line to the log at once, ahead of its action. The caller holds a window across which
// ending requests wait (BeginUninterruptible) from before the action begins until the line is kept
// or taken back: the log never names an action that did not happen, nor misses one that did.
LineAhead WriteLineAhead(const std::string& line);

// The action happened: the line goes to the console too (still inside the caller's window, so
// that an ending request finds it there as well).
void KeepLineAhead(const LineAhead& ahead);

// The action did not happen: the log is cut back to where it was before the line.
void TakeBackLineAhead(const LineAhead& ahead);

// The three above for one action: line ahead of it, then kept when action() succeeds or taken
// back when it fails; what action gave. Called inside the caller's window, as WriteLineAhead is.
template <typename Action>
bool DoWithLineAhead(const std::string& line, Action action) {
  const LineAhead ahead = WriteLineAhead(line);
  const bool done = action();
  if (done) {
    KeepLineAhead(ahead);
  } else {
    TakeBackLineAhead(ahead);
  }
  return done;
}

// Writes the log lines that wait, and the console's held-back output, as the process ends at an
// ending request: no more than a write each, and a cut back to the log's last whole line if the
// log's fails; safe outside a window, even in a signal handler.
void WriteWaitingLinesAtEnd();

// Writes line (escaped) and a line end to the console only. A failure is fatal.
void WriteConsoleLine(const std::string& line);

// Writes text as it is to the console only. A failure is fatal.
void WriteConsoleText(const std::string& text);

// Hands held-back console output over; a failure is fatal. Called before every deletion, so that
// a console that fails is found before anything more is deleted.
void FlushConsoleChecked();

// The audible alert: 333 requests for the default beep, one after the other.
void Alert();

// Where set, runs first when the run cannot go on (the driver puts back there an entry of the first
// tree set aside for a deletion that will not happen now).
extern void (*BeforeFatalEnd)();

// Where set, also shows every fatal report before the process ends (the Windows program shows it
// in a message dialog: started from Explorer, its console window closes with the process).
extern void (*ShowFatalReport)(const std::string& report);

// The run cannot go on: writes the log lines that wait, as far as the log takes them, reports what
// failed (what, then the system's description of the error) on the console, or on standard error
// when the console itself failed or fails now, closes the log and ends the process with code 1.
[[noreturn]] void FatalIoError(const std::string& what, bool consoleFailed = false);

// The same, with the description of the error taken before something else could replace it.
[[noreturn]] void FatalIoErrorDescribed(const std::string& what, const std::string& description,
                                        bool consoleFailed = false);

// Ends the process with code once the log and the console have everything; a failure then makes
// the exit a fatal one.
[[noreturn]] void EndRun(int code);
