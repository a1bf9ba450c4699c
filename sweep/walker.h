#pragma once
// The walk of the param2 tree and the pairing of each of its files with its counterpart.
#include <string>

// Walks dir (absolute, or relative to the current directory) and everything below it, depth
// first in listing order, then makes returnDir the current directory again. Directories that
// cannot be entered or returned to are counted and reported; the walk goes on.
//
// After each entry of a listing, the walk tries to remove one directory of the first tree: the
// counterpart of the subdirectory found last anywhere in the walk (the first root itself before
// any), made the candidate by each file entry that follows it. A directory entry never makes a
// candidate, so a first-tree directory whose twin holds only subdirectories is never removed.
void WalkDirectory(const std::string& returnDir, std::string dir);

// Builds in counterpart (whose buffer the walk keeps from file to file) the counterpart in the
// param1 tree of walkedPath, a path of the param2 tree: the first root followed by walkedPath's
// part below the second root.
void CounterpartOf(const std::string& walkedPath, std::string& counterpart);
