#pragma once
// Writing report lines, the audible alert, and the end of the run on a failed input or output.
#include <string>

// The line end of every line the program writes.
extern const char LineEnd[];

// line as it is written: every control byte (below 0x20, and 0x7F) a name may bring is written as
// an escape, so that no name can end a line or make one of its own: CR as \r, LF as \n, tab as \t,
// the others as \x and two hexadecimal digits. Every other byte stays as it is.
std::string EscapedLine(const std::string& line);

// Writes line (escaped) and a line end to the log, then to the console. A failure of either is
// fatal; a log write that fails part-way is cut back to the log's last whole line first.
void WriteBoth(const std::string& line);

// Writes line (escaped) and a line end to the log only. A failure is fatal, as for WriteBoth.
void WriteLogLine(const std::string& line);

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

// The run cannot go on: reports what failed (what, then the system's description of the error)
// on the console, or on standard error when the console itself failed or fails now, closes the
// log and ends the process with code 1.
[[noreturn]] void FatalIoError(const std::string& what, bool consoleFailed = false);

// The same, with the description of the error taken before something else could replace it.
[[noreturn]] void FatalIoErrorDescribed(const std::string& what, const std::string& description,
                                        bool consoleFailed = false);

// Ends the process with code once the console has everything; a console that fails then makes the
// exit a fatal one.
[[noreturn]] void EndRun(int code);
