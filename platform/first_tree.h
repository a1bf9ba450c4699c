#pragma once
// The first tree, the only one the sweep changes, reached so that no change lands in the second.
//
// Every place below the first root is reached from the root the user named without following a
// link on the way, and a place that is, or may be, also a place of the second tree is never
// changed. Each deletion and removal moves its entry aside and looks again before it goes
// (platform/first_tree.cpp gives the steps; docs/architecture.md the reasons). What no check can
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
// on the way is a link (or a junction) or the whole path is longer than the system takes.
// mayBeSecondTree is set when the file's directory is, or may be, one of the second tree: such a
// file is compared but never deleted.
bool OpenFirstTreeFile(const std::string& relative, InFile& file, bool& mayBeSecondTree);

// Deletes the file at relative, compared as compared against the walked file at walkedPath,
// compared as walked. Refuses, as a failed delete that changes nothing, a file that is read-only,
// held open (the walked file and the log by any of their names), no longer the file compared, a
// file whose directory may be one of the second tree, and a file that turns out to be the walked
// file. A run cut between the move aside and the delete leaves the file aside, whole, under a
// name that begins ".tolvarin-" followed by the process number and "-".
bool RemoveFirstTreeFile(const std::string& relative, const FileId& compared,
                         const std::string& walkedPath, const FileId& walked);

// True once the first root has been found moved from the place the user named, or shown inside the
// second tree (a mount made during the run, say): from then on nothing more is deleted or removed,
// and every RemoveFirstTreeFile and RemoveFirstTreeDir refuses.
bool FirstTreeStopped();

// Removes the directory at relative (empty: the first root itself) when it is empty, is not this
// process's current directory, is not a link, and is not, nor may be, a directory of the second
// tree; it goes only when its twin at twinPath is still there once it has been moved aside. Fails
// otherwise, leaving everything as it was. entries is the number of entries (every name but "."
// and "..") the directory held when it was refused for holding them, and -1 after a removal or a
// refusal for any other reason: a caller that keeps count of what it has since deleted there knows
// when asking again can succeed.
bool RemoveFirstTreeDir(const std::string& relative, const std::string& twinPath, int64_t& entries);
