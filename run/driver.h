#pragma once
// The run, from the usage notice to the exit code.
#include <string>

// Performs the one run of the program and ends the process with its exit code; never returns.
[[noreturn]] void RunTolvarin();

// The dialogs' caption for the program file name exeName: the name up to its first full stop,
// its first letter as it is and every later letter in lower case.
std::string ProgramTitle(const std::string& exeName);

// An answer naming a bare drive (its last character a colon) gets the separator of a root.
std::string ApplyDriveRule(const std::string& answer);
