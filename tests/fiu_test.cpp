// Injected faults through libfiu's POSIX preload (fiu-run -x). It fails calls by kind, not by
// file, wherever the program makes them. libfiu wraps the allocator and is loaded ahead of
// everything else, which the AddressSanitizer runtime does not survive: these tests run against
// the optimised program only (tests/CMakeLists.txt leaves them out of the sanitizer build).
#include "fault_fixture.h"

namespace {

const auto* const figures = ::testing::AddGlobalTestEnvironment(new Figures);

// libfiu's POSIX preload fails the program's input and output calls of every kind at random,
// seeded (FIU_PRNG_SEED), with an error number of its choosing, wherever they are made: the check
// of the program's own file, the dialogs' reads of standard input (a run whose answer fails to
// read stops with exit code 5) and writes, the trees, the log and the console.
TEST(Libfiu, RandomFaultsOverRandomTrees) {
  int seeds = SeedCount(80), ended = 0, deleted = 0;
  std::map<int, int> exits;
  for (int seed = 1; seed <= seeds; ++seed) {
    RandomRun run(static_cast<uint32_t>(1000 + seed));
    double p = kProbabilities[seed % std::size(kProbabilities)] / 2;
    std::vector<std::string> wrapper = {"fiu-run", "-x", "-f", ""};
    for (const char* point : {"posix/io/rw/read", "posix/io/rw/write", "posix/io/oc/open", "posix/io/oc/close",
                              "posix/io/dir/unlink", "posix/io/dir/opendir", "posix/io/dir/readdir",
                              "posix/io/rw/ftruncate"}) {
      wrapper.push_back("-c");
      wrapper.push_back(std::string("enable_random name=") + point + ",probability=" + std::to_string(p));
    }
    std::vector<std::string> env = PreloadEnvironment();
    env.push_back("FIU_PRNG_SEED=" + std::to_string(seed));
    // Relative answers: a dialog answer cut short by a failed read names no other directory.
    RunOutcome r = RunTool({.startDir = run.tree.root(), .answers = Answers("OLD", "NEW"),
                            .environment = env, .wrapper = wrapper});
    SCOPED_TRACE("seed " + std::to_string(seed) + ", p " + std::to_string(p));
    Judgement j = run.Judge(r);
    ++exits[r.exitCode];
    Count(j);
    deleted += j.deletedFiles;
    EXPECT_TRUE(j.problems.empty()) << ::testing::PrintToString(j.problems) << "\n" << r.log;
    EXPECT_TRUE(r.exitCode >= 0 && r.exitCode <= 5) << r.exitCode << r.err;
    // A failed read of standard input is no answer: the run stops before the log, with nothing
    // touched, and never goes on with a piece of an answer. (Its message on standard error may be
    // lost to a failed write here too; RunTest.AnswersThatCannotBeTakenStopBeforeTheLog reads it.)
    if (r.exitCode == 5) {
      EXPECT_FALSE(r.logExists) << r.log;
    }
    ended += r.exitCode != 0;
  }
  EXPECT_GT(ended, 0);
  EXPECT_GT(deleted, 0);
  std::cout << "libfiu random runs: " << seeds << ", files deleted: " << deleted << ", by exit code:";
  for (const auto& [code, count] : exits) std::cout << " " << code << ":" << count;
  std::cout << std::endl;
}

// Every delete fails, so every identical pair stays as equal and the log holds no deletion; then
// every delete and every take-back fail, and the run ends at the first. libfiu wraps unlink and
// rename but none of the calls relative to a directory that the deletions go through (renameat2,
// unlinkat), so these two runs use our own preload.
class RefusedDeletesTest : public FaultTest {};

TEST_F(RefusedDeletesTest, EveryDeleteFailsThenEveryTakeBackToo) {
  RunOutcome r = Run({"unlink|*|all|fail|1"});
  CheckRun(r, "every delete fails", false);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(DeletionLines(r.log).empty()) << r.log;
  std::vector<std::string> lines = r.logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(" Ficheiros iguais ") != std::string::npos; }),
            3);
  EXPECT_EQ(Snapshot(old_).size(), before1.size());

  MakeScenario();
  // The log's first ftruncate empties it at its creation; the take-backs come after.
  RunOutcome s = Run({"unlink|*|all|fail|1", "ftruncate|tolvarin.txt|2|fail|5"});
  CheckRun(s, "every delete and take-back fail", false);
  EXPECT_EQ(s.exitCode, 1);
  EXPECT_NE(s.out.find(Report("escrever no ficheiro tolvarin.txt", 5)), std::string::npos) << s.out;
  ASSERT_EQ(DeletionLines(s.log).size(), 1u) << s.log;
  EXPECT_TRUE(Exists(DeletionLines(s.log)[0]));
  EXPECT_EQ(Snapshot(old_).size(), before1.size());
}

}  // namespace
