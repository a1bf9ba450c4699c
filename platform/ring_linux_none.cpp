#include "platform/ring_linux.h"

// Built without liburing: every call is a plain one.
bool RingReady() { return false; }

void RingRun(RingCall*, size_t) {}
