#pragma once
// What the fault shim's parts share (tests/fault_shim.cpp, and tests/fault_shim_ring.cpp, which
// watches the calls the program submits through io_uring).
#include <cstddef>

namespace shim {

constexpr size_t kPathRoom = 4096;

// Reads the plan, once.
void Setup();

// Runs the rules for a watched call, as the C library's calls run them: false, with errno set, when
// the call must fail. AllowAt gives, in absolute (kPathRoom bytes), the path the call reaches.
bool AllowAt(const char* op, int dirFd, const char* path, char* absolute);
bool AllowFd(const char* op, int fd);

// Takes note of the path a descriptor was opened for, and that it was closed.
void Remember(int fd, const char* absolute);
void Forget(int fd);

// The calls watched from here on went to the system together with the one watched before them.
void TraceTogether(bool with);

}  // namespace shim
