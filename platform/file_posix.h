#pragma once
// Back-end detail of the POSIX file service that the first-tree service builds on.
#include <sys/stat.h>

#include "platform/file.h"

// The identity FileId gives a file, from its status (stat's or statx's, which must hold
// STATX_BASIC_STATS).
FileId FileIdOf(const struct stat& st);
FileId FileIdOf(const struct statx& sx);

// The status change time (ctime) InFile keeps, from a status.
int64_t ChangeTimeOf(const struct stat& st);

// The file is read-only: no write permission for anyone.
bool DeniesWriting(const struct stat& st);

// Opens name in the directory open as dir (AT_FDCWD: the current one; name may be a whole path)
// for reading, as OpenFileForReading does: only a regular file is taken (anything else is closed,
// with its error noted), and it is held, so that no deletion of the run reaches it meanwhile.
bool OpenFileAt(int dir, const char* name, InFile& file);

// OpenFileAt, with the open asked for ahead (ahead, when it still waits) made together with it:
// both in flight at once where the pair's calls go together, the one ahead first otherwise. The
// error left noted is this open's own.
bool OpenFileAtWith(int dir, const char* name, InFile& file, OpenAhead* ahead);
