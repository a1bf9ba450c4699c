// The long race checks, for the stress command and not the regular test run: 300 MB pairs whose
// one side another process keeps changing for as long as the program runs (flipping bytes and
// putting them back, growing and shrinking the file). The regular race tests make the same
// changes at chosen reads, the same every time; these show the same outcome with a real
// concurrent writer: the pair is never deleted, and the compared file is kept whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "fault_support.h"
#include "harness.h"

namespace {

constexpr off_t kSize = 300LL * 1000 * 1000 + 12345;

// Writes the same pseudo-random bytes to both paths.
void MakePair(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int fb = open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  std::mt19937 gen(5);
  std::vector<char> block(1 << 20);
  for (off_t done = 0; done < kSize;) {
    for (char& c : block) c = static_cast<char>(gen());
    size_t n = static_cast<size_t>(std::min<off_t>(kSize - done, static_cast<off_t>(block.size())));
    ASSERT_EQ(write(fa, block.data(), n), static_cast<ssize_t>(n));
    ASSERT_EQ(write(fb, block.data(), n), static_cast<ssize_t>(n));
    done += static_cast<off_t>(n);
  }
  close(fa);
  close(fb);
}

enum class Writer { Flip, GrowShrink };

// Starts a process that changes path in a loop until it is ended, each change undone by the
// next: a byte flipped and flipped back, or a byte appended and cut off again.
pid_t StartWriter(const std::string& path, Writer kind) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) _exit(2);
  std::mt19937_64 gen(9);
  for (;;) {
    if (kind == Writer::Flip) {
      off_t at = static_cast<off_t>(gen() % static_cast<uint64_t>(kSize));
      unsigned char byte = 0;
      if (pread(fd, &byte, 1, at) != 1) _exit(3);
      for (int twice = 0; twice < 2; ++twice) {
        byte = static_cast<unsigned char>(byte ^ 0x40);
        if (pwrite(fd, &byte, 1, at) != 1) _exit(4);
      }
    } else {
      if (pwrite(fd, "+", 1, kSize) != 1 || ftruncate(fd, kSize) != 0) _exit(5);
    }
    usleep(200);
  }
}

struct Case {
  std::string name;
  bool changeWalked;
  Writer kind;
};

class RaceStress : public ::testing::TestWithParam<Case> {};

TEST_P(RaceStress, APairChangedThroughoutItsComparisonStays) {
  const Case& c = GetParam();
  TempTree tree;
  MakeDirs(tree / "WORK");
  MakeDirs(tree / "OLD");
  MakeDirs(tree / "NEW");
  MakeDirs(tree / "OUTSIDE");
  std::string o = tree / "OLD/big", n = tree / "NEW/big";
  MakePair(n, o);
  AgeTree(tree.root());
  ASSERT_EQ(link(o.c_str(), (tree / "OUTSIDE/big").c_str()), 0);

  pid_t writer = StartWriter(c.changeWalked ? n : o, c.kind);
  RunOutcome r = RunTool({.startDir = tree / "WORK", .answers = Answers(tree / "OLD", tree / "NEW")});
  kill(writer, SIGTERM);
  int status = 0;
  waitpid(writer, &status, 0);

  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(DeletionLines(r.log).empty()) << r.log;
  EXPECT_TRUE(Exists(o));
  struct stat st;
  ASSERT_EQ(stat((tree / "OUTSIDE/big").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  bool reported = r.log.find("***???*** Dif ") != std::string::npos ||
                  r.log.find(" Ficheiros iguais " + n + " " + o) != std::string::npos;
  EXPECT_TRUE(reported) << r.log;
}

INSTANTIATE_TEST_SUITE_P(Writers, RaceStress,
                         ::testing::Values(Case{"CounterpartFlipped", false, Writer::Flip},
                                           Case{"CounterpartGrowsAndShrinks", false, Writer::GrowShrink},
                                           Case{"WalkedFlipped", true, Writer::Flip},
                                           Case{"WalkedGrowsAndShrinks", true, Writer::GrowShrink}),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

}  // namespace
