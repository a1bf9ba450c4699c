#pragma once
// What each system's file service gives the reading both share (platform/file.cpp).
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

// One read of at most ask bytes (ask is at most 1 GiB) at the file's current position; got is the
// count read, 0 at the end. A read interrupted before it read anything is tried again. False, with
// the error noted, on failure.
bool ReadOnce(InFile& file, char* buffer, size_t ask, size_t& got);

// The file's present size, asked of the system. False, with the error noted, on failure.
bool AskFileSize(InFile& file, int64_t& size);

// One read of each of two files, as ReadOnce makes it (n, at most 1 GiB, is what each asks for),
// both in flight together where the system allows. A read that failed has ok false; the error
// noted is that of the first that failed.
void ReadOnceEach(ReadAsk& first, ReadAsk& second);
