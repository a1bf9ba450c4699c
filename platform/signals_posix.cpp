/*
 * Hands the signals that ask a process to end to one handler, and later restores the actions it
 * replaced. TakeOverEndingSignals fills the record GiveBackEndingSignals reads, so both need the
 * same one. DieOfSignal works without it.
 */
#include "platform/signals_posix.h"

namespace {

const int NamedEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// Gives take each ending signal in turn. The real-time signals' range is the C library's to say:
// it keeps the lowest ones for its threads.
template <typename Take>
void ForEachEndingSignal(Take take) {
  for (int signal : NamedEndingSignals) take(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) take(signal);
}

}  // namespace

void TakeOverEndingSignals(void (*handler)(int), SignalsTaken& taken) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The mask is complete before any handler is installed, so no ending signal interrupts another's
  // handler.
  ForEachEndingSignal([&](int signal) { sigaddset(&action.sa_mask, signal); });
  ForEachEndingSignal([&](int signal) {
    taken.taken[signal] = false;
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return;
    // sa_handler holds the action only when SA_SIGINFO is clear, so the flag is tested first.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    taken.previous[signal] = current;
    taken.taken[signal] = sigaction(signal, &action, nullptr) == 0;
  });
}

void GiveBackEndingSignals(SignalsTaken& taken) {
  ForEachEndingSignal([&](int signal) {
    if (taken.taken[signal]) sigaction(signal, &taken.previous[signal], nullptr);
    // With the mark cleared, a second call restores nothing.
    taken.taken[signal] = false;
  });
}

void DieOfSignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // A signal is blocked while its own handler runs; raised still blocked, it would only stay
  // pending and raise would return.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}
