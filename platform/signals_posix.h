#pragma once
// Back-end detail shared by the POSIX process service and the terminal dialogs: the signals that
// ask a process to end, taken over by a handler and given back, and how a handler that has done
// its part lets the signal end the process.
#include <signal.h>

#include <cstddef>

// SIGINT, SIGTERM, SIGHUP and SIGQUIT: the requests to end that a user or a session sends.
constexpr size_t EndingSignalCount = 4;

// The actions a take-over replaced, to be put back.
struct SignalsTaken {
  struct sigaction previous[EndingSignalCount];
  bool taken[EndingSignalCount] = {};
};

// Points every ending signal still at its default action at handler, which runs with all four
// blocked, system calls restarting after it. A signal ignored (nohup) or handled otherwise keeps
// its say. taken records what was replaced.
void TakeOverEndingSignals(void (*handler)(int), SignalsTaken& taken);

// Puts back what TakeOverEndingSignals replaced; nothing when it replaced nothing.
void GiveBackEndingSignals(SignalsTaken& taken);

// Puts the signal's default action back, unblocks it and raises it: the process ends as the signal
// asks, and its status tells which.
void DieOfSignal(int signal);
