#pragma once
// Writing report lines, the audible alert, and the end of the run on a failed input or output.
#include <string>

// The line end of every line the program writes.
extern const char LineEnd[];

// The log's file name; the log is made in the directory the program starts in.
extern const char LogName[];

// line as it is written: every control byte (below 0x20, and 0x7F) a name may bring is written as
// an escape, so that no name can end a line or make one of its own: CR as \r, LF as \n, tab as \t,
// the others as \x and two hexadecimal digits. Every other byte stays as it is.
std::string EscapedLine(const std::string& line);

// Writes line (escaped) and a line end to the log, then to the console. The log's copy may wait
// with others for the next FlushLog (or the next WriteLogLine or WriteBothNow, or the end of the
// process), and a failure there is fatal; a console failure is fatal.
void WriteBoth(const std::string& line);

// WriteBoth, with the log's copy (and every line waiting before it) written at once: for lines
// that announce something done that cannot be undone.
void WriteBothNow(const std::string& line);

// Writes the log lines that wait. A failure is fatal; a log write that fails part-way is cut back
// to the log's last whole line first.
void FlushLog();

// Writes line (escaped) and a line end to the log only, at once, after the lines that wait. A
// failure is fatal, as for FlushLog.
void WriteLogLine(const std::string& line);

// Writes the lines that wait as the process ends at an ending request: no more than a write, and a
// cut back to the last whole line if it fails; safe outside a window, even in a signal handler.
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
