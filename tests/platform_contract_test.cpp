// The platform services' promises that hold on every system, written once and run against each
// back end: the Linux unit tests run them on the POSIX services, the Windows unit tests on the
// Win32 ones under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract_support.h"
#include "first_tree_support.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/textout.h"
#include "sweep/compare.h"

namespace {

// Opens path and closes it again, giving the identity a comparison would have recorded.
FileId Compared(const std::string& path) {
  InFile f;
  EXPECT_TRUE(OpenFileForReading(path, f));
  FileId id = f.id;
  EXPECT_TRUE(CloseInFile(f));
  return id;
}

std::string Bytes(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return bytes;
}

// Reads the file from its start as the comparison does, block after block while the end test
// says there is more; returns every byte read.
std::string ReadLikeTheComparison(InFile& f) {
  std::string all;
  std::vector<char> block(BlockSize);
  bool atEnd = false;
  while (TestFileEnd(f, atEnd) && !atEnd) {
    size_t got = 0;
    EXPECT_TRUE(ReadFileBytes(f, block.data(), BlockSize, got));
    if (got == 0) break;
    all.append(block.data(), got);
  }
  return all;
}

// The current directory, put back whatever a test leaves. The scratch tree is a first tree, with
// a second tree beside it: deletions and removals go through the first-tree service, as the
// sweep's do.
class PlatformContract : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ReadCurrentDir(start_)); }
  void TearDown() override { ChangeDir(start_); }
  bool Delete(const std::string& path, const FileId& compared) {
    return DeleteAsTheSweepDoes(tree.root(), path, compared, second);
  }
  bool RemoveDir(const std::string& path) { return RemoveDirAsTheSweepDoes(tree.root(), path, second); }
  ContractTree tree;
  SecondTreeBeside second;

 private:
  std::string start_;
};

TEST_F(PlatformContract, ADeletionRefusesEveryFileThatMustStay) {
  struct Case {
    std::string name;
    void (*change)(const std::string& path, const ContractTree& tree);
  };
  const std::vector<Case> cases = {
      {"read-only", [](const std::string& p, const ContractTree&) { MakeReadOnly(p); }},
      {"grown", [](const std::string& p, const ContractTree&) { AppendBytes(p, "!"); }},
      {"rewritten in place", [](const std::string& p, const ContractTree&) { SetOldModificationTime(p); }},
      {"replaced by rename",
       [](const std::string& p, const ContractTree& t) {
         WriteBytes(t / "other", "same bytes");
         RenameOver(t / "other", p);
       }},
  };
  for (const Case& c : cases) {
    const std::string path = tree / c.name;
    WriteBytes(path, "same bytes");
    const FileId id = Compared(path);
    c.change(path, tree);
    EXPECT_FALSE(Delete(path, id)) << c.name;
    EXPECT_TRUE(Exists(path)) << c.name;
  }
  const std::string plain = tree / "plain";
  WriteBytes(plain, "same bytes");
  const FileId id = Compared(plain);
  EXPECT_TRUE(Delete(plain, id));
  EXPECT_FALSE(Exists(plain));
  EXPECT_FALSE(Delete(plain, id));
  EXPECT_FALSE(Delete(plain, FileId{}));
}

TEST_F(PlatformContract, ADeletionRefusesAFileHeldOpenByAnyOfItsNames) {
  const std::string path = tree / "held";
  WriteBytes(path, "held");
  MakeHardLink(path, tree / "second");
  const std::string another = AnotherNameOf(path);
  InFile held;
  ASSERT_TRUE(OpenFileForReading(path, held));
  for (const std::string& name : {path, tree / "second", another}) {
    EXPECT_FALSE(Delete(name, held.id)) << name;
    EXPECT_TRUE(Exists(name)) << name;
  }
  ASSERT_TRUE(CloseInFile(held));
  EXPECT_TRUE(Delete(tree / "second", Compared(tree / "second")));
  EXPECT_TRUE(Exists(path));

  // The log, met by the sweep when the start directory lies in the walked tree, stays too.
  OutFile log;
  ASSERT_TRUE(ChangeDir(tree.root()));
  ASSERT_TRUE(CreateTextFile("log.txt", log));
  const FileId logId = Compared(tree / "log.txt");
  EXPECT_FALSE(Delete(tree / "log.txt", logId));
  EXPECT_TRUE(CloseOutFile(log));
  EXPECT_TRUE(Exists(tree / "log.txt"));
}

