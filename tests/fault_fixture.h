#pragma once
// The fixture of the fault tests (fault_test.cpp with our preloaded library, fiu_test.cpp with
// libfiu): a small pair of trees, its clean run, and the checks every faulted run must pass; and
// the seeded random trees of the random-fault runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fault_support.h"
#include "harness.h"
#include "sweep/compare.h"

inline int totalRuns = 0;
inline int totalDeleted = 0;
inline int totalWrong = 0;
inline int totalMissing = 0;

// Adds a judged run to the figures the test program prints at its end.
inline void Count(const Judgement& j) {
  ++totalRuns;
  totalDeleted += j.deletedFiles;
  totalWrong += j.deletedWrongly;
  totalMissing += j.missingFromLog;
}

// Prints the figures once every test has run; each test program registers one.
class Figures : public ::testing::Environment {
 public:
  void TearDown() override {
    std::cout << "fault runs: " << totalRuns << ", files deleted: " << totalDeleted
              << ", files deleted wrongly: " << totalWrong
              << ", deletions missing from the log: " << totalMissing << std::endl;
  }
};

// The report of a fatal input/output failure, as the program writes it.
inline std::string Report(const std::string& what, int error) {
  return "***!!!*** Erro de entrada/saida: " + what + ": " + std::strerror(error) + " (" +
         std::to_string(error) + ")";
}

// The small pair of trees every deterministic case starts from: a pair of three blocks and a
// bit, an identical pair in a subdirectory (which it empties), a pair that differs, an empty pair
// and a file without a counterpart.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(work);
    MakeScenario();
    RunOutcome clean = Run({});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    cleanLog = clean.logLines();
    cleanTrace = ReadTrace(trace);
    for (const std::string& path : DeletionLines(clean.log)) cleanDeleted.insert(path);
    ASSERT_EQ(cleanDeleted.size(), 3u) << clean.log;
    MakeScenario();
  }

  void MakeScenario() {
    if (system(("rm -rf " + old_ + " " + neu).c_str()) != 0) FAIL();
    MakeDirs(old_ + "/sub");
    MakeDirs(neu + "/sub");
    // Four whole reads: the last one ends right at the size, so the end test asks the system.
    std::string big = RandomBytes(4 * ReadSize, 21);
    std::string diff = RandomBytes(1000, 22);
    for (const std::string& root : {old_, neu}) {
      WriteBytes(root + "/big", big);
      WriteBytes(root + "/sub/small", RandomBytes(500, 23));
      WriteBytes(root + "/empty", "");
    }
    WriteBytes(neu + "/diff", diff);
    diff[700] = static_cast<char>(diff[700] ^ 1);
    WriteBytes(old_ + "/diff", diff);
    WriteBytes(neu + "/lonely", "no counterpart");
    before1 = Snapshot(old_);
    before2 = Snapshot(neu);
    if (system(("rm -rf " + copy.root() + "/OLD").c_str()) != 0) FAIL();
    CopyTree(old_, copy / "OLD");
  }

  RunOutcome Run(const std::vector<std::string>& rules, bool terminal = false) {
    unlink(trace.c_str());
    unlink(log.c_str());
    FaultPlan plan{rules, tree.root(), trace, terminal};
    return RunTool({.startDir = work, .answers = Answers(old_, neu), .environment = FaultEnvironment(plan)});
  }

  // The index in the clean log of the first line that names path.
  size_t CleanLineOf(const std::string& path) const {
    for (size_t i = 0; i < cleanLog.size(); ++i) {
      if (cleanLog[i].find(path) != std::string::npos) return i;
    }
    return cleanLog.size();
  }

  // The checks every faulted run must pass: nothing deleted wrongly, every deletion in the log,
  // nothing deleted that the clean run kept; and for a fatal end, the report, a log that is the
  // clean one cut short and closed, and no deletion after the failure.
  void CheckRun(const RunOutcome& r, const std::string& context, bool traced = true) {
    SCOPED_TRACE(context);
    Judgement j = JudgeRun(before1, copy / "OLD", old_, before2, neu, r);
    Count(j);
    EXPECT_TRUE(j.problems.empty()) << ::testing::PrintToString(j.problems) << "\n" << r.log;
    std::vector<Call> calls = ReadTrace(trace);
    for (const auto& [rel, entry] : before1) {
      if (!entry.directory && !Exists(old_ + "/" + rel)) {
        EXPECT_EQ(cleanDeleted.count(old_ + "/" + rel), 1u) << rel;
      }
    }
    if (r.exitCode == 1) {
      EXPECT_NE((r.out + r.err).find("***!!!*** Erro de entrada/saida: "), std::string::npos) << r.out << r.err;
      EXPECT_TRUE(IsPrefix(r.logLines(), cleanLog)) << r.log;
      if (traced) {
        EXPECT_TRUE(EndsRightAfterAFault(calls, log)) << r.log;
        EXPECT_FALSE(DeletesAfterFirstFault(calls));
        EXPECT_EQ(CountCalls(calls, "close", log), 1);
      }
    } else if (r.exitCode == 2 || r.exitCode == 3) {
      // The log could not be made, or a root could not be entered: rejected before the walk.
      EXPECT_EQ(Snapshot(old_).size(), before1.size());
      EXPECT_LE(r.logLines().size(), 1u) << r.log;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      ASSERT_FALSE(r.logLines().empty());
      EXPECT_EQ(r.logLines().back().rfind("Vistos: ", 0), 0u) << r.log;
    }
  }

  TempTree tree;
  TempTree copy;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
  std::string log = work + "/tolvarin.txt";
  std::string trace = tree / "trace";
  std::map<std::string, Entry> before1, before2;
  std::vector<std::string> cleanLog;
  std::vector<Call> cleanTrace;
  std::set<std::string> cleanDeleted;
};

// How many random trees the random tests run; the stress command asks for more.
inline int SeedCount(int regular) {
  const char* asked = getenv("TOLVARIN_FAULT_SEEDS");
  return asked != nullptr ? atoi(asked) : Scaled(regular);
}

// A seeded random pair of trees, snapshotted and copied, for one random-fault run.
struct RandomRun {
  TempTree tree;
  TempTree copy;
  std::map<std::string, Entry> before1, before2;

  explicit RandomRun(uint32_t seed) {
    MakeDirs(tree / "OLD");
    MakeDirs(tree / "NEW");
    MakeRandomTrees(tree / "OLD", tree / "NEW", seed);
    before1 = Snapshot(tree / "OLD");
    before2 = Snapshot(tree / "NEW");
    CopyTree(tree / "OLD", copy / "OLD");
  }
  Judgement Judge(const RunOutcome& r) { return JudgeRun(before1, copy / "OLD", tree / "OLD", before2, tree / "NEW", r); }
};

// The failure probabilities the random runs take in turn.
inline const double kProbabilities[] = {0.002, 0.01, 0.03, 0.1};
