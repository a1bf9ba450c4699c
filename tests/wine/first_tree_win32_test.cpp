// The Windows back end of the first tree, primitive by primitive, where the protocol's table in
// memory cannot show what the system answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "first_tree/backend.h"
#include "win_files.h"

namespace {

// The name a move back gives an entry is the one its directory lists it under: the second tree's
// spelling finds it too, as Windows ignores letter case, and must not rename it.
TEST(FirstTreeWin32, AnEntryIsListedUnderItsOwnSpelling) {
  WinTree tree;
  const std::string old = tree / "old", neu = tree / "new";
  WriteWithDirs(old + "\\readme.txt", "bytes");
  MakeDirs(neu);
  ASSERT_TRUE(HoldRoots(old + "\\", neu + "\\"));
  ReachedDir dir;
  ReachDir(dir);
  ASSERT_EQ(dir.reach, Reach::Guarded);
  for (const char* asked : {"README.TXT", "Readme.Txt", "readme.txt"}) {
    std::string listed;
    EXPECT_EQ(IsListedAs(dir, asked, listed), Fact::Yes) << asked;
    EXPECT_EQ(listed, "readme.txt") << asked;
  }
  std::string listed;
  EXPECT_NE(IsListedAs(dir, "missing.txt", listed), Fact::Yes);
  ReleaseDir(dir);
}

}  // namespace