TEST_F(PlatformContract, ARemovalTakesOnlyEmptyDirectoriesNobodyIsIn) {
  for (const char* dir : {"here", "full", "empty"}) MakeDirs(tree / dir);
  WriteBytes(tree / "full/x", "x");
  WriteBytes(tree / "file", "x");
  ASSERT_TRUE(ChangeDir(tree / "here"));
  EXPECT_FALSE(RemoveDir(tree / "here"));
  EXPECT_FALSE(RemoveDir(tree / "."));
  EXPECT_FALSE(RemoveDir(tree / "full"));
  EXPECT_FALSE(RemoveDir(tree / "file"));
  EXPECT_FALSE(RemoveDir(tree / "missing"));
  EXPECT_TRUE(RemoveDir(tree / "empty"));
  EXPECT_TRUE(Exists(tree / "here"));
  EXPECT_TRUE(Exists(tree / "full/x"));
  EXPECT_TRUE(Exists(tree / "file"));
  EXPECT_FALSE(Exists(tree / "empty"));
}

// A file that grows after its last read: when that read filled its buffer right at the size seen,
// the end test asks the system and finds the growth; when it came back short, it found the end
// itself, and the growth shows in the file's identity instead, which every delete compares.
TEST_F(PlatformContract, AFileThatGrowsAfterItsLastReadIsNeverTakenAsUnchanged) {
  const std::string path = tree / "growing";
  for (size_t size : {size_t{1}, size_t{100}, BlockSize - 1, BlockSize, BlockSize + 1, 2 * BlockSize}) {
    SCOPED_TRACE(size);
    const bool lastReadFull = size % BlockSize == 0;
    const std::string bytes = Bytes(size, 11);
    WriteBytes(path, bytes);
    InFile f;
    ASSERT_TRUE(OpenFileForReading(path, f));
    EXPECT_EQ(ReadLikeTheComparison(f), bytes);
    // Every byte was read and the file was at its end; now it grows.
    AppendBytes(path, "more");
    bool atEnd = true;
    ASSERT_TRUE(TestFileEnd(f, atEnd));
    EXPECT_EQ(atEnd, !lastReadFull);
    if (lastReadFull) {
      EXPECT_EQ(ReadLikeTheComparison(f), "more");
    }
    const FileId read = f.id;
    EXPECT_TRUE(CloseInFile(f));
    EXPECT_FALSE(Compared(path) == read);
    EXPECT_FALSE(Delete(path, read));
    EXPECT_TRUE(Exists(path));
  }
}

TEST_F(PlatformContract, AFileGrownBeforeItsReadIsReadInFull) {
  // The size seen at the open must never cut a read short of bytes that are already there.
  const std::string path = tree / "grown";
  const std::string bytes = Bytes(100, 12);
  WriteBytes(path, bytes);
  InFile f;
  ASSERT_TRUE(OpenFileForReading(path, f));
  AppendBytes(path, "tail");
  EXPECT_EQ(ReadLikeTheComparison(f), bytes + "tail");
  EXPECT_TRUE(CloseInFile(f));
}

