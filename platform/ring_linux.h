#pragma once
// Back-end detail of the Linux file service: the calls on a pair's two files submitted to the
// kernel together, through io_uring, so that one system call carries them and the kernel may have
// them in flight at once (on worker threads of its own, where a call waits for a server or a FUSE
// daemon). The program keeps its one thread: it submits and waits for every call it submitted.
//
// Two back ends, chosen when the program is built: ring_linux_uring.cpp, over liburing, and
// ring_linux_none.cpp, for a build without liburing, whose ring is never ready.
#include <cstddef>
#include <cstdint>

// The ring can be used: io_uring is there, this process may use it, and it has every operation the
// file service submits (open, read at the file's position, close). Probed once, at the first call;
// where io_uring is missing, refused (a container's system-call filter, kernel.io_uring_disabled,
// a locked-memory limit) or lacks an operation, false for the whole run, and the callers make plain
// calls. Never an error of its own.
bool RingReady();

enum class RingOp { Open, Read, Close, Nop };  // Nop does nothing: the probe's call

struct RingCall {
  RingOp op = RingOp::Close;
  int fd = -1;                  // Open: the directory (AT_FDCWD: the current one); Read, Close: the file
  const char* name = nullptr;   // Open: the name in that directory, or a whole path
  int flags = 0;                // Open: as openat's
  char* buffer = nullptr;       // Read: at the file's position, which the read moves on
  size_t length = 0;
  // Handed to a kernel worker at once: the file system answers from a server or a daemon, so the
  // call waits, and waiting in the submission would keep the pair's other call from starting.
  bool parallel = false;
  // The next call of the batch starts only once this one has ended, and not at all when this one
  // failed (it then ends with -ECANCELED).
  bool thenNext = false;
  int64_t result = 0;           // on return: what the plain call returns, or -errno
};

// Submits the calls together and waits until every one has ended; each result as the plain call
// gives it (an open's descriptor, a read's count, a close's 0) or -errno. Only once RingReady is
// true; count is at most RingRoom. Should the submission itself be refused, every call that has
// not ended fails with that error and the ring is let go (RingReady is false from then on): no
// call is ever made twice, and what could not be opened or read is reported as such, never taken
// as opened or read.
void RingRun(RingCall* calls, size_t count);

constexpr size_t RingRoom = 8;
