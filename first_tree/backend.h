#pragma once
// What a first-tree back end gives the deletion protocol (first_tree/protocol.cpp): facts about
// the two roots, the directories below the first one and their entries, and the actions that
// change them. A back end decides nothing: every rule (what may be moved aside, deleted or removed,
// and that a fact which cannot be had keeps the entry where it is) is the protocol's. A routine's
// name says which it gives: a fact (Is..., ...MayBe..., LookAt..., List..., Count..., ...Stays,
// ...StillThere) or an action (Move..., Delete..., Remove..., Reach..., Release...).
//
// One back end per system (backend_linux.cpp, backend_win32.cpp), and one in memory for the tests
// (tests/first_tree_fake.cpp), chosen when the program is linked.
//
// Every routine that returns bool fails with the system's error noted; a refusal of the protocol's
// own goes through Refuse, in the system's own error codes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "first_tree/aside_names.h"
#include "platform/file.h"

// A fact a back end may not be able to establish. Unknown is never read as No.
enum class Fact { No, Yes, Unknown };

// How a directory below the first root was reached.
enum class Reach {
  Guarded,      // from the root, through no link and no mount, outside the second tree
  MayBeSecond,  // reached, but it is or may be a directory of the second tree: read, never changed
  Unreachable,  // a link on the way, a name on the way not its directory's own, missing, no access
};

// A directory of the first tree as a back end reached it.
struct ReachedDir {
  bool valid = false;     // reached for relative (the protocol keeps one per use, and reuses it)
  std::string relative;   // below the first root; empty for the root itself
  std::string path;       // the full path the walk names it by, ending in the separator
  Reach reach = Reach::Unreachable;
  int error = 0;          // the system's error when Unreachable
  intptr_t handle = -1;   // what the back end holds it by (Linux: a descriptor; Windows: none)
  // The file system may find an entry here by a second name (an 8.3 short name): the protocol
  // asks IsOwnName before it uses a name of that form.
  bool namesMayAlias = false;
};

// Which entry a look found: matched again once the entry has been moved aside.
struct EntryMark {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const EntryMark&) const = default;
};

enum class EntryKind { RegularFile, Directory, Link, Other };

// An entry as a look at it found it, the entry itself (a link is not followed).
struct EntryLook {
  EntryKind kind = EntryKind::Other;
  EntryMark mark;
  Fact isCurrentDir = Fact::Unknown;  // a directory: the process's current directory
};

// A file moved aside, made ready for its deletion (Windows holds it open by a handle the deletion
// goes through; Linux deletes it by name) and looked at there. A link is looked through where the
// system deletes the link itself (Linux): kind, id and the rest are then of the file it leads to.
struct MovedFile {
  intptr_t handle = -1;
  std::string aside;
  EntryKind kind = EntryKind::Other;
  FileId id;
  Fact held = Fact::Unknown;      // this process holds it open (the walked file, the log)
  Fact readOnly = Fact::Unknown;  // its permissions or a Windows attribute deny writing it
};

// Why the protocol refuses; each back end notes it as an error code of its system.
enum class Refusal {
  NotBelowRoot,       // a path that would leave the first root
  FirstRootMoved,     // the first root is no longer the place named, or lies in the second tree
  InSecondTree,       // the place is, or may be, one of the second tree
  FileSystemRoot,     // the first root is a file system's or a drive's root: nothing holds it
  Held,               // this process holds the file open (the walked file or the log)
  ReadOnly,
  NotRegularFile,
  Changed,            // no longer the entry compared, marked or held
  WalkedFileChanged,  // the walked file is no longer at its path, unchanged
  TwinGone,           // a directory's twin in the second tree went with it
  NothingPending,     // no entry waits aside for this call
  NotEmpty,
  NameTooLong,
  CurrentDir,         // the process's own current directory
  NotADirectory,
  IsLink,
  NotOwnName,         // the name is another entry's second name (an 8.3 short name)
  CannotTell,         // a fact the step depends on could not be had
};

// Notes the refusal as the last error; returns false.
bool Refuse(Refusal why);

// The system's last error, and a failure with a given one (noted; returns false): a move back
// after a refusal must not replace the refusal's error with its own.
int LastSystemError();
bool FailWith(int error);

// The error says that a name was taken (a move never replaces an entry), or that an entry or a
// directory on the way was not there.
bool NameTakenError(int error);
bool NotFoundError(int error);

// Takes note of the two roots before the sweep (full paths, each ending in the separator): where
// the first lies, where the second does, and how the first is held. Fails when the first root can
// no longer be reached.
bool HoldRoots(const std::string& param1Root, const std::string& param2Root);

// The mark of the first root as it was held.
EntryMark HeldRootMark();

// The path the user named still leads to the first root held, and it lies outside the second
// tree, as far as the system tells now (a change of the mount table since the last look is taken
// into account). False when that cannot be told.
bool IsParam1RootStillAsNamed();

// Reaches the directory dir.relative below the first root without following a link, and says
// whether it is or may be one of the second tree (dir.reach). Lets go of what dir held before.
void ReachDir(ReachedDir& dir);

