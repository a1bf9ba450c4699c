// The mount table's parser, from lines of every shape the kernel writes: no mount is made, so it
// needs no root.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "first_tree/mount_table_linux.h"

namespace {

// Holds the parser to one entry per line, with octal escapes in the paths decoded.
TEST(MountTable, ParsesEveryShapeOfLine) {
  struct Case {
    const char* name;
    std::string line;
    // In order: id, parent id, device, root, mount point, type, source and super options. The
    // mount's own options and the optional fields after them have no place in what is compared.
    MountEntry entry;
  };
  // Zero to four optional fields stand before the lone "-", so the later fields are found from
  // that separator and not by a fixed position. An escape is a backslash and three octal digits:
  // \040 is 32, a blank, and \134 is 92, a backslash. Missing super options give an empty string.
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
  // In turn: an empty line, two without the separator, one without a source, an id that is no
  // number, a device of one part, a device of three, and a double blank, which makes an empty
  // field. A missing source is refused, while missing super options are accepted.
  for (const char* line : {"", "27 1 254:0 / / rw", "27 1 254:0 / / rw shared:1", "27 1 254:0 / / rw - ext4",
                           "x 1 254:0 / / rw - ext4 /dev/vda rw", "27 1 254 / / rw - ext4 /dev/vda rw",
                           "27 1 254:0:1 / / rw - ext4 /dev/vda rw", "27  1 254:0 / / rw - ext4 /dev/vda rw"}) {
    MountEntry entry;
    EXPECT_FALSE(ParseMountLine(line, entry)) << line;
  }
}

TEST(MountTable, ReadsATableAndSkipsWhatDoesNotParse) {
  // Five lines give four entries: "garbage" is dropped without ending the reading, and the last
  // line counts although nothing ends it.
  const std::string text =
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "garbage\n"
      "60 27 254:0 /srv/new/b /srv/old/a rw - ext4 /dev/vda rw\n"
      "61 27 0:45 / /srv/old/a/deeper rw - fuse.bindfs /srv/new rw\n"
      "62 27 0:46 / /srv/older rw - tmpfs tmpfs rw";  // no line end at the end
  const std::vector<MountEntry> table = ParseMountTable(text);
  ASSERT_EQ(table.size(), 4u);
  std::vector<int> below;
  // The result holds pointers to entries, so the ids are gathered to compare both which mounts
  // were found and their order.
  for (const MountEntry* m : MountsBelow(table, "/srv/old")) below.push_back(m->id);
  EXPECT_EQ(below, (std::vector<int>{60, 61}));  // not /srv/older, not /srv/old itself
  below.clear();
  for (const MountEntry* m : MountsBelow(table, "/")) below.push_back(m->id);
  // Mount 27 is absent because it is mounted at "/" itself, and a base does not count as below
  // itself here.
  EXPECT_EQ(below, (std::vector<int>{60, 61, 62}));
}

// Unlike MountsBelow, PathBelow accepts the base itself, with an empty part. A match must end at a
// whole name, so "/ab" is not below "/a"; the base "/" already ends in its slash, so "/a/b/c"
// leaves "a/b/c".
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
    // Preset so that a part left unwritten shows up, above all where the expected part is empty.
    // What it holds after a false result is not checked.
    std::string part = "unchanged";
    EXPECT_EQ(PathBelow(c.path, c.base, part), c.below) << c.path << " " << c.base;
    if (c.below) {
      EXPECT_EQ(part, c.part) << c.path << " " << c.base;
      // JoinBelow must undo PathBelow exactly: no doubled slash after "/", and no slash added to
      // the base for an empty part.
      EXPECT_EQ(JoinBelow(c.base, part), c.path);
    }
  }
}

// EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value: a line
// that does not parse is reported, and the entry is returned all the same.
MountEntry Parsed(const std::string& line) {
  MountEntry entry;
  EXPECT_TRUE(ParseMountLine(line, entry)) << line;
  return entry;
}

