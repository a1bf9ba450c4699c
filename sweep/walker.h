#pragma once
// The walk of the param2 tree and the pairing of each of its files with its counterpart.
#include <string>

#include "platform/directory.h"

// Path, relative to the param2 root, of the subdirectory found last anywhere in the walk.
extern std::string LastSubdir;
// The param1-tree directory tried for removal after each entry of a listing.
extern std::string EmptyCandidate;

// Walks dir (absolute, or relative to the current directory) and everything below it, depth
// first in listing order, then makes returnDir the current directory again. Directories that
// cannot be entered or returned to are counted and reported; the walk goes on.
void WalkDirectory(const std::string& returnDir, std::string dir);

// Pairs the file name of the directory dir (the current directory, full path, listed by listing)
// with its counterpart and has the pair compared.
void HandleFile(const std::string& dir, const std::string& name, const Listing& listing);

// path without its first (length of Param2Root) characters: its part below the param2 root.
std::string BelowParam2Root(const std::string& path);

// The counterpart in the param1 tree of a path of the param2 tree.
std::string CounterpartOf(const std::string& walkedPath);
