#pragma once
// Writing report lines, the audible alert, and the end of the run on a failed input or output.
#include <string>

// The line end of every line the program writes.
extern const char LineEnd[];

// Writes line and a line end to the log, then to the console. A failure of either is fatal.
void WriteBoth(const std::string& line);

// Writes line and a line end to the log only. A failure is fatal.
void WriteLogLine(const std::string& line);

// Writes text as it is to the console only. A failure is fatal.
void WriteConsoleText(const std::string& text);

// Hands held-back console output over; a failure is fatal. Called before every deletion, so that
// a console that fails is found before anything more is deleted.
void FlushConsoleChecked();

// The audible alert: 333 requests for the default beep, one after the other.
void Alert();

// The run cannot go on: reports what failed (what, then the system's description of the error)
// on the console, or on standard error when the console itself failed or fails now, closes the
// log and ends the process with code 1.
[[noreturn]] void FatalIoError(const std::string& what, bool consoleFailed = false);

// Ends the process with code once the console has everything; a console that fails then makes the
// exit a fatal one.
[[noreturn]] void EndRun(int code);
