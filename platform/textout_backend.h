#pragma once
// What each system's text output gives the writing both share (platform/textout.cpp): the
// console's buffering and the log's written length.
#include <cstddef>
#include <cstdint>

// The console shows what is written at once and must get every write as it comes: a terminal
// (POSIX) or a real console, a character device (Windows). Asked once, at the first write.
bool ConsoleShowsAtOnce();

// Writes all n bytes to standard output as they are; false, with the error noted, on failure.
bool WriteToStandardOutput(const char* bytes, size_t n);

// Writes all n bytes, as they are, to the file held by handle (an OutFile's), at its position;
// false, with the error noted, on failure. written counts the bytes that reached the file, on
// failure too.
bool WriteAllToFile(intptr_t handle, const char* bytes, size_t n, size_t& written);
