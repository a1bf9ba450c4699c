#pragma once
// What each system's first-tree back end gives the deletion protocol both share
// (platform/first_tree.cpp, where the order of the steps and their reasons are written).
//
// Every routine that returns bool fails with the system's error noted (NoteLastError); a refusal
// of the protocol's own goes through Refuse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

// How a directory below the first root was reached.
enum class Reach {
  Guarded,      // from the root, through no link and no mount, outside the second tree
  MayBeSecond,  // reached, but it is or may be a directory of the second tree: read, never changed
  Unreachable,  // a link on the way, a missing directory, no access
};

// A directory of the first tree as a back end reached it.
struct ReachedDir {
  bool valid = false;     // reached for relative (the protocol keeps one per use, and reuses it)
  std::string relative;   // below the first root; empty for the root itself
  std::string path;       // the full path the walk names it by, ending in the separator
  Reach reach = Reach::Unreachable;
  int error = 0;          // the system's error when Unreachable
  intptr_t handle = -1;   // what the back end holds it by (POSIX: a descriptor; Windows: none)
  // The file system may find an entry here by a second name (an 8.3 short name): names of that
  // form are looked for in the directory's listing before they are used (POSIX back end).
  bool namesMayAlias = false;
};

// What a look at an entry found, to be matched again once the entry has been moved aside.
struct EntryMark {
  uint64_t volume = 0;
  uint64_t index = 0;
};

// Why the protocol refuses, in each system's own error codes.
enum class Refusal {
  NotBelowRoot,    // a path that would leave the first root
  MayBeSecondTree, // the place is, or may be, one of the second tree; or the entry changed
  NotEmpty,
  NameTooLong,
  Busy,            // the process's own current directory, or the root of a file system
  NotADirectory,
};

// Notes the refusal as the last error; returns false.
bool Refuse(Refusal why);

// The system's last error, and a failure with a given one (noted; returns false): a move back
// after a refusal must not replace the refusal's error with its own.
int LastSystemError();
bool FailWith(int error);

// Takes note of the two roots before the sweep: where the first lies, where the second does, and
// how the first is held. Fails when the first root can no longer be reached.
bool HoldRoots(const std::string& param1Root, const std::string& param2Root);

// The first root is still the place the user named, outside the second tree, as far as the system
// tells now (a change of the mount table since the last look is taken into account).
bool FirstRootStillAsNamed();

// Reaches the directory dir.relative below the first root without following a link, and says
// whether it is or may be one of the second tree (dir.reach). Lets go of what dir held before.
void ReachDir(ReachedDir& dir);

// Lets go of what dir holds; dir is no longer valid.
void ReleaseDir(ReachedDir& dir);

// Reaches the directory that holds the first root, and the root's name in it. Fails for a root
// that has no parent to be removed from (the root of a file system or a drive).
bool ReachRootParent(ReachedDir& parent, std::string& name);

// Opens the file name of dir for reading, as OpenFileForReading does.
bool OpenEntry(const ReachedDir& dir, const std::string& name, InFile& file);

// Room, in bytes, for the name of an entry of dir: what the system takes for one name and, where
// it counts, for the whole path.
size_t NameRoom(const ReachedDir& dir);

// The file name of dir, compared as compared, may be set aside: what can be told without a call
// (the file is not one this process holds). mark gets what DeleteMovedFile may match the moved
// entry against. The checks of the file itself are DeleteMovedFile's, once it is aside.
bool LookAtFile(const ReachedDir& dir, const std::string& name, const FileId& compared, EntryMark& mark);

// The directory name of dir is one that may be removed: a directory and no link (for the first
// root, also the root that is held), and not the process's current directory. mark as above.
bool LookAtDir(const ReachedDir& dir, const std::string& name, bool isFirstRoot, EntryMark& mark);

// The directory name of dir, reached from the first root, is or may be one of the second tree
// (looked at by what the system says of the directory itself, after its parent was reached).
bool DirMayBeSecondTree(const ReachedDir& parent, const std::string& name, bool isFirstRoot);

// The error says that a name was taken (a move never replaces an entry), or that an entry or a
// directory on the way was not there.
bool NameTakenError(int error);
bool NotFoundError(int error);

// The names of dir, "." and ".." included; of the directory at path (a directory of the second
// tree, only read).
bool ListNames(const ReachedDir& dir, std::vector<std::string>& names);
bool ListNamesAt(const std::string& path, std::vector<std::string>& names);

// A directory of dir that a move refused with error may be removed where it is: the file system
// cannot move it (a lower layer's directory on an overlay), and the mount table has told where it
// takes its contents from.
bool MayRemoveInPlace(const ReachedDir& dir, int error);

// Renames from to to in dir, never over an existing name.
bool MoveEntry(const ReachedDir& dir, const std::string& from, const std::string& to);

// Deletes the file moved aside to aside in dir once it may go: a regular file (a link followed)
// that no one holds open where the system says so, that is not read-only, and that is still the
// file compared (and, where mark says, still the entry marked).
bool DeleteMovedFile(const ReachedDir& dir, const std::string& aside, const EntryMark& mark, const FileId& compared);

// Removes the directory moved aside to aside in dir, once it is still the entry marked and empty.
bool RemoveMovedDir(const ReachedDir& dir, const std::string& aside, const EntryMark& mark);

// The number of entries of the directory name of dir, "." and ".." aside. Fails when it cannot be
// listed; one this process may enter but not list may count as empty (its removal then tells).
bool CountEntries(const ReachedDir& dir, const std::string& name, int64_t& entries);

// The directory at path (a second-tree twin) is still there. It is opened, not looked up: an open
// reaches the file system behind a mirror or a network share, where a look-up may be answered from
// what the system remembers.
bool TwinStillThere(const std::string& path);
