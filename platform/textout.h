#pragma once
// Text output: the log file and the console. Bytes are written as they are given.
#include <cstddef>
#include <cstdint>
#include <string>

struct OutFile {
  intptr_t handle = -1;
  int64_t length = 0;  // bytes written so far
};

// Creates the file name in the current directory, or truncates it, for writing; others may read
// it meanwhile. The program holds it open until CloseOutFile. Fails, leaving an existing file as
// it was, when another run holds it (POSIX: an exclusive lock, taken before the truncation;
// Windows: the file is shared for reading only) or, on POSIX, when it is not a regular file.
bool CreateTextFile(const std::string& name, OutFile& file);

// Writes all n bytes; the bytes are with the system when it returns true. A write that fails
// part-way leaves length counting the bytes that reached the file.
bool WriteToFile(OutFile& file, const char* bytes, size_t n);

// Cuts the file back to its first length bytes and goes on writing from there; the run uses it
// to take back a line it wrote ahead of an action that then did not happen.
bool TruncateOutFile(OutFile& file, int64_t length);

// Closes the file; the handle is gone whatever the outcome.
bool CloseOutFile(OutFile& file);

// Writes to the console (standard output). On a terminal the bytes show at once; otherwise they
// may be held back until FlushConsole. A failure shows here or at a later flush.
bool WriteToConsole(const char* bytes, size_t n);

// Hands every byte held back to the console.
bool FlushConsole();

// The same as the process ends at an ending request: no more than a write, whose failure changes
// nothing now; safe outside a window, even in a signal handler.
void FlushConsoleAtEnd();

// Writes text to standard error, for reports that cannot go to the console; failures are ignored.
void WriteToErrorStream(const std::string& text);
