// Rules of the sweep and of the platform services it relies on, exercised in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/field_forms.h"
#include "common/report.h"
#include "common/run_state.h"
#include "harness.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/first_tree.h"
#include "platform/path.h"
#include "run/driver.h"
#include "sweep/compare.h"
#include "sweep/walker.h"

namespace {

TEST(ProgramTitle, FirstLetterKeptLaterLettersLoweredCutAtTheFirstFullStop) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tolvarin.exe", "Tolvarin"}, {"tolvarin", "tolvarin"}, {"TOLVARIN.EXE", "Tolvarin"},
      {"tOLV.a.b", "tolv"},         {".hidden", ""},          {"X", "X"}};
  for (const auto& [name, title] : cases) EXPECT_EQ(ProgramTitle(name), title) << name;
}

TEST(ProgramTitle, LaterLettersOutsideAsciiAreLoweredInTheUsersCharacterSet) {
  const std::string saved = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // "TÓLVARIN.EXE": the O with an acute accent lowered too; a first letter outside ASCII kept.
  EXPECT_EQ(ProgramTitle("T\xC3\x93LVARIN.EXE"), "T\xC3\xB3lvarin");
  EXPECT_EQ(ProgramTitle("\xC3\x89TOILE.EXE"), "\xC3\x89toile");
  setlocale(LC_ALL, saved.c_str());
}

TEST(PlainRelativePath, OnlyNamesBelowTheRoot) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},          {"a", true},      {"a/b", true},    {"a b/c.d", true}, {"..", false},
      {"a/../b", false},   {".", false},     {"a//b", false},  {"/a", false},     {"a/", false},
      {"a/./b", false},    {"..a/b..", true}};
  for (const auto& [path, plain] : cases) EXPECT_EQ(IsPlainRelativePath(path), plain) << path;
}

TEST(DriveRule, OnlyATrailingColonGetsARoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"D:", "D:/"}, {"D:/", "D:/"}, {"/data", "/data"}, {"", ""}, {"a:b", "a:b"}, {":", ":/"}};
  for (const auto& [answer, entry] : cases) EXPECT_EQ(ApplyDriveRule(answer), entry) << answer;
}

TEST(Counterpart, IsTheParam1RootFollowedByThePathBelowTheParam2Root) {
  struct Case {
    std::string root1, root2, walked, counterpart;
  };
  const std::vector<Case> cases = {
      {"/old/", "/new/", "/new/fotos/a.jpg", "/old/fotos/a.jpg"},
      {"/old/", "/", "/x/y", "/old/x/y"},
      {"/", "/new/", "/new/a", "/a"},
      {"/a b/", "/new/deep/", "/new/deep/c d/e", "/a b/c d/e"},
  };
  for (const Case& c : cases) {
    Param1Root = c.root1;
    Param2Root = c.root2;
    std::string counterpart = "left from the file before";
    CounterpartOf(c.walked, counterpart);
    EXPECT_EQ(counterpart, c.counterpart) << c.walked;
  }
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("/new", "a"), "/new/a");
}

TEST(CountDifferences, AgreesWithAPlainCountAtEveryLength) {
  std::string a = RandomBytes(BlockSize, 1);
  std::string b = a;
  for (size_t i = 0; i < b.size(); i += 7) b[i] = static_cast<char>(b[i] + 1);
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{33}, size_t{1000}, BlockSize}) {
    size_t plain = 0;
    for (size_t i = 0; i < n; ++i) plain += a[i] != b[i];
    EXPECT_EQ(CountDifferences(reinterpret_cast<const unsigned char*>(a.data()),
                               reinterpret_cast<const unsigned char*>(b.data()), n),
              plain)
        << n;
  }
}

// Opens path and closes it again, giving the identity a comparison would have recorded.
FileId Compared(const std::string& path) {
  InFile f;
  EXPECT_TRUE(OpenFileForReading(path, f));
  FileId id = f.id;
  EXPECT_TRUE(CloseInFile(f));
  return id;
}

