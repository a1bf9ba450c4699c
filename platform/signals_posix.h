#pragma once
// Back-end detail shared by the POSIX process service and the terminal dialogs: the signals that
// ask a process to end, taken over by a handler and given back, and how a handler that has done
// its part lets the signal end the process.
#include <signal.h>

// Every signal whose default action ends the process and that comes as a request from outside:
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, which a user or a session sends, and SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals, which
// another program or a limit may. A signal the process raises on itself for a fault of its own
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) is no request and is left alone;
// SIGPIPE and SIGXFSZ are ignored from the start, so that a write they would stop fails instead.

// The actions a take-over replaced, to be put back; by signal number.
struct SignalsTaken {
  struct sigaction previous[NSIG];
  bool taken[NSIG] = {};
};

// Points every ending signal still at its default action at handler, which runs with all of them
// blocked, system calls restarting after it. A signal ignored (nohup) or handled otherwise keeps
// its say. taken records what was replaced.
void TakeOverEndingSignals(void (*handler)(int), SignalsTaken& taken);

// Puts back what TakeOverEndingSignals replaced; nothing when it replaced nothing.
void GiveBackEndingSignals(SignalsTaken& taken);

// Puts the signal's default action back, unblocks it and raises it: the process ends as the signal
// asks, and its status tells which.
void DieOfSignal(int signal);
