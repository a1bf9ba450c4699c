// The fault shim's watch over the calls the program submits through io_uring. liburing's
// io_uring_submit_and_wait is the one door they go through, so the shim stands there: before the
// submission each prepared call runs the plan's rules as the C library's open, read or close would
// (a change of the file system right before it, or a failure), a call that must fail goes as a
// no-op, and once every call of the submission has ended, the failures' results are written in
// and the descriptors opened are remembered, before the program reads any of it.
#include <dlfcn.h>
#include <errno.h>
#include <liburing.h>

#include "fault_shim.h"

namespace {

struct Watched {
  uint64_t data = 0;
  bool open = false;
  bool failed = false;
  int error = 0;
  char absolute[shim::kPathRoom];
};

// A submission of the program holds a pair's calls and the closes before them: a few.
constexpr unsigned kMostWatched = 16;
Watched watched[kMostWatched];

// Runs the rules for one prepared call; false, with errno set, when it must fail.
bool AllowCall(const struct io_uring_sqe* sqe, Watched& w) {
  w.absolute[0] = '\0';
  switch (sqe->opcode) {
    case IORING_OP_OPENAT:
      w.open = true;
      return shim::AllowAt("open", sqe->fd, reinterpret_cast<const char*>(sqe->addr), w.absolute);
    case IORING_OP_READ:
      return shim::AllowFd("read", sqe->fd);
    case IORING_OP_CLOSE:
      if (!shim::AllowFd("close", sqe->fd)) return false;
      shim::Forget(sqe->fd);
      return true;
    default:
      return true;
  }
}

void MakeNop(struct io_uring_sqe* sqe) {
  const uint64_t data = sqe->user_data;
  const uint8_t flags = sqe->flags;
  io_uring_prep_nop(sqe);
  sqe->user_data = data;
  sqe->flags = flags;
}

}  // namespace

extern "C" int io_uring_submit_and_wait(struct io_uring* ring, unsigned waitNr) {
  using SubmitFn = int (*)(struct io_uring*, unsigned);
  static SubmitFn real = reinterpret_cast<SubmitFn>(dlsym(RTLD_NEXT, "io_uring_submit_and_wait"));
  shim::Setup();
  unsigned count = 0;
  // A call linked to one that failed is never made: the kernel ends it with -ECANCELED.
  bool cancelled = false;
  for (unsigned i = ring->sq.sqe_head; i != ring->sq.sqe_tail && count < kMostWatched; ++i) {
    struct io_uring_sqe* sqe = &ring->sq.sqes[i & ring->sq.ring_mask];
    Watched& w = watched[count++];
    w.data = sqe->user_data;
    w.open = false;
    shim::TraceTogether(count > 1);
    w.failed = cancelled || !AllowCall(sqe, w);
    w.error = cancelled ? ECANCELED : errno;
    cancelled = w.failed && (sqe->flags & IOSQE_IO_LINK) != 0;
    if (w.failed) MakeNop(sqe);
  }
  shim::TraceTogether(false);
  const int r = real(ring, waitNr);
  if (r < 0 || count == 0) return r;
  struct io_uring_cqe* cqe = nullptr;
  int waited;
  do {
    waited = io_uring_wait_cqe_nr(ring, &cqe, count);
  } while (waited == -EINTR);
  if (waited < 0) return r;
  unsigned head;
  io_uring_for_each_cqe(ring, head, cqe) {
    for (unsigned k = 0; k < count; ++k) {
      Watched& w = watched[k];
      if (w.data != cqe->user_data) continue;
      if (w.failed) {
        cqe->res = -w.error;
      } else if (w.open && cqe->res >= 0) {
        shim::Remember(cqe->res, w.absolute);
      }
    }
  }
  return r;
}
