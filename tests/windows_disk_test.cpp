// The Windows read-only attribute on disks from Windows, end to end on the built program. For each
// driver, tests/fs_images.sh makes a small image whose first-tree copy of an identical pair carries
// the attribute (set as Windows keeps it on that file system, before the driver under test mounts
// it), beside a control pair without it and a file of the first tree alone; Samba's case is a
// directory of this machine whose file a client marked through a private smbd. The marked copy
// must stay with a "Ficheiros iguais" line, the control copy must go, and nothing else may change.
// A driver that cannot show the attribute at all is held to what the README says of it: its
// marked copy goes like the control. Needs root, loop devices and FUSE; a kernel driver this
// machine lacks skips its case.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "oracle.h"

namespace {

struct Disk {
  const char* kind;  // fs_images.sh's name of the driver
  bool showsMark;    // the driver shows the attribute in some way the program can read
};

void PrintTo(const Disk& d, std::ostream* os) { *os << d.kind; }

class WindowsDisk : public ::testing::TestWithParam<Disk> {};

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_P(WindowsDisk, TheMarkedCopyStaysAndTheControlCopyGoes) {
  ASSERT_EQ(geteuid(), 0u) << "this test needs root for its loop devices and mounts";
  const Disk& d = GetParam();
  TempTree tree;
  const std::string neu = tree / "new", source = tree / "source", disk = tree / "disk", start = tree / "w";
  const std::string marked = RandomBytes(5000, 71), plain = RandomBytes(3000, 72), only = "only in the first tree";
  for (const std::string& dir : {neu, source, disk, start}) MakeDirs(dir);
  WriteBytes(neu + "/MARKED.TXT", marked);
  WriteBytes(neu + "/PLAIN.TXT", plain);
  WriteBytes(source + "/MARKED.TXT", marked);
  WriteBytes(source + "/PLAIN.TXT", plain);
  WriteBytes(source + "/ONLY.TXT", only);

  // Unmounted before the tree is removed, whatever the test's outcome.
  struct Down {
    std::string dir;
    ~Down() { oracle::Shell(std::string(FS_IMAGES) + " down " + oracle::Quoted(dir) + " 2>&1"); }
  } down{disk};
  const oracle::ShellRun up = oracle::RunShell(std::string(FS_IMAGES) + " up " + d.kind + " " +
                                               oracle::Quoted(disk) + " " + oracle::Quoted(source) + " 2>&1");
  const int upCode = WIFEXITED(up.status) ? WEXITSTATUS(up.status) : -1;
  if (upCode == 77) GTEST_SKIP() << up.out;
  ASSERT_EQ(upCode, 0) << up.out;
  const std::string old = disk + "/mnt";
  const std::string before = tree / "new-before";
  ASSERT_EQ(oracle::ExitCodeOf("cp -a " + oracle::Quoted(neu) + " " + oracle::Quoted(before)), 0);

  RunOutcome r = RunTool({.startDir = start, .answers = Answers(old, neu)});

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The pair lines, without the heading and the closing times and summary.
  std::vector<std::string> pairs;
  for (const std::string& line : r.logLines()) {
    if (line.rfind("Dir corrente:", 0) != 0 && line.rfind("Iniciado:", 0) != 0 && line.rfind("Vistos:", 0) != 0) {
      pairs.push_back(line);
    }
  }
  std::vector<std::string> expected = {oracle::Deleted(3000, old + "/PLAIN.TXT")};
  std::vector<std::string> left = {"ONLY.TXT"};
  if (d.showsMark) {
    expected.push_back(oracle::KeptEqual(5000, neu + "/MARKED.TXT", old + "/MARKED.TXT"));
    left.push_back("MARKED.TXT");
  } else {
    expected.push_back(oracle::Deleted(5000, old + "/MARKED.TXT"));
  }
  EXPECT_EQ(Sorted(pairs), Sorted(expected)) << r.log;
  EXPECT_EQ(Sorted(ListingOrder(old)), Sorted(left)) << r.log;
  EXPECT_EQ(ReadBytes(old + "/ONLY.TXT"), only);
  if (d.showsMark) {
    EXPECT_EQ(ReadBytes(old + "/MARKED.TXT"), marked);
  }
  EXPECT_EQ(oracle::Shell("diff -r --no-dereference " + oracle::Quoted(before) + " " + oracle::Quoted(neu) + " 2>&1"),
            "");
}

// ntfs-3g hands the attribute over as system.ntfs_attrib_be, the kernel's ntfs3 as
// system.dos_attrib and in the permission bits, the kernel's vfat and exfat in the permission bits,
// Samba as user.DOSATTRIB; exfat-fuse shows it nowhere.
INSTANTIATE_TEST_SUITE_P(Drivers, WindowsDisk,
                         ::testing::Values(Disk{"ntfs-3g", true}, Disk{"ntfs3", true}, Disk{"vfat", true},
                                           Disk{"exfat", true},
                                           Disk{"exfat-fuse", false}, Disk{"samba", true}),
                         [](const ::testing::TestParamInfo<Disk>& info) {
                           std::string name = info.param.kind;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
