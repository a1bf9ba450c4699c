#pragma once
// The name an entry of the first tree waits under between its move aside and its deletion or
// removal, and the reading of such a name back (a later run brings back what a killed run left).
//
// The name is: a full stop, so the walk never visits it; "tolvarin" (or "tv", where the directory
// leaves too little room for the long form); the process that made it, by its number and its
// start, so that no run takes another's and a later run can tell a leftover of a process no longer
// running from one of a live process that was given the same number since; a check of eight hex
// digits over the entry's whole own name, that process and the attempt; and the entry's own name,
// cut where a character ends to the room the system gives a name. The check is what tells an aside
// name from any name a user would choose, and what tells which name a cut one came from.
#include <cstddef>
#include <cstdint>
#include <string>

// The process that sets entries aside: its number, and its start in the system's own measure
// (0 when the system cannot tell).
struct AsideMaker {
  unsigned long process = 0;
  uint64_t start = 0;
};
inline bool operator==(const AsideMaker& a, const AsideMaker& b) {
  return a.process == b.process && a.start == b.start;
}

// Names taken by another entry are passed over, up to this many attempts.
constexpr int AsideAttempts = 8;

// The aside name of name for a directory that gives room bytes to a name; empty when not even the
// short form with the name's first character fits.
std::string AsideName(const std::string& name, size_t room, const AsideMaker& maker, int attempt);

// An aside name taken apart: the process that made it, its check, and the part of the entry's
// own name it holds.
struct AsideParts {
  AsideMaker maker;
  uint32_t check = 0;
  std::string rest;
};

// Takes aside apart; false for any name that is not of the aside form as AsideName writes it.
bool ParseAsideName(const std::string& aside, AsideParts& parts);

// The aside name taken apart as parts was made from name, at one of the attempts: its check is
// name's, and it holds name or the start of it.
bool AsideNameIsOf(const AsideParts& parts, const std::string& name);
