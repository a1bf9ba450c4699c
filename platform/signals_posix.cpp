#include "platform/signals_posix.h"

namespace {

const int EndingSignals[EndingSignalCount] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

void TakeOverEndingSignals(void (*handler)(int), SignalsTaken& taken) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : EndingSignals) sigaddset(&action.sa_mask, signal);
  for (size_t i = 0; i < EndingSignalCount; ++i) {
    taken.taken[i] = false;
    struct sigaction current {};
    if (sigaction(EndingSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    taken.previous[i] = current;
    taken.taken[i] = sigaction(EndingSignals[i], &action, nullptr) == 0;
  }
}

void GiveBackEndingSignals(SignalsTaken& taken) {
  for (size_t i = 0; i < EndingSignalCount; ++i) {
    if (taken.taken[i]) sigaction(EndingSignals[i], &taken.previous[i], nullptr);
    taken.taken[i] = false;
  }
}

void DieOfSignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}
