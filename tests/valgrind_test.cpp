// The optimised program under valgrind's memcheck, over end-to-end runs of every kind: a whole run
// with deletions, differences, missing counterparts and removed directories; the rejections; the
// fatal ends; an unprivileged run; the refusal of an altered program file; opens whose size query
// fails. memcheck must find no error and no block definitely lost, and the program must end as it
// does without valgrind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "fault_support.h"
#include "harness.h"

namespace {

std::vector<std::string> Memcheck(const std::string& logFile) {
  return {"valgrind",
          "--tool=memcheck",
          "--quiet",
          "--error-exitcode=99",
          "--leak-check=full",
          "--show-leak-kinds=definite",
          "--errors-for-leak-kinds=definite",
          "--track-origins=yes",
          "--log-file=" + logFile};
}

// The report without valgrind's note that it does not know openat2 (valgrind 3.19): the program
// then reaches the first tree one name at a time, which these runs check too.
std::string WithoutOpenat2Note(const std::string& report) {
  static const char* const kNote[] = {"unhandled amd64-linux syscall: 437", "write your own handler",
                                      "README_MISSING_SYSCALL_OR_IOCTL", "we consider this a bug",
                                      "valgrind.org/support/bug_reports"};
  std::string kept;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    end = end == std::string::npos ? report.size() : end + 1;
    const std::string line = report.substr(start, end - start);
    bool note = line.rfind("--", 0) == 0 &&
                std::any_of(std::begin(kNote), std::end(kNote),
                            [&](const char* piece) { return line.find(piece) != std::string::npos; });
    if (!note) kept += line;
    start = end;
  }
  return kept;
}

class ValgrindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(work);
    MakeDirs(old_);
    MakeDirs(neu);
  }
  void Pair(const std::string& rel, const std::string& bytes) { WritePair(old_, neu, rel, bytes); }
  // A tree with something of everything the sweep meets.
  void MakeTrees() {
    Pair("a.txt", RandomBytes(100, 1));
    Pair("deep/er/f", RandomBytes(61441, 2));
    Pair("empty", "");
    Pair("readonly", "read-only copy");
    chmod((old_ + "/readonly").c_str(), 0444);
    WriteBytes(neu + "/long", RandomBytes(11 * 30720 + 1, 3));
    std::string other = RandomBytes(11 * 30720 + 1, 3);
    other[30720] = static_cast<char>(other[30720] ^ 1);
    WriteBytes(old_ + "/long", other);
    WriteBytes(neu + "/b.txt", RandomBytes(50, 4));
    WriteBytes(old_ + "/b.txt", RandomBytes(60, 5));
    WriteBytes(neu + "/c.txt", "no counterpart");
    WriteBytes(neu + "/hard", "hard linked");
    link((neu + "/hard").c_str(), (old_ + "/hard").c_str());
    mkfifo((neu + "/fifo").c_str(), 0644);
    MakeDirs(neu + "/e");
    MakeDirs(old_ + "/e");
  }

  TempTree tree;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
};

TEST_F(ValgrindTest, EndToEndRunsAreClean) {
  std::string altered = tree / "altered";
  ASSERT_EQ(system(("cp " + std::string(TOLVARIN_EXE) + " " + altered + " && printf x >> " + altered).c_str()), 0);
  struct Case {
    std::string name;
    RunSpec run;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"a whole run", {.startDir = work, .answers = Answers(old_, neu)}, 0},
      {"a whole run, single-byte locale", {.startDir = work, .answers = Answers(old_, neu), .locale = "C"}, 0},
      {"the same answer twice", {.startDir = work, .answers = Answers(old_, old_)}, 2},
      {"first directory invalid", {.startDir = work, .answers = Answers(tree / "nope", neu)}, 2},
      {"second directory invalid", {.startDir = work, .answers = Answers(old_, tree / "nope")}, 3},
      {"console on a full device", {.startDir = work, .answers = Answers(old_, neu), .consoleToDevFull = true}, 1},
      {"log write fails", {.startDir = work, .answers = Answers(old_, neu), .fileSizeLimit = 400}, 1},
      {"as an unprivileged user", {.startDir = work, .answers = Answers(old_, neu), .unprivileged = true}, 0},
      {"an altered program file", {.startDir = work, .answers = Answers(old_, neu), .exe = altered}, 4},
      // The fstat of an open fails (through the preloaded fault library): the open fails as an
      // ordinary item, reading nothing that the failed call left unset.
      {"a size query that fails at an open",
       {.startDir = work,
        .answers = Answers(old_, neu),
        .environment = FaultEnvironment({{"fstat|NEW/deep/er/f|1|fail|5", "fstat|OLD/b.txt|1|fail|5"}, tree.root()})},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (system(("rm -rf " + old_ + " " + neu).c_str()) != 0) FAIL();
    MakeDirs(old_);
    MakeDirs(neu);
    MakeTrees();
    ChownTree(tree.root(), kNobody, kNobody);
    std::string report = tree / "memcheck.txt";
    unlink(report.c_str());
    RunSpec run = c.run;
    run.wrapper = Memcheck(report);

    RunOutcome r = RunTool(run);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    std::string written = ReadBytes(report);
    // The file size limit holds for memcheck's own report too: a note cut at the limit is dropped
    // with the rest of its line.
    if (run.fileSizeLimit >= 0 && written.size() >= static_cast<size_t>(run.fileSizeLimit) &&
        !written.empty() && written.back() != '\n') {
      written.erase(written.rfind('\n') == std::string::npos ? 0 : written.rfind('\n') + 1);
    }
    EXPECT_EQ(WithoutOpenat2Note(written), "");
    if (c.exitCode == 0) {
      EXPECT_TRUE(r.logExists);
      EXPECT_FALSE(Exists(old_ + "/a.txt"));
      EXPECT_TRUE(Exists(old_ + "/readonly"));
    }
  }
}

}  // namespace
