#pragma once
// What each system's text output gives the console buffering both share (platform/textout.cpp).
#include <cstddef>

// The console shows what is written at once and must get every write as it comes: a terminal
// (POSIX) or a real console, a character device (Windows). Asked once, at the first write.
bool ConsoleShowsAtOnce();

// Writes all n bytes to standard output as they are; false, with the error noted, on failure.
bool WriteToStandardOutput(const char* bytes, size_t n);
