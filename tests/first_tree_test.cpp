// The first-tree service's removals, in process, beyond what the platform contract tests ask of
// every system.
#include <gtest/gtest.h>

#include <string>

#include "first_tree_support.h"
#include "harness.h"
#include "platform/directory.h"

namespace {

TEST(FirstTreeDirRemoval, TheRefusedCurrentDirectoryFollowsEveryChange) {
  TempTree t;
  SecondTreeBeside second;
  std::string start;
  ASSERT_TRUE(ReadCurrentDir(start));
  MakeDirs(t / "a");
  MakeDirs(t / "b");
  ASSERT_TRUE(ChangeDir(t / "a"));
  EXPECT_FALSE(RemoveDirAsTheSweepDoes(t.root(), t / "a", second));
  EXPECT_TRUE(RemoveDirAsTheSweepDoes(t.root(), t / "b", second));
  MakeDirs(t / "b");
  ASSERT_TRUE(ChangeDir(t / "b"));
  EXPECT_FALSE(RemoveDirAsTheSweepDoes(t.root(), t / "b", second));
  EXPECT_FALSE(RemoveDirAsTheSweepDoes(t.root(), t / ".", second));
  EXPECT_TRUE(RemoveDirAsTheSweepDoes(t.root(), t / "a", second));
  // A change that fails leaves the current directory, and its refusal, as they were.
  EXPECT_FALSE(ChangeDir(t / "missing"));
  EXPECT_FALSE(RemoveDirAsTheSweepDoes(t.root(), t / "b", second));
  ASSERT_TRUE(ChangeDir(start));
  EXPECT_TRUE(RemoveDirAsTheSweepDoes(t.root(), t / "b", second));
}

}  // namespace
