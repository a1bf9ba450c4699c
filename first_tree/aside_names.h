#pragma once
// The name an entry of the first tree waits under between its move aside and its deletion or
// removal, and the reading of such a name back (a later run brings back what a killed run left).
//
// The name is: a full stop, so the walk never visits it; "tolvarin" (or "tv", where the directory
// leaves too little room for the long form); the process number, so that no run takes another's
// and a later run can tell a leftover of a run no longer running; after a full stop, the attempt,
// when an earlier name was taken; a hyphen; and the entry's own name, cut where a character ends
// to the room the system gives a name.
#include <cstddef>
#include <string>

// The aside name of name for a directory that gives room bytes to a name; empty when not even the
// short form with the name's first character fits.
std::string AsideName(const std::string& name, size_t room, unsigned long process, int attempt);

// An aside name taken apart: the process that made it, its attempt, and the part of the entry's
// own name it holds.
struct AsideParts {
  unsigned long process = 0;
  int attempt = 0;
  std::string rest;
};

// Takes aside apart; false for any name that is not of the aside form (names in the first tree are
// anyone's to choose: numbers too long or too large are not of it either).
bool ParseAsideName(const std::string& aside, AsideParts& parts);

// An aside name made in room bytes may have been cut: it holds less than the whole own name.
bool MayHaveBeenCut(const std::string& aside, size_t room);
