// The POSIX file service's opens, beyond what the platform contract tests ask of every system.
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "harness.h"
#include "platform/file.h"
#include "platform/file_system_kinds_posix.h"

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

// The pair's calls go through io_uring exactly where they can: the program was built with liburing
// and the kernel makes this process a ring. Where it does not (a filter, kernel.io_uring_disabled),
// the plain calls need no word of their own: nothing fails.
TEST(PairCalls, GoTogetherExactlyWhereTheKernelTakesThem) {
  struct io_uring_params params = {};
  const long ring = syscall(__NR_io_uring_setup, 4, &params);
  const bool kernelTakes = ring >= 0;
  if (kernelTakes) close(static_cast<int>(ring));
  EXPECT_EQ(PairCallsGoTogether(), TOLVARIN_RING_BUILT && kernelTakes);
}

// The types as the kernel's drivers write them: ntfs3's differs from the old ntfs driver's, and a
// mix-up would leave the read-only mark unasked on an NTFS disk.
TEST(FileSystemKinds, EachDriversTypeIsItsKind) {
  const struct {
    unsigned long type;
    FileSystemKind kind;
  } cases[] = {
      {0xEF53, FileSystemKind::Local},        {0x01021994, FileSystemKind::Local},
      {0x9123683E, FileSystemKind::Local},    {0x65735546, FileSystemKind::Fuse},
      {0x7366746E, FileSystemKind::Ntfs},     {0x5346544E, FileSystemKind::Ntfs},
      {0x4D44, FileSystemKind::Fat},          {0x2011BAB0, FileSystemKind::ExFat},
      {0xFF534D42, FileSystemKind::Smb},      {0xFE534D42, FileSystemKind::Smb},
      {0x794C7630, FileSystemKind::Overlay},  {0x6969, FileSystemKind::Other},  // nfs
      {0x2FC12FC1, FileSystemKind::Local},    {0x9FA0, FileSystemKind::Other},  // proc
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfType(c.type), c.kind) << std::hex << c.type;
  TempTree t;
  EXPECT_NE(KindOf(-1, t.root().c_str()), FileSystemKind::Unknown);
  EXPECT_EQ(KindOf(-1, (t / "missing").c_str()), FileSystemKind::Unknown);
}

}  // namespace
