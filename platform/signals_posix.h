#pragma once
// Back-end detail shared by the POSIX process service and the terminal dialogs: how a handler of
// an ending signal, once it has done its part, lets the signal end the process.

// Puts the signal's default action back, unblocks it and raises it: the process ends as the signal
// asks, and its status tells which.
void DieOfSignal(int signal);
