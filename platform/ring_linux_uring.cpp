#include "platform/ring_linux.h"

#include <errno.h>
#include <liburing.h>

namespace {

struct io_uring Ring;
enum class State { Unprobed, Ready, Unusable };
State RingState = State::Unprobed;

bool HasEveryOperation() {
  struct io_uring_probe* probe = io_uring_get_probe_ring(&Ring);
  if (probe == nullptr) return false;
  const bool every = io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  io_uring_free_probe(probe);
  return every;
}

State Probe() {
  struct io_uring_params params = {};
  if (io_uring_queue_init_params(RingRoom, &Ring, &params) != 0) return State::Unusable;
  // A read at the file's own position (offset -1) keeps the plain reads and the ring's in step.
  if ((params.features & IORING_FEAT_RW_CUR_POS) == 0 || !HasEveryOperation()) {
    io_uring_queue_exit(&Ring);
    return State::Unusable;
  }
  return State::Ready;
}

void Prepare(struct io_uring_sqe* sqe, const RingCall& call) {
  switch (call.op) {
    case RingOp::Open: io_uring_prep_openat(sqe, call.fd, call.name, call.flags, 0); break;
    case RingOp::Read:
      io_uring_prep_read(sqe, call.fd, call.buffer, static_cast<unsigned>(call.length), static_cast<__u64>(-1));
      break;
    case RingOp::Close: io_uring_prep_close(sqe, call.fd); break;
    case RingOp::Nop: io_uring_prep_nop(sqe); break;
  }
  unsigned flags = 0;
  if (call.parallel) flags |= IOSQE_ASYNC;
  if (call.thenNext) flags |= IOSQE_IO_LINK;
  io_uring_sqe_set_flags(sqe, flags);
}

// Every call not ended yet fails with error, and the ring is let go: calls it still holds are
// never made again through another.
void GiveUp(RingCall* calls, const bool* ended, size_t count, int error) {
  for (size_t i = 0; i < count; ++i) {
    if (!ended[i]) calls[i].result = -error;
  }
  io_uring_queue_exit(&Ring);
  RingState = State::Unusable;
}

}  // namespace

bool RingReady() {
  if (RingState != State::Unprobed) return RingState == State::Ready;
  RingState = Probe();
  if (RingState == State::Ready) {
    // A ring that is made may still refuse a submission (a filter on io_uring_enter): one call
    // that nothing else can refuse tells, and a refusal lets the ring go (RingRun).
    RingCall nop;
    nop.op = RingOp::Nop;
    RingRun(&nop, 1);
    if (nop.result != 0 && RingState == State::Ready) {
      io_uring_queue_exit(&Ring);
      RingState = State::Unusable;
    }
  }
  return RingState == State::Ready;
}

void RingRun(RingCall* calls, size_t count) {
  bool ended[RingRoom] = {};
  for (size_t i = 0; i < count; ++i) {
    struct io_uring_sqe* sqe = io_uring_get_sqe(&Ring);
    // The ring has room for RingRoom calls, and every batch is waited for to its end.
    if (sqe == nullptr) return GiveUp(calls, ended, count, EBUSY);
    Prepare(sqe, calls[i]);
    io_uring_sqe_set_data64(sqe, i);
  }
  // A submission interrupted, or short of resources, leaves what it did not take in the ring: it
  // goes with the next try, and no call is prepared twice.
  for (int tries = 0;; ++tries) {
    const int r = io_uring_submit_and_wait(&Ring, static_cast<unsigned>(count));
    if (r >= 0 && io_uring_sq_ready(&Ring) == 0) break;
    const bool passing = r >= 0 || r == -EINTR || r == -EAGAIN;
    if (!passing || tries == 1000) return GiveUp(calls, ended, count, r < 0 ? -r : EAGAIN);
  }
  for (size_t done = 0; done < count;) {
    struct io_uring_cqe* cqe = nullptr;
    const int r = io_uring_wait_cqe(&Ring, &cqe);
    if (r == -EINTR) continue;
    if (r < 0) return GiveUp(calls, ended, count, -r);
    const uint64_t i = io_uring_cqe_get_data64(cqe);
    if (i < count && !ended[i]) {
      calls[i].result = cqe->res;
      ended[i] = true;
      ++done;
    }
    io_uring_cqe_seen(&Ring, cqe);
  }
}