TEST(RemoveFile, RefusesEveryFileThatMustStay) {
  TempTree t;
  struct Case {
    std::string name;
    void (*change)(const std::string& path, const std::string& dir);
  };
  const std::vector<Case> cases = {
      {"read-only", [](const std::string& p, const std::string&) { chmod(p.c_str(), 0444); }},
      {"grown", [](const std::string& p, const std::string&) {
         int fd = open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "!", 1), 1);
         close(fd);
       }},
      {"rewritten in place",
       [](const std::string& p, const std::string&) {
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
      {"replaced by rename",
       [](const std::string& p, const std::string& dir) {
         WriteBytes(dir + "/other", "same bytes");
         ASSERT_EQ(rename((dir + "/other").c_str(), p.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    std::string path = t / c.name;
    WriteBytes(path, "same bytes");
    FileId id = Compared(path);
    c.change(path, t.root());
    EXPECT_FALSE(RemoveFile(path, id)) << c.name;
    EXPECT_TRUE(Exists(path)) << c.name;
  }
  std::string plain = t / "plain";
  WriteBytes(plain, "same bytes");
  EXPECT_TRUE(RemoveFile(plain, Compared(plain)));
  EXPECT_FALSE(Exists(plain));
  EXPECT_FALSE(RemoveFile(plain, FileId{}));
}

TEST(RemoveFile, RefusesAFileHeldOpenByAnyOfItsNames) {
  TempTree t;
  std::string path = t / "held";
  WriteBytes(path, "held");
  ASSERT_EQ(link(path.c_str(), (t / "second").c_str()), 0);
  ASSERT_EQ(symlink(path.c_str(), (t / "third").c_str()), 0);
  InFile held;
  ASSERT_TRUE(OpenFileForReading(path, held));
  for (const char* name : {"held", "second", "third"}) {
    EXPECT_FALSE(RemoveFile(t / name, held.id)) << name;
    EXPECT_TRUE(Exists(t / name)) << name;
  }
  ASSERT_TRUE(CloseInFile(held));
  EXPECT_TRUE(RemoveFile(t / "second", Compared(t / "second")));
}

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

TEST(RemoveEmptyDir, RefusesTheCurrentDirectoryAndFullOnes) {
  TempTree t;
  MakeDirs(t / "here");
  MakeDirs(t / "full");
  WriteBytes(t / "full/x", "x");
  MakeDirs(t / "empty");
  std::string start;
  ASSERT_TRUE(ReadCurrentDir(start));
  ASSERT_TRUE(ChangeDir(t / "here"));
  EXPECT_FALSE(RemoveEmptyDir(t / "here"));
  EXPECT_FALSE(RemoveEmptyDir("."));
  EXPECT_FALSE(RemoveEmptyDir(t / "full"));
  EXPECT_TRUE(RemoveEmptyDir(t / "empty"));
  ASSERT_TRUE(ChangeDir(start));
  EXPECT_TRUE(Exists(t / "here"));
  EXPECT_FALSE(Exists(t / "empty"));
}

// A pair compared in-process, with the log and the console going to files of the fixture.
class ComparePairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateTextFile(tree / "log", LogFile));
    savedStdout = dup(1);
    int console = open((tree / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console, 1);
    close(console);
    ResetCounters();
    TotalBytes = 0;
    WalkedPath = tree / "walked";
    CounterpartPath = tree / "counterpart";
    // The fixture's directory is the first tree; the second lies beside it.
    MakeDirs(tree / "second");
    Param1Root = tree.root() + "/";
    Param2Root = tree / "second/";
    ASSERT_TRUE(HoldFirstTree(Param1Root, Param2Root));
  }
  void TearDown() override {
    FlushConsole();
    dup2(savedStdout, 1);
    close(savedStdout);
    CloseOutFile(LogFile);
  }
  // Opens the walked file, lets change act on the two files, then compares the pair.
  std::string CompareAfter(const std::string& walked, const std::string& counterpart,
                           void (*change)(const std::string& walked)) {
    WriteBytes(WalkedPath, walked);
    WriteBytes(CounterpartPath, counterpart);
    EXPECT_TRUE(OpenFileForReading(WalkedPath, WalkedFile));
    change(WalkedPath);
    ComparePair();
    EXPECT_TRUE(CloseInFile(WalkedFile));
    FlushLog();  // lines that announce no deletion wait for the next deletion or the walk's end
    return ReadBytes(tree / "log");
  }

  TempTree tree;
  int savedStdout = -1;
};

TEST_F(ComparePairTest, AFileChangedDuringTheComparisonIsNeverTakenAsEqual) {
  struct Case {
    std::string name;
    size_t size;
    void (*change)(const std::string& walked);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"walked grows", 100,
       [](const std::string& w) {
         int fd = open(w.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "12345", 5), 5);
         close(fd);
       },
       "Dif 5 WALKED pos  1.01000000000000E+0002 de  1.05000000000000E+0002"},
      {"walked cut within the block", 100, [](const std::string& w) { ASSERT_EQ(truncate(w.c_str(), 60), 0); },
       "Dif 40 WALKED pos  6.10000000000000E+0001 de  1.00000000000000E+0002"},
      {"walked cut at a block boundary", 2 * BlockSize,
       [](const std::string& w) { ASSERT_EQ(truncate(w.c_str(), BlockSize), 0); },
       "Dif 30720 WALKED pos  3.07210000000000E+0004 de  6.14400000000000E+0004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(TruncateOutFile(LogFile, 0));
    std::string bytes = RandomBytes(c.size, 3);
    std::string log = CompareAfter(bytes, bytes, c.change);
    std::string expected = c.expected;
    expected.replace(expected.find("WALKED"), 6, WalkedPath);
    EXPECT_EQ(log, "***???*** " + expected + "\r\n");
    EXPECT_TRUE(Exists(CounterpartPath));
  }
}

TEST_F(ComparePairTest, AnUnchangedIdenticalPairLosesItsCounterpart) {
  std::string bytes = RandomBytes(BlockSize + 1, 4);
  std::string log = CompareAfter(bytes, bytes, [](const std::string&) {});
  EXPECT_EQ(log, "      30721 Ficheiro igual eliminado " + CounterpartPath + "\r\n");
  EXPECT_FALSE(Exists(CounterpartPath));
  EXPECT_EQ(DeletedCount, 1);
  EXPECT_EQ(TotalBytes, BlockSize + 1.0);
}

TEST_F(ComparePairTest, ARefusedDeletionTakesBackItsLineAhead) {
  std::string log = CompareAfter("refused", "refused", [](const std::string& walked) {
    chmod((walked.substr(0, walked.rfind('/')) + "/counterpart").c_str(), 0444);
  });
  EXPECT_TRUE(Exists(CounterpartPath));
  EXPECT_EQ(log, "          7 Ficheiros iguais " + WalkedPath + " " + CounterpartPath + "\r\n");
  EXPECT_EQ(DeletedCount, 0);
}

// The run's own log met as a walked file, with a counterpart holding exactly what the log held
// when it was opened: the deletion's line, written ahead, makes the log grow, so the twin stays.
// The pair compared next, an ordinary one, is still deleted.
TEST_F(ComparePairTest, AWalkedFileThatIsTheLogNeverCostsItsCounterpart) {
  WriteLogLine("Dir corrente: somewhere");
  const std::string logPath = tree / "log";
  const std::string logBytes = ReadBytes(logPath);
  WriteBytes(CounterpartPath, logBytes);
  WalkedPath = logPath;
  ASSERT_TRUE(OpenFileForReading(WalkedPath, WalkedFile));
  ComparePair();
  FlushLog();
  EXPECT_TRUE(CloseInFile(WalkedFile));
  const std::string kept = Pad(std::to_string(logBytes.size()), 11) + " Ficheiros iguais " + logPath + " " +
                           CounterpartPath + "\r\n";
  EXPECT_EQ(ReadBytes(logPath), logBytes + kept);
  EXPECT_EQ(ReadBytes(CounterpartPath), logBytes);
  EXPECT_EQ(DeletedCount, 0);

  WalkedPath = tree / "walked";
  std::string log = CompareAfter("control", "control", [](const std::string&) {});
  EXPECT_EQ(log, logBytes + kept + "          7 Ficheiro igual eliminado " + CounterpartPath + "\r\n");
  EXPECT_FALSE(Exists(CounterpartPath));
  EXPECT_EQ(DeletedCount, 1);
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

// A file that grows after its last read: when that read filled its buffer right at the size seen,
// the end test asks the system and finds the growth; when it came back short, it found the end
// itself, and the growth shows in the file's identity instead, which every delete compares.
TEST(TestFileEnd, AFileThatGrowsAfterItsLastReadIsNeverTakenAsUnchanged) {
  TempTree t;
  std::string path = t / "growing";
  for (size_t size : {size_t{1}, size_t{100}, BlockSize - 1, BlockSize, BlockSize + 1, 2 * BlockSize}) {
    SCOPED_TRACE(size);
    const bool lastReadFull = size % BlockSize == 0;
    std::string bytes = RandomBytes(size, 11);
    WriteBytes(path, bytes);
    InFile f;
    ASSERT_TRUE(OpenFileForReading(path, f));
    EXPECT_EQ(ReadLikeTheComparison(f), bytes);
    // Every byte was read and the file was at its end; now it grows.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "more", 4), 4);
    close(fd);
    bool atEnd = true;
    ASSERT_TRUE(TestFileEnd(f, atEnd));
    EXPECT_EQ(atEnd, !lastReadFull);
    if (lastReadFull) {
      EXPECT_EQ(ReadLikeTheComparison(f), "more");
    }
    const FileId read = f.id;
    EXPECT_TRUE(CloseInFile(f));
    EXPECT_FALSE(Compared(path) == read);
    EXPECT_FALSE(RemoveFile(path, read));
    EXPECT_TRUE(Exists(path));
  }
}

TEST(ReadFileBytes, AFileGrownBeforeItsReadIsReadInFull) {
  // The size seen at the open must never cut a read short of bytes that are already there.
  TempTree t;
  std::string path = t / "grown";
  std::string bytes = RandomBytes(100, 12);
  WriteBytes(path, bytes);
  InFile f;
  ASSERT_TRUE(OpenFileForReading(path, f));
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, "tail", 4), 4);
  close(fd);
  EXPECT_EQ(ReadLikeTheComparison(f), bytes + "tail");
  EXPECT_TRUE(CloseInFile(f));
}

