// The pair comparison, in process: the difference count, and whole pairs compared and deleted with
// the log and the console going to files of the fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/field_forms.h"
#include "common/report.h"
#include "common/run_state.h"
#include "harness.h"
#include "platform/file.h"
#include "first_tree/first_tree.h"
#include "platform/textout.h"
#include "sweep/compare.h"

namespace {

// CountDifferences over the first n bytes of a and b agrees with a count one position at a time.
void ExpectPlainCount(const std::string& a, const std::string& b, size_t n) {
  size_t plain = 0;
  for (size_t i = 0; i < n; ++i) plain += a[i] != b[i];
  EXPECT_EQ(CountDifferences(reinterpret_cast<const unsigned char*>(a.data()),
                             reinterpret_cast<const unsigned char*>(b.data()), n),
            plain)
      << n;
}

TEST(CountDifferences, AgreesWithAPlainCountAtEveryLength) {
  std::string a = RandomBytes(BlockSize, 1);
  std::string b = a;
  for (size_t i = 0; i < b.size(); i += 7) b[i] = static_cast<char>(b[i] + 1);
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{33}, size_t{1000}, BlockSize}) {
    ExpectPlainCount(a, b, n);
  }
}

TEST(CountDifferences, AgreesWithAPlainCountPastItsSixteenBitPieces) {
  // The count is summed in pieces of 65,535 positions; lengths around their seams must agree.
  std::string a = RandomBytes(3 * 65535 + 40, 15);
  std::string b = RandomBytes(a.size(), 16);  // nearly every position differs
  for (size_t n : {size_t{65534}, size_t{65535}, size_t{65536}, 2 * size_t{65535} + 1, a.size()}) {
    ExpectPlainCount(a, b, n);
  }
}

// The pair of the walked file opened already, as the walk's open ahead leaves it once made.
void CompareOpenedPair() {
  OpenAhead walked;
  walked.file = &WalkedFile;
  walked.opened = IsOpen(WalkedFile);
  EXPECT_TRUE(ComparePair(walked));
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
    CompareOpenedPair();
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

// The counterpart is set aside and its line written ahead before the walked file is looked at
// again; a walked path that leads to another file by then (one of the same bytes, renamed over it
// after the open) refuses the deletion there, so the counterpart comes back and its line goes.
TEST_F(ComparePairTest, ARefusedDeletionTakesBackItsLineAhead) {
  const auto deletedBefore = DeletedCount;
  std::string log = CompareAfter("refused", "refused", [](const std::string& walked) {
    const std::string replacement = walked + ".replacement";
    WriteBytes(replacement, ReadBytes(walked));
    ASSERT_EQ(rename(replacement.c_str(), walked.c_str()), 0);
  });
  EXPECT_TRUE(Exists(CounterpartPath));
  EXPECT_EQ(ReadBytes(CounterpartPath), "refused");
  for (const auto& entry : std::filesystem::directory_iterator(tree.root())) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.rfind(".tolvarin-", 0), 0u) << name;
    EXPECT_NE(name.rfind(".tv-", 0), 0u) << name;
  }
  EXPECT_EQ(log.find("Ficheiro igual eliminado"), std::string::npos) << log;
  EXPECT_EQ(log, "          7 Ficheiros iguais " + WalkedPath + " " + CounterpartPath + "\r\n");
  EXPECT_EQ(DeletedCount, deletedBefore);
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
  CompareOpenedPair();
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
  CompareOpenedPair();
  EXPECT_TRUE(CloseInFile(WalkedFile));
  FlushLog();
  EXPECT_EQ(ReadBytes(tree / "log"), log + "      92165 Ficheiros iguais " + WalkedPath + " " +
                                         CounterpartPath + "\r\n");
  EXPECT_TRUE(Exists(CounterpartPath));
  EXPECT_EQ(DeletedCount, 0);
}

}  // namespace
