#pragma once
// The first tree, the only one the sweep changes, reached so that no change lands in the second.
//
// Every place below the first root is reached from the root the user named without following a
// link on the way, and a place that is, or may be, also a place of the second tree is never
// changed: one beyond a mount point below the first root (a bind mount or another file system can
// show any directory there), and one the system says lies inside the second tree (overlapping
// answers, or one tree shown inside the other through a mount). What no identity can tell, a
// mirror that shows the second tree under other device numbers (FUSE, a network share of this
// machine), is caught for the walked file's own twin by moving the twin aside before it goes and
// looking whether the walked file went with it. A mirror of another part of the second tree on
// another machine or file system is beyond any check.
//
// POSIX holds the first root open and works relative to it (openat2 where the kernel has it);
// Windows has no such calls in its ANSI interface and checks each directory on the way for a
// reparse point before it opens by path.
#include <cstdint>
#include <string>

#include "platform/file.h"

// Takes note of the two roots (full paths as the system reports them, each ending in the
// separator) before the sweep: holds the first root open and works out where the second tree
// lies. Fails when the first root can no longer be opened.
bool HoldFirstTree(const std::string& param1Root, const std::string& param2Root);

// Opens for reading, as OpenFileForReading does, the file at relative (a path below the first
// root, names joined by the separator). Fails like OpenFileForReading, and also when a directory
// on the way is a link (or a junction) or the whole path is longer than the system takes.
// file.mayBeSecondTree is set when the file's directory is, or may be, one of the second tree.
bool OpenFirstTreeFile(const std::string& relative, InFile& file);

// Deletes the file at relative, compared as compared against the walked file at walkedPath,
// compared as walked. Refuses, as a failed delete that changes nothing, everything RemoveFile
// refuses, a file whose directory may be one of the second tree, and a file that turns out to be
// the walked file: the file is first moved aside in its own directory under a name the walk never
// visits (".tolvarin-" followed by the process number, "-" and the name, cut to the system's
// limit on names), the walked file must then still be at walkedPath and unchanged, and only then
// is the moved file deleted; otherwise it is moved back. A run cut between the move and the delete
// leaves the file under that name.
bool RemoveFirstTreeFile(const std::string& relative, const FileId& compared,
                         const std::string& walkedPath, const FileId& walked);

// Removes the directory at relative (empty: the first root itself) when it is empty, is no
// process's current directory, is not a link, and is not, nor may be, a directory of the second
// tree. Like a file, it is moved aside first, and goes only when its twin at twinPath is still
// there afterwards. Fails otherwise, leaving everything as it was. entries is the number of
// entries (every name but "." and "..") the directory held when it was refused for holding them,
// and -1 after a removal or a refusal for any other reason: a caller that keeps count of what it
// has since deleted there knows when asking again can succeed.
bool RemoveFirstTreeDir(const std::string& relative, const std::string& twinPath, int64_t& entries);