TEST(MountTable, TellsTheDirectoriesAnOverlayTakesItsContentsFrom) {
  struct Case {
    const char* name;
    // Written as the mount table shows them, octal escapes included. The options have to be cut at
    // their commas before \054 is decoded, or a comma inside a name would end the option early.
    std::string superOptions;
    std::vector<std::string> layers;
  };
  // In lowerdir= a second level of escaping follows the octal one: \134: becomes "\:", a colon
  // belonging to the name, while a bare colon parts two layers. The lowerdir+= and datadir+= forms
  // hold one layer each, with octal decoding only, so "/d\134:e" keeps its backslash.
  // upperdir=/u\134x gives both "/ux" and "/u\x"; where the two readings agree, as for "/w", the
  // directory is listed once.
  const std::vector<Case> cases = {
      {"lower layers, upper and work", "rw,lowerdir=/l1:/l2,upperdir=/u,workdir=/w,uuid=on", {"/l1", "/l2", "/u", "/w"}},
      {"a blank and an escaped comma in names",
       "rw,lowerdir=/tmp/ov/l\\040a:/tmp/ov/l\\134\\054b,upperdir=/tmp/ov/u,workdir=/tmp/ov/w",
       {"/tmp/ov/l a", "/tmp/ov/l,b", "/tmp/ov/u", "/tmp/ov/w"}},
      {"an escaped colon and backslash", "rw,lowerdir=/x\\134:y:/z\\134\\134w", {"/x:y", "/z\\w"}},
      {"data-only layers after two colons", "ro,lowerdir=/a::/d1::/d2", {"/a", "/d1", "/d2"}},
      {"layers added one by one", "rw,lowerdir+=/a,lowerdir+=/b\\072c,datadir+=/d,upperdir=/u,workdir=/w",
       {"/a", "/b:c", "/d", "/u", "/w"}},
      // As Linux 6.18 shows layers given through fsconfig: octal escapes for a blank, a tab, a line
      // end, a backslash and a comma, and nothing else done to them.
      {"layers added one by one, written raw",
       "rw,lowerdir+=/tmp/ovx/l\\040a\\134b\\054c,lowerdir+=/tmp/ovx/l\\011t\\012n,datadir+=/d\\134:e,"
       "upperdir=/tmp/ovx/u,workdir=/tmp/ovx/w,uuid=on",
       {"/tmp/ovx/l a\\b,c", "/tmp/ovx/l\tt\nn", "/d\\:e", "/tmp/ovx/u", "/tmp/ovx/w"}},
      // An upper or work directory is read both ways where a backslash makes them differ.
      {"an upper layer with a backslash", "rw,lowerdir=/l,upperdir=/u\\134x,workdir=/w",
       {"/l", "/ux", "/u\\x", "/w"}},
      {"relative layers, kept as given", "rw,lowerdir=l\\040a,upperdir=u,workdir=w", {"l a", "u", "w"}},
      {"no upper layer", "ro,lowerdir=/l", {"/l"}},
  };
  for (const Case& c : cases) {
    const MountEntry entry = Parsed("48 27 0:40 / /m rw - overlay overlay " + c.superOptions);
    // The leftover item shows that OverlayLayers replaces the list and does not append to it.
    std::vector<std::string> layers{"left over"};
    ASSERT_TRUE(OverlayLayers(entry, layers)) << c.name;
    EXPECT_EQ(layers, c.layers) << c.name;
  }
  std::vector<std::string> layers;
  // The file system type decides: a lowerdir option on an ext4 mount does not make it an overlay.
  EXPECT_FALSE(OverlayLayers(Parsed("27 1 254:0 / / rw - ext4 /dev/vda rw,lowerdir=/x"), layers));
}

TEST(MountTable, TellsTheDirectoryAFuseMirrorNames) {
  struct Case {
    std::string typeAndSource;
    FuseSource kind;
    std::string source;
  };
  // Path needs a source that is an absolute path, and its trailing slash is dropped. Unnamed marks
  // a mirror whose source field does not give the directory, as with "a:b". A leading slash is not
  // enough by itself: fuseblk on /dev/loop0 gives None.
  const std::vector<Case> cases = {
      {"fuse.bindfs /srv/new", FuseSource::Path, "/srv/new"},
      {"fuse.bindfs /srv/a\\040b/", FuseSource::Path, "/srv/a b"},
      {"fuse /data", FuseSource::Path, "/data"},
      // bindfs names itself where its source holds a blank, a comma, a tab or a line end.
      {"fuse.bindfs bindfs", FuseSource::Unnamed, ""},
      {"fuse.mergerfs a:b", FuseSource::Unnamed, ""},
      {"fuse.fuse-overlayfs fuse-overlayfs", FuseSource::Unnamed, ""},
      {"fuse.sshfs me@host:/srv", FuseSource::None, ""},
      {"fuseblk /dev/loop0", FuseSource::None, ""},
      {"ext4 /dev/vda", FuseSource::None, ""},
  };
  for (const Case& c : cases) {
    std::string source = "unchanged";
    EXPECT_EQ(FuseSourceOf(Parsed("61 27 0:45 / /m rw - " + c.typeAndSource + " rw"), source), c.kind)
        << c.typeAndSource;
    if (c.kind == FuseSource::Path) {
      EXPECT_EQ(source, c.source) << c.typeAndSource;
    }
  }
}

TEST(MountTable, TheMountShowingAPathIsTheDeepestAndLatest) {
  // Mounts 3 and 4 share the point /srv/a, so the later one hides the earlier. /srv/ab is there to
  // catch a comparison of bare prefixes.
  const std::vector<MountEntry> table = ParseMountTable(
      "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
      "2 1 0:40 / /srv rw - tmpfs tmpfs rw\n"
      "3 2 0:41 / /srv/a rw - tmpfs tmpfs rw\n"
      "4 2 0:42 / /srv/a rw - tmpfs tmpfs rw\n"
      "5 2 0:43 / /srv/ab rw - tmpfs tmpfs rw\n");
  struct Case {
    std::string path;
    int id;
  };
  // /srv/a/b lies below mounts 1 to 4; /srv/a is the longest point and 4 the later of its two.
  // /srv/abc is below neither /srv/a nor /srv/ab, so it falls back to 2.
  for (const Case& c : std::vector<Case>{{"/srv/a/b", 4}, {"/srv/a", 4}, {"/srv/abc", 2}, {"/srv", 2}, {"/etc", 1}}) {
    const MountEntry* m = MountShowing(table, c.path);
    ASSERT_NE(m, nullptr) << c.path;
    EXPECT_EQ(m->id, c.id) << c.path;
  }
  // An empty table gives null, so a caller has to test the result before using it.
  EXPECT_EQ(MountShowing({}, "/srv"), nullptr);
}

TEST(MountTable, ThisProcessHasOne) {
  // The root of this process's view is always mounted.
  bool root = false;
  // Only the root is looked for, as other mounts differ from machine to machine. An empty table
  // leaves the flag false and fails the test.
  for (const MountEntry& m : ReadMountTable()) root = root || m.point == "/";
  EXPECT_TRUE(root);
}

}  // namespace
