// The mount table's parser, from lines of every shape the kernel writes: no mount is made, so it
// needs no root.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "platform/mount_table_posix.h"

namespace {

TEST(MountTable, ParsesEveryShapeOfLine) {
  struct Case {
    const char* name;
    std::string line;
    MountEntry entry;
  };
  const std::vector<Case> cases = {
      {"the root file system, with an optional field",
       "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw",
       {27, 1, makedev(254, 0), "/", "/", "ext4", "/dev/vda", "rw"}},
      {"no optional field", "21 27 0:20 / /proc rw,relatime - proc proc rw",
       {21, 27, makedev(0, 20), "/", "/proc", "proc", "proc", "rw"}},
      {"several optional fields", "30 27 0:31 / /mnt rw shared:5 master:2 propagate_from:1 unbindable - tmpfs tmpfs rw",
       {30, 27, makedev(0, 31), "/", "/mnt", "tmpfs", "tmpfs", "rw"}},
      {"a bind mount of a directory", "60 27 254:0 /srv/new/b /srv/old/a rw,relatime - ext4 /dev/vda rw",
       {60, 27, makedev(254, 0), "/srv/new/b", "/srv/old/a", "ext4", "/dev/vda", "rw"}},
      {"a FUSE mirror names its source",
       "61 27 0:45 / /srv/mirror rw,nosuid,nodev,relatime - fuse.bindfs /srv/new rw,user_id=0,group_id=0",
       {61, 27, makedev(0, 45), "/", "/srv/mirror", "fuse.bindfs", "/srv/new", "rw,user_id=0,group_id=0"}},
      {"an overlay with its layers",
       "48 27 0:40 / /tmp/ov/m rw,relatime - overlay overlay "
       "rw,lowerdir=/tmp/ov/l1:/tmp/ov/l2,upperdir=/tmp/ov/u,workdir=/tmp/ov/w,uuid=on",
       {48, 27, makedev(0, 40), "/", "/tmp/ov/m", "overlay", "overlay",
        "rw,lowerdir=/tmp/ov/l1:/tmp/ov/l2,upperdir=/tmp/ov/u,workdir=/tmp/ov/w,uuid=on"}},
      {"blanks, tabs, line ends and backslashes in names",
       "70 27 254:0 /a\\040b /x\\011y\\012z\\134w rw - ext4 /dev/vda rw",
       {70, 27, makedev(254, 0), "/a b", "/x\ty\nz\\w", "ext4", "/dev/vda", "rw"}},
      {"an escape cut short, and a backslash before no digits, stay as written",
       "71 27 254:0 / /p\\04 rw - ext4 /dev/vda rw", {71, 27, makedev(254, 0), "/", "/p\\04", "ext4", "/dev/vda", "rw"}},
      {"a large device number", "72 27 259:1048575 / /big rw - xfs /dev/nvme0n1p1 rw",
       {72, 27, makedev(259, 1048575), "/", "/big", "xfs", "/dev/nvme0n1p1", "rw"}},
      {"no super options", "73 27 0:50 / /bare rw - tmpfs tmpfs",
       {73, 27, makedev(0, 50), "/", "/bare", "tmpfs", "tmpfs", ""}},
  };
  for (const Case& c : cases) {
    MountEntry entry;
    ASSERT_TRUE(ParseMountLine(c.line, entry)) << c.name;
    EXPECT_EQ(entry.id, c.entry.id) << c.name;
    EXPECT_EQ(entry.parentId, c.entry.parentId) << c.name;
    EXPECT_EQ(entry.device, c.entry.device) << c.name;
    EXPECT_EQ(entry.root, c.entry.root) << c.name;
    EXPECT_EQ(entry.point, c.entry.point) << c.name;
    EXPECT_EQ(entry.fsType, c.entry.fsType) << c.name;
    EXPECT_EQ(entry.source, c.entry.source) << c.name;
    EXPECT_EQ(entry.superOptions, c.entry.superOptions) << c.name;
  }
}

TEST(MountTable, RefusesLinesOfAnotherShape) {
  for (const char* line : {"", "27 1 254:0 / / rw", "27 1 254:0 / / rw shared:1", "27 1 254:0 / / rw - ext4",
                           "x 1 254:0 / / rw - ext4 /dev/vda rw", "27 1 254 / / rw - ext4 /dev/vda rw",
                           "27 1 254:0:1 / / rw - ext4 /dev/vda rw", "27  1 254:0 / / rw - ext4 /dev/vda rw"}) {
    MountEntry entry;
    EXPECT_FALSE(ParseMountLine(line, entry)) << line;
  }
}

TEST(MountTable, ReadsATableAndSkipsWhatDoesNotParse) {
  const std::string text =
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "garbage\n"
      "60 27 254:0 /srv/new/b /srv/old/a rw - ext4 /dev/vda rw\n"
      "61 27 0:45 / /srv/old/a/deeper rw - fuse.bindfs /srv/new rw\n"
      "62 27 0:46 / /srv/older rw - tmpfs tmpfs rw";  // no line end at the end
  const std::vector<MountEntry> table = ParseMountTable(text);
  ASSERT_EQ(table.size(), 4u);
  std::vector<int> below;
  for (const MountEntry* m : MountsBelow(table, "/srv/old")) below.push_back(m->id);
  EXPECT_EQ(below, (std::vector<int>{60, 61}));  // not /srv/older, not /srv/old itself
  below.clear();
  for (const MountEntry* m : MountsBelow(table, "/")) below.push_back(m->id);
  EXPECT_EQ(below, (std::vector<int>{60, 61, 62}));
}

TEST(MountTable, PathsBelowABase) {
  struct Case {
    std::string path, base;
    bool below;
    std::string part;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a", true, "b"},   {"/a", "/a", true, ""},       {"/ab", "/a", false, ""},
      {"/a/b/c", "/", true, "a/b/c"}, {"/", "/", true, ""},      {"/b", "/a", false, ""},
      {"/a", "/a/b", false, ""},
  };
  for (const Case& c : cases) {
    std::string part = "unchanged";
    EXPECT_EQ(PathBelow(c.path, c.base, part), c.below) << c.path << " " << c.base;
    if (c.below) {
      EXPECT_EQ(part, c.part) << c.path << " " << c.base;
      EXPECT_EQ(JoinBelow(c.base, part), c.path);
    }
  }
}

TEST(MountTable, ThisProcessHasOne) {
  // The root of this process's view is always mounted.
  bool root = false;
  for (const MountEntry& m : ReadMountTable()) root = root || m.point == "/";
  EXPECT_TRUE(root);
}

}  // namespace
