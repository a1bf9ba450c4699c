// The POSIX file service's opens, beyond what the platform contract tests ask of every system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "platform/file.h"

namespace {

TEST(OpenFileForReading, TakesOnlyRegularFiles) {
  TempTree t;
  MakeDirs(t / "dir");
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  WriteBytes(t / "file", "x");
  InFile f;
  EXPECT_FALSE(OpenFileForReading(t / "dir", f));
  EXPECT_FALSE(OpenFileForReading(t / "fifo", f));  // returns at once: no writer needed
  EXPECT_FALSE(OpenFileForReading(t / "missing", f));
  EXPECT_FALSE(OpenFileForReading("/dev/null", f));
  EXPECT_EQ(f.handle, -1);
  ASSERT_TRUE(OpenFileForReading(t / "file", f));
  EXPECT_TRUE(CloseInFile(f));
}

}  // namespace
