#pragma once
// The current directory and listings. Removing a directory of the first tree is the first-tree
// service's (first_tree/first_tree.h).
#include <cstdint>
#include <string>

#include "platform/file.h"

// Full path of the current directory as the file system reports it; only a root ends in the
// separator. Fails only when the system cannot tell (the directory was removed meanwhile, or its
// path is longer than the system can give).
bool ReadCurrentDir(std::string& path);

// Makes path (absolute, relative to the current directory, or a root) the current directory. On
// failure the current directory is unchanged.
bool ChangeDir(const std::string& path);

// One listing of a directory in progress.
struct Listing {
  void* handle = nullptr;
  // The listing stopped short of its end (NextListed returned false on an error, noted): the
  // directory was not listed in full.
  bool failed = false;
};

struct ListedEntry {
  std::string name;
  bool isDirectory = false;  // a link to a directory is not one: links are never entered
  // The name, as text, is exactly the one the file system holds and can stand as one component of
  // a path. Windows lists names through the ANSI code page: a name it cannot write exactly (best
  // fit or the default character), one that the ANSI path rules would read as another (a trailing
  // dot or blank), one holding a separator or a colon, and a directory named as a device (CON,
  // NUL, COM1, ...) are not usable. Such an entry is reported and never opened or entered.
  bool usable = true;
};

// Opens a listing of the current directory: every name, "." and ".." included, of every kind, in
// the file system's order. The listing is unaffected by later changes of the current directory.
bool OpenListing(Listing& listing);

// The next entry; false once the listing is exhausted, or cannot go on (failed is then set).
bool NextListed(Listing& listing, ListedEntry& entry);

void CloseListing(Listing& listing);

// Asks for the file name listed by listing, whose full path is path, to be opened for reading, as
// OpenFileForReading opens it, ahead: together with its counterpart's open, or by FinishOpenAhead.
// POSIX opens it from the listed directory itself, sparing a look-up of every directory on the way;
// Windows opens path. A path longer than the system takes is failed at once (ahead is then made,
// and not opened).
void AskListedFileOpen(const Listing& listing, const std::string& name, const std::string& path, InFile& file,
                       OpenAhead& ahead);