TEST(InFile, ReadOnlyIsWhatTheOpenSaw) {
  // The deletion of an identical pair trusts this mark when it says read-only, and keeps such a
  // file without trying; a file made read-only while it was read is refused by the delete itself.
  TempTree t;
  std::string path = t / "marked";
  struct Case {
    mode_t atOpen, atEnd;
  };
  for (const Case& c : std::vector<Case>{{0644, 0444}, {0444, 0644}, {0444, 0444}, {0600, 0600}}) {
    SCOPED_TRACE(c.atOpen);
    WriteBytes(path, RandomBytes(BlockSize + 7, 13));
    ASSERT_EQ(chmod(path.c_str(), c.atOpen), 0);
    InFile f;
    ASSERT_TRUE(OpenFileForReading(path, f));
    EXPECT_EQ(f.readOnly, (c.atOpen & 0222) == 0);
    ASSERT_EQ(chmod(path.c_str(), c.atEnd), 0);
    EXPECT_EQ(ReadLikeTheComparison(f).size(), BlockSize + 7);
    EXPECT_EQ(f.readOnly, (c.atOpen & 0222) == 0);
    const FileId id = f.id;
    EXPECT_TRUE(CloseInFile(f));
    if ((c.atEnd & 0222) == 0) {
      EXPECT_FALSE(RemoveFile(path, id));
      EXPECT_TRUE(Exists(path));
    }
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
}

TEST(RemoveEmptyDir, TheRefusedCurrentDirectoryFollowsEveryChange) {
  TempTree t;
  std::string start;
  ASSERT_TRUE(ReadCurrentDir(start));
  MakeDirs(t / "a");
  MakeDirs(t / "b");
  ASSERT_TRUE(ChangeDir(t / "a"));
  EXPECT_FALSE(RemoveEmptyDir(t / "a"));
  EXPECT_TRUE(RemoveEmptyDir(t / "b"));
  MakeDirs(t / "b");
  ASSERT_TRUE(ChangeDir(t / "b"));
  EXPECT_FALSE(RemoveEmptyDir(t / "b"));
  EXPECT_FALSE(RemoveEmptyDir("."));
  EXPECT_TRUE(RemoveEmptyDir(t / "a"));
  // A change that fails leaves the current directory, and its refusal, as they were.
  EXPECT_FALSE(ChangeDir(t / "missing"));
  EXPECT_FALSE(RemoveEmptyDir(t / "b"));
  ASSERT_TRUE(ChangeDir(start));
  EXPECT_TRUE(RemoveEmptyDir(t / "b"));
}

TEST_F(ComparePairTest, AReadOnlyCounterpartIsReportedEqualWithNothingTakenBack) {
  // The line of a refused deletion is the only line, and nothing is deleted, for every kind of
  // refusal: read-only, and the walked file itself reached by a second name.
  std::string bytes = RandomBytes(3 * BlockSize + 5, 14);
  std::string log = CompareAfter(bytes, bytes, [](const std::string& walked) {
    chmod((walked.substr(0, walked.rfind('/')) + "/counterpart").c_str(), 0444);
  });
  EXPECT_EQ(log, "      92165 Ficheiros iguais " + WalkedPath + " " + CounterpartPath + "\r\n");
  EXPECT_TRUE(Exists(CounterpartPath));
  EXPECT_EQ(DeletedCount, 0);
  EXPECT_EQ(LogFile.length, static_cast<int64_t>(log.size()));

  ASSERT_EQ(chmod(CounterpartPath.c_str(), 0644), 0);
  ASSERT_EQ(unlink(CounterpartPath.c_str()), 0);
  ASSERT_EQ(link(WalkedPath.c_str(), CounterpartPath.c_str()), 0);
  ASSERT_TRUE(OpenFileForReading(WalkedPath, WalkedFile));
  ComparePair();
  EXPECT_TRUE(CloseInFile(WalkedFile));
  FlushLog();
  EXPECT_EQ(ReadBytes(tree / "log"), log + "      92165 Ficheiros iguais " + WalkedPath + " " +
                                         CounterpartPath + "\r\n");
  EXPECT_TRUE(Exists(CounterpartPath));
  EXPECT_EQ(DeletedCount, 0);
}

TEST(CountDifferences, AgreesWithAPlainCountPastItsSixteenBitPieces) {
  // The count is summed in pieces of 65,535 positions; lengths around their seams must agree.
  std::string a = RandomBytes(3 * 65535 + 40, 15);
  std::string b = RandomBytes(a.size(), 16);  // nearly every position differs
  for (size_t n : {size_t{65534}, size_t{65535}, size_t{65536}, 2 * size_t{65535} + 1, a.size()}) {
    size_t plain = 0;
    for (size_t i = 0; i < n; ++i) plain += a[i] != b[i];
    EXPECT_EQ(CountDifferences(reinterpret_cast<const unsigned char*>(a.data()),
                               reinterpret_cast<const unsigned char*>(b.data()), n),
              plain)
        << n;
  }
}

}  // namespace
