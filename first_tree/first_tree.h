#pragma once
// The first tree, the only one the sweep changes, reached so that no change lands in the second.
//
// Every place below the first root is reached from the root the user named without following a
// link on the way, and a place that is, or may be, also a place of the second tree is never
// changed. Each deletion and removal moves its entry aside and looks again before it goes
// (first_tree/protocol.cpp gives the rules and the steps; docs/architecture.md the reasons). What no check can
// see is listed in the README's section on the two trees.
#include <cstdint>
#include <string>

#include "platform/file.h"

// Takes note of the two roots (full paths as the system reports them, each ending in the
// separator) before the sweep: holds the first root and works out where the second tree lies.
// Fails when the first root can no longer be reached.
bool HoldFirstTree(const std::string& param1Root, const std::string& param2Root);

// Opens for reading, as OpenFileForReading does, the file at relative (a path below the first
// root, names joined by the separator). Fails like OpenFileForReading, and also when a directory
// on the way is a link (or a junction), when a name is another entry's short name, or when the
// whole path is longer than the system takes. When the file or a directory on the way is missing,
// entries an earlier run moved aside there and left behind (it was killed, and its process no
// longer runs; regular files and directories only, never links) are brought back to their own
// names, where those are free, first (FirstTreeBroughtBack tells which).
// mayBeSecondTree is set when the file's directory is, or may be, one of the second tree: such a
// file is compared but never deleted.
// ahead, where given, is the walked file's open, asked for ahead: it is made together with this
// open where the system allows, and in any case before anything is brought back. When it could
// not be opened, nothing is brought back, the file, had it opened, is closed again, and the call
// fails: the caller then makes nothing of the pair. When the call fails before any open, ahead
// may still wait (FinishOpenAhead makes it).
bool OpenFirstTreeFile(const std::string& relative, InFile& file, bool& mayBeSecondTree, OpenAhead* ahead = nullptr);

// A file is deleted in two calls, between which the caller writes the deletion's line: no line
// then ever names a file still at its own name, and a run killed between the two leaves the file
// aside, whole, where a later run brings it back (OpenFirstTreeFile).

// Moves the file at relative, compared as compared, aside in its own directory, under a name that
// begins with a full stop. changed is the status change time its open saw (InFile::changed; 0:
// not kept, not matched): a file written since, even with its size and modification time kept,
// is no longer the file compared. Refuses, as a failed move that changes nothing, a file that is
// read-only, held open (the walked file and the log by any of their names), no longer the file
// compared, or whose directory may be one of the second tree.
bool SetFirstTreeFileAside(const std::string& relative, const FileId& compared, int64_t changed);

// Deletes the file SetFirstTreeFileAside set aside, once the walked file at walkedPath is still
// the file walked (not a file that went aside with it, through a mirror) and the file aside is
// still the one compared; otherwise moves it back under its own name and fails.
bool DeleteFileSetAside(const std::string& walkedPath, const FileId& walked);

// Moves the entry set aside, and neither deleted nor removed yet, back under its own name: the run
// is ending before its deletion (a log that cannot be written). Does nothing when none waits.
void PutBackSetAside();

// True once for each entry an earlier run left aside that OpenFirstTreeFile brought back under its
// own name, with path its full path there: the killed run's log and this one's together tell
// what became of it.
bool FirstTreeBroughtBack(std::string& path);

// True once after a deletion or removal that did not happen left its entry aside: the move back
// under its own name failed (the name was taken meanwhile, or the file system cannot move without
// replacing). path is where the entry waits, whole, under its aside name.
bool FirstTreeEntryLeftAside(std::string& path);

// True at the first call after the first root has been found moved from the place the user
// named, or shown inside the second tree (a mount made during the run, say), false before and
// after: from then on nothing more is deleted or removed, and every call that would set an entry
// aside refuses; the run says why once.
bool FirstTreeJustStopped();

// A directory is removed in two calls too. SetFirstTreeDirAside moves the directory at relative
// (empty: the first root itself) aside when it is empty, is not this process's current directory,
// is not a link, and is not, nor may be, a directory of the second tree; it fails otherwise,
// leaving everything as it was. entries is the number of entries (every name but "." and "..") the
// directory held when it was refused for holding them, and -1 after any other outcome: a caller
// that keeps count of what it has since deleted there knows when asking again can succeed.
bool SetFirstTreeDirAside(const std::string& relative, int64_t& entries);

// Removes the directory SetFirstTreeDirAside set aside when its twin at twinPath is still there;
// otherwise moves it back and fails.
bool RemoveDirSetAside(const std::string& twinPath);