// Reaches the directory at path (full, ending in the separator): the first root's parent, which
// the first root, as the system reports it, reaches through no link.
bool ReachDirAt(const std::string& path, ReachedDir& dir);

// Lets go of what dir holds; dir is no longer valid.
void ReleaseDir(ReachedDir& dir);

// Opens the file name of dir for reading, as OpenFileForReading does.
// ahead, where given and still waiting, is another file's open, made together with this one where
// the system allows, and before it otherwise; the error left noted is this open's own.
bool OpenEntry(const ReachedDir& dir, const std::string& name, InFile& file, OpenAhead* ahead = nullptr);

// Whether name, as dir's listing gives it (letter case aside, where the file system ignores it),
// is an entry of dir's own: not another entry's second name.
Fact IsOwnName(const ReachedDir& dir, const std::string& name);

// The name the entry name of dir is listed under (letter case aside, where the file system
// ignores it): Yes with listed set to it, or Unknown when the listing fails or holds no such name.
Fact IsListedAs(const ReachedDir& dir, const std::string& name, std::string& listed);

// Room, in bytes, for the name of an entry of dir: what the system takes for one name and, where
// it counts, for the whole path.
size_t NameRoom(const ReachedDir& dir);

// This process holds the file with this identity open where the system would not refuse its move
// on its own (Windows refuses to move a file held without sharing its deletion).
bool IsHeldHere(const FileId& file);

// Looks at the entry name of dir.
bool LookAtEntry(const ReachedDir& dir, const std::string& name, EntryLook& look);

// Looks at the file the entry name of dir leads to, as an open of it would reach it: its identity
// and its status change time (as InFile keeps it; 0 where the system keeps none).
bool LookAtFile(const ReachedDir& dir, const std::string& name, FileId& id, int64_t& changed);

// The directory at relative below the first root (empty: the root itself) is or may be one of the
// second tree, by what the system says of the directory itself; true when that cannot be told.
bool DirMayBeSecondTree(const std::string& relative);

// The names of dir, "." and ".." included.
bool ListNames(const ReachedDir& dir, std::vector<std::string>& names);

// The number of entries of the directory name of dir, "." and ".." aside. Fails when it cannot be
// listed; one this process may enter but not list may count as empty (its removal then tells).
bool CountEntries(const ReachedDir& dir, const std::string& name, int64_t& entries);

// A directory of dir that a move refused with error may be removed where it is: the file system
// cannot move it (a lower layer's directory on an overlay), and the mount table has told where it
// takes its contents from.
bool MayRemoveInPlace(const ReachedDir& dir, int error);

// Renames from to to in dir, never over an existing name, not even for a moment: a name the user
// may hold (an entry's own, on its move back). Fails where the file system has no way to move
// without replacing that fails on a taken name (a directory, or a file where there are no hard
// links, on a file system without RENAME_NOREPLACE).
bool MoveEntry(const ReachedDir& dir, const std::string& from, const std::string& to);

// The same to an aside name, which only this program makes: where the file system has no such way,
// the name is first claimed by an entry of the program's own, made only where the name is free,
// and the move replaces that one alone.
bool MoveEntryAside(const ReachedDir& dir, const std::string& from, const std::string& aside);

// Makes the entry aside of dir ready for its deletion and looks at it (MovedFile); fails when the
// entry cannot be reached or looked at. Every successful call is followed by CloseMovedFile.
bool OpenMovedFile(const ReachedDir& dir, const std::string& aside, MovedFile& file);

// Deletes the file OpenMovedFile made ready: the entry itself, a link and not what it leads to.
bool DeleteMovedFile(const ReachedDir& dir, MovedFile& file);

// Lets go of what OpenMovedFile holds.
void CloseMovedFile(MovedFile& file);

// Removes the empty directory aside of dir.
bool RemoveMovedDir(const ReachedDir& dir, const std::string& aside);

// The directory at path (a second-tree twin) is still there. It is opened, not looked up: an open
// reaches the file system behind a mirror or a network share, where a look-up may be answered from
// what the system remembers.
bool TwinStillThere(const std::string& path);

// The walked file is still at path and is still the file walked (identity, size and modification
// time); held then holds it, barring writers where the system can, until WalkedFileLetGo.
bool WalkedFileStays(const std::string& path, const FileId& walked, InFile& held);
void WalkedFileLetGo(InFile& held);

// The walked file, whose open was asked for ahead (OpenEntry makes it together with its
// counterpart's), is open: the open is made now, alone, when it still waits. False, with the
// open's error noted, when it could not be opened.
bool WalkedFileOpened(OpenAhead& ahead);

// Lets go of a file OpenEntry opened that the protocol does not hand on; a close that fails ends
// the run once the caller asks (ClosingFailed), as every failed close does.
void EntryFileLetGo(InFile& file, const std::string& path);

// This process, as aside names carry it.
AsideMaker ThisProcess();

// What the system tells now of the process of a number: whether one runs (Unknown when that
// cannot be told), and when it started (0 when that cannot be had).
struct ProcessLook {
  Fact running = Fact::Unknown;
  uint64_t start = 0;
};
ProcessLook LookAtProcess(unsigned long number);
