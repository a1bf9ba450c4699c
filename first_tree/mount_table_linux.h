#pragma once
// The mount table of this process (/proc/self/mountinfo): which file system, and which directory
// of it, each mount shows, and where. Back-end detail of the Linux first-tree service; the parser
// is separate from the reading so that it can be tried on lines of any shape.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
  int id = -1;
  int parentId = -1;
  dev_t device = 0;
  std::string root;          // the directory of its file system the mount shows ("/": all of it)
  std::string point;         // where it is mounted
  std::string fsType;        // for example "ext4", "overlay", "fuse.bindfs"
  std::string source;        // for example "/dev/vda1", or what a FUSE file system names
  std::string superOptions;  // the file system's own options, as mountinfo escapes them
};

// One line of mountinfo: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE
// SUPER". Fields are separated by single blanks; blanks, tabs, line ends and backslashes inside
// them come as \040, \011, \012 and \134. False, with entry unspecified, for a line of another shape.
bool ParseMountLine(std::string_view line, MountEntry& entry);

// Every line of text that parses, in order.
std::vector<MountEntry> ParseMountTable(std::string_view text);

// The directories an overlay takes its contents from (its lower, data, upper and work directories),
// each as the options give it: lowerdir= with its own escapes undone, lowerdir+= and datadir+= as
// written, and upperdir= and workdir= both ways where the two differ (the table does not say which
// interface gave them). False when entry is no overlay.
bool OverlayLayers(const MountEntry& entry, std::vector<std::string>& layers);

// What a FUSE file system names as its source.
enum class FuseSource {
  None,     // not FUSE, or a source that names no directory of this machine (a device, a host)
  Path,     // an absolute path, which a mirror shows (it may still be no directory: a device)
  Unnamed,  // a mirroring kind that does not name the directory it shows
};
FuseSource FuseSourceOf(const MountEntry& entry, std::string& source);

// The mount that shows path (absolute, without a trailing separator): the one whose mount point is
// the longest path lies at or below, the last mounted there; null when none is.
const MountEntry* MountShowing(const std::vector<MountEntry>& table, const std::string& path);

// This process's mount table; empty when /proc is not there to tell.
std::vector<MountEntry> ReadMountTable();

// The part of path below base (both absolute, without trailing separators but for "/" itself), or
// false when path does not lie at or below base.
bool PathBelow(const std::string& path, const std::string& base, std::string& part);

// base and part joined as PathBelow took them apart.
std::string JoinBelow(const std::string& base, const std::string& part);

// The mounts whose mount point lies strictly below path.
std::vector<const MountEntry*> MountsBelow(const std::vector<MountEntry>& table, const std::string& path);
