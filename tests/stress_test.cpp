// The long end-to-end checks, run by tests/stress.sh and not by the regular test run: they read
// gigabytes. A pair of files over 2 GiB that differ in more than 2^31 byte positions gets the Dif
// line with the true count, a summary whose byte count is past the 32-bit range, and stays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "oracle.h"

namespace {

TEST(StressTest, PairOverTwoGiBDifferingInMoreThanTwoToThe31Positions) {
  const long long size = (1LL << 31) + 2 * 30720 + 5;
  const long long same = 10;  // the first bytes agree; every later one differs
  oracle::ScratchDir base(oracle::LargeFileBase(static_cast<unsigned long long>(size)));
  const std::string work = base / "WORK", old_ = base / "OLD", neu = base / "NEW";
  for (const std::string& d : {work, old_, neu}) MakeDirs(d);

  // The walked file: zeros, a hole taking no room. The counterpart: ten zeros, then 0xff bytes.
  int fd = open((neu + "/big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
  fd = open((old_ + "/big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<char> ones(1 << 20, '\xff');
  ASSERT_EQ(ftruncate(fd, same), 0);
  ASSERT_EQ(lseek(fd, same, SEEK_SET), same);
  for (long long left = size - same; left > 0;) {
    size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(ones.size())));
    ASSERT_EQ(write(fd, ones.data(), n), static_cast<ssize_t>(n)) << "no room for the counterpart";
    left -= static_cast<long long>(n);
  }
  close(fd);

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu)});

  ASSERT_EQ(r.exitCode, 0) << r.err;
  const long long differing = size - same;
  ASSERT_GT(differing, 1LL << 31);
  std::vector<std::string> log = r.logLines();
  ASSERT_EQ(log.size(), 4u) << r.log;
  EXPECT_EQ(log[1], oracle::Differs(differing, neu + "/big", same + 1, size));
  EXPECT_EQ(log[3], oracle::Summary(1, 0, size, 1, differing, 0));
  std::string progress;
  for (long long k = 1; k <= (size + 30719) / 30720 / 10000; ++k) progress += std::to_string(k) + " ";
  std::vector<std::string> out = r.outLines();
  EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()),
            (std::vector<std::string>{progress, log[1], oracle::Stats(size, size, 1, 0, 1, differing)}));
  struct stat st;
  ASSERT_EQ(stat((old_ + "/big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
}

}  // namespace
