#pragma once
// The process: start-up, its own file name, the description of the last failed operation, exit.
#include <cstdint>
#include <string>

// Prepares the process for a run: standard streams closed at start become the null device (so that
// the log never takes their place), regional settings from the user's environment, enough file
// descriptors for a walk as deep as the tree. Never fails.
void StartProcess();

// The full path of the program file this process runs; empty when the system cannot tell.
std::string ExecutablePath();

// The program file's name without its directories (for example "tolvarin" or "Tolvarin.exe").
std::string ExecutableName();

// Remembers the error of the operation that just failed; the platform services call it.
void NoteLastError();

// Text and code of the error noted last, for example "No space left on device (28)".
std::string ErrorDescription();

// From here until UnguardEndingSignals, the requests that end a process (POSIX: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT; Windows: Ctrl+C, Ctrl+Break, closing the console window, logging off, shutting
// down) end it at once, as they would anyway, unless they come inside a window opened by
// BeginUninterruptible: then they wait for EndUninterruptible, and end the process there, as they
// ask. A signal ignored when the program started stays ignored. beforeEnding, where given, runs
// right before such a request ends the process, outside any window: in a signal handler on POSIX,
// on the console's control thread on Windows, so it may only write to files already open.
void GuardEndingSignals(void (*beforeEnding)() = nullptr);
void UnguardEndingSignals();

// Opens and closes a window that ending requests wait across; windows nest, and the request waits
// for the outermost to close.
void BeginUninterruptible();
void EndUninterruptible();

// This process's number, as the system gives it (it names the entries a deletion moves aside).
unsigned long ProcessNumber();

// A process with the number runs on this machine now (one whose number was reused counts).
bool ProcessIsRunning(unsigned long number);

// When the process of the number started, in the system's own measure (POSIX: clock ticks since
// the machine started; Windows: milliseconds since 1601), so that two processes given the same
// number one after the other are told apart. False when there is no such process or the system
// cannot tell (POSIX without /proc).
bool ProcessStartOf(unsigned long number, uint64_t& start);

// This process's start, as ProcessStartOf gives it; 0 when the system cannot tell.
uint64_t ProcessStart();

// Ends the process with code, without flushing anything: the callers flush first.
[[noreturn]] void EndProcess(int code);
