#pragma once
// Back-end detail shared by the Linux text-output and first-tree services: which mount an open
// descriptor lies on.

// The id of the mount the open descriptor fd lies on (AT_FDCWD: the current directory), as the
// mount table's first field gives it; -1 when the system cannot tell. statx tells it from Linux 5.8
// on; before, /proc's description of the descriptor does.
int MountIdOf(int fd);