TEST_F(PlatformContract, ReadOnlyIsWhatTheOpenSaw) {
  // The deletion of an identical pair trusts this mark when it says read-only, and keeps such a
  // file without trying; a file made read-only while it was read is refused by the delete itself.
  const std::string path = tree / "marked";
  struct Case {
    bool writableAtOpen, writableAtEnd;
  };
  for (const Case& c : std::vector<Case>{{true, false}, {false, true}, {false, false}, {true, true}}) {
    SCOPED_TRACE(std::to_string(c.writableAtOpen) + std::to_string(c.writableAtEnd));
    WriteBytes(path, Bytes(BlockSize + 7, 13));
    if (!c.writableAtOpen) MakeReadOnly(path);
    InFile f;
    ASSERT_TRUE(OpenFileForReading(path, f));
    EXPECT_EQ(f.readOnly, !c.writableAtOpen);
    if (c.writableAtEnd) MakeWritable(path);
    else MakeReadOnly(path);
    EXPECT_EQ(ReadLikeTheComparison(f).size(), BlockSize + 7);
    EXPECT_EQ(f.readOnly, !c.writableAtOpen);
    const FileId id = f.id;
    EXPECT_TRUE(CloseInFile(f));
    if (!c.writableAtEnd) {
      EXPECT_FALSE(Delete(path, id));
      EXPECT_TRUE(Exists(path));
    }
    MakeWritable(path);
  }
}

// The comparison reads its two files together, one read of each in flight at once where the system
// allows: each file reads exactly as it reads alone, to its end, whatever the other's size.
TEST_F(PlatformContract, TwoFilesReadTogetherReadAsEachReadsAlone) {
  const size_t read = 8 * BlockSize;
  const std::vector<std::pair<size_t, size_t>> sizes = {
      {0, 0}, {1, 100}, {read, read}, {read + 1, 2}, {3 * read, 3 * read - 1}, {0, read + 5}};
  for (const auto& [firstSize, secondSize] : sizes) {
    SCOPED_TRACE(std::to_string(firstSize) + " and " + std::to_string(secondSize));
    const std::string bytes[2] = {Bytes(firstSize, 21), Bytes(secondSize, 22)};
    InFile files[2];
    std::string got[2];
    for (int i = 0; i < 2; ++i) {
      WriteBytes(tree / ("together" + std::to_string(i)), bytes[i]);
      ASSERT_TRUE(OpenFileForReading(tree / ("together" + std::to_string(i)), files[i]));
    }
    std::vector<char> buffers[2] = {std::vector<char>(read), std::vector<char>(read)};
    for (bool atEnd[2] = {false, false}; !atEnd[0] || !atEnd[1];) {
      ReadAsk first{&files[0], buffers[0].data(), read};
      ReadAsk second{&files[1], buffers[1].data(), read};
      ASSERT_TRUE(ReadBothFiles(first, second));
      EXPECT_TRUE(first.ok && second.ok);
      got[0].append(buffers[0].data(), first.got);
      got[1].append(buffers[1].data(), second.got);
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(TestFileEnd(files[i], atEnd[i]));
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i], bytes[i]);
      EXPECT_TRUE(CloseInFile(files[i]));
    }
  }
}

// A file closed with the pair's next calls is let go at once: nothing of the run holds it any
// more, so a deletion no longer refuses it for that; its close is made by the end.
TEST_F(PlatformContract, AFileClosedLaterIsLetGoAtOnce) {
  const std::string path = tree / "later";
  WriteBytes(path, Bytes(100, 23));
  InFile f;
  ASSERT_TRUE(OpenFileForReading(path, f));
  const FileId id = f.id;
  EXPECT_FALSE(Delete(path, id));
  CloseInFileLater(f, path);
  EXPECT_FALSE(IsOpen(f));
  SettleClosings();
  std::string failed;
  EXPECT_FALSE(ClosingFailed(failed)) << failed;
  EXPECT_TRUE(Delete(path, id));
  EXPECT_FALSE(Exists(path));
}

// Aside names carry the process's number and start, so that a later run tells a leftover of a
// process that ended from one of a live process given the same number since.
TEST(ProcessContract, ThisProcessStartIsToldAndMatchesWhatOthersAreTold) {
  const uint64_t start = ProcessStart();
  EXPECT_NE(start, 0u);
  uint64_t told = 0;
  ASSERT_TRUE(ProcessStartOf(ProcessNumber(), told));
  EXPECT_EQ(told, start);
  EXPECT_TRUE(ProcessIsRunning(ProcessNumber()));
  EXPECT_FALSE(ProcessStartOf(4000001, told));
}

}  // namespace
