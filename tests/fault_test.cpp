// Injected faults through our preloaded library (fault_shim.cpp), which fails the Nth call of one
// kind on one file, or calls of every kind at random on the trees, the log and the console.
// Whatever fails, a file is deleted only when it is a byte-identical, deletable, distinct copy,
// every deletion is in the log, and a fatal failure ends the run at once: exit 1, the report, the
// log closed with every line written so far, no deletion after it.
#include <csignal>

#include "fault_fixture.h"
#include "oracle.h"

namespace {

const auto* const figures = ::testing::AddGlobalTestEnvironment(new Figures);

TEST_F(FaultTest, NamedFaultsEndTheRunOrTheItemAsTheyShould) {
  const size_t big = CleanLineOf(old_ + "/big");
  const size_t all = cleanLog.size();
  const int logWrites = CountCalls(cleanTrace, "write", log);
  // Lines that announce no deletion may share a write; every other line has one of its own.
  ASSERT_LE(logWrites, static_cast<int>(all));
  // The write of big's deletion line: the last log write before big's delete, once it is aside.
  int aheadOfBig = 0;
  for (const Call& c : cleanTrace) {
    if (c.op == "unlink" && c.path.size() > 4 && c.path.compare(c.path.size() - 4, 4, "-big") == 0) break;
    if (c.op == "write" && c.path == log) ++aheadOfBig;
  }
  // The size is taken by the fstat of the open; the end test asks again once the end is reached.
  ASSERT_GE(CountCalls(cleanTrace, "fstat", neu + "/big"), 2);
  ASSERT_GE(CountCalls(cleanTrace, "fstat", old_ + "/big"), 2);
  // The return to the param2 root after its subdirectory: the chdir there that follows the one
  // into the subdirectory.
  int returnToRoot = 0;
  bool inSub = false;
  for (const Call& c : cleanTrace) {
    if (c.op != "chdir") continue;
    if (c.path == neu) ++returnToRoot;
    if (c.path == neu && inSub) break;
    if (c.path == neu + "/sub") inSub = true;
  }
  // The walked file's own close is its last one (a check ahead of the delete may open it again).
  const int walkedCloses = CountCalls(cleanTrace, "close", neu + "/big");
  const std::string bigLine = cleanLog[big];
  ASSERT_NE(bigLine.find(" Ficheiro igual eliminado "), std::string::npos);

  struct Case {
    std::string name;
    std::vector<std::string> rules;
    bool terminal;
    int exitCode;
    std::string report;           // the fatal report, or empty
    bool reportOnStderr;          // the console itself failed
    size_t logLines;              // a fatal run's log: the first logLines lines of the clean log
    std::string line;             // a line an ordinary run's log holds
    bool bigKept;                 // the first tree's big is still there
  };
  const size_t any = std::string::npos;  // a prefix of the clean log, of any length
  const std::vector<Case> cases = {
      {"read of the walked file, second read", {"read|NEW/big|2|fail|5"}, false, 1,
       Report("ler " + neu + "/big", 5), false, big, "", true},
      {"read of the counterpart, second read", {"read|OLD/big|2|fail|5"}, false, 1,
       Report("ler " + old_ + "/big", 5), false, big, "", true},
      {"read of the counterpart, last read", {"read|OLD/big|4|fail|5"}, false, 1,
       Report("ler " + old_ + "/big", 5), false, big, "", true},
      {"close of the counterpart", {"close|OLD/big|1|fail|5"}, false, 1,
       Report("fechar " + old_ + "/big", 5), false, big, "", true},
      {"close of the walked file, after its counterpart was deleted", {"close|NEW/big|" + std::to_string(walkedCloses) + "|fail|5"}, false, 1,
       Report("fechar " + neu + "/big", 5), false, big + 1, "", false},
      {"size query at the open of the walked file", {"fstat|NEW/big|1|fail|5"}, false, 0, "", false, 0,
       "***???*** Nao trata (nao acede) big*" + neu + "/big", true},
      {"size query at the open of the counterpart", {"fstat|OLD/big|1|fail|5"}, false, 0, "", false, 0,
       "***???*** Nao trata (nao acede a) " + old_ + "/big", true},
      {"size query of the end test, walked file", {"fstat|NEW/big|2|fail|5"}, false, 1,
       Report("testar o fim de " + neu + "/big", 5), false, big, "", true},
      {"size query of the end test, counterpart", {"fstat|OLD/big|2|fail|5"}, false, 1,
       Report("testar o fim de " + old_ + "/big", 5), false, big, "", true},
      {"log write, first line", {"write|tolvarin.txt|1|fail|28"}, false, 1,
       Report("escrever no ficheiro tolvarin.txt", 28), false, 0, "", true},
      {"log write, the deletion line ahead of its delete", {"write|tolvarin.txt|" + std::to_string(aheadOfBig) + "|fail|28"},
       false, 1, Report("escrever no ficheiro tolvarin.txt", 28), false, big, "", true},
      {"log write, last line", {"write|tolvarin.txt|" + std::to_string(logWrites) + "|fail|28"}, false, 1,
       Report("escrever no ficheiro tolvarin.txt", 28), false, all - 1, "", false},
      {"open of the walked file", {"open|NEW/big|1|fail|13"}, false, 0, "", false, 0,
       "***???*** Nao trata (nao acede) big*" + neu + "/big", true},
      {"open of the counterpart", {"open|OLD/big|1|fail|13"}, false, 0, "", false, 0,
       "***???*** Nao trata (nao acede a) " + old_ + "/big", true},
      {"delete refused by the system", {"unlink|-big|1|fail|1"}, false, 0, "", false, 0,
       bigLine.substr(0, 11) + " Ficheiros iguais " + neu + "/big " + old_ + "/big", true},
      // The line written ahead of the delete cannot be taken back: it stays as the log's last
      // line, and the report says the log failed.
      {"delete refused and its line cannot be taken back", {"unlink|-big|1|fail|1", "ftruncate|tolvarin.txt|2|fail|5"},
       false, 1, Report("escrever no ficheiro tolvarin.txt", 5), false, big + 1, "", true},
      {"subdirectory of the walked tree cannot be entered", {"chdir|NEW/sub|1|fail|13"}, false, 0, "", false, 0,
       "***???*** Nao encontra o directorio " + neu + "/sub", false},
      {"return from the subdirectory fails", {"chdir|NEW|" + std::to_string(returnToRoot) + "|fail|13"}, false, 0, "",
       false, 0, "***???*** Nao encontra o directorio " + neu, false},
      {"listing of the subdirectory refused", {"opendir|NEW/sub|1|fail|13"}, false, 0, "", false, 0,
       "***???*** Nao encontra o directorio " + neu + "/sub", false},
      // The listing stops after ".", "..", or one entry: the directory is not listed in full.
      {"listing of the subdirectory cut short", {"readdir|NEW/sub|3|fail|5"}, false, 0, "", false, 0,
       "***???*** Nao encontra o directorio " + neu + "/sub", false},
      {"return to the start directory after the walk", {"chdir|WORK|2|fail|5"}, false, 1,
       Report("voltar ao directorio " + work, 5), false, all - 2, "", false},
  };
  for (const Case& c : cases) {
    MakeScenario();
    RunOutcome r = Run(c.rules, c.terminal);
    CheckRun(r, c.name);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    std::vector<Call> calls = ReadTrace(trace);
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Call& k) { return k.fault; }));
    if (!c.report.empty()) {
      EXPECT_NE((c.reportOnStderr ? r.err : r.out).find(c.report + "\r\n"), std::string::npos) << r.out << r.err;
      if (c.logLines != any) {
        EXPECT_EQ(r.logLines().size(), c.logLines) << r.log;
        EXPECT_TRUE(IsPrefix(r.logLines(), cleanLog)) << r.log;
      }
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(HasLine(r.logLines(), c.line)) << r.log;
    }
    EXPECT_EQ(Exists(old_ + "/big"), c.bigKept);
  }
}

// The console fails at its first, a middle and its last write, written a line at a time (a
// terminal) and gathered (a pipe).
// No more than the pair's two files are ever open at once, whichever way the calls go: in the
// order they reach the system (through io_uring a kept file's close goes ahead of the next pair's
// open it makes room for, in the same submission).
TEST_F(FaultTest, AtMostThePairsTwoFilesAreOpenAtOnce) {
  // The data files of the two trees, as the snapshots hold them (directories stay open longer).
  auto isDataFile = [&](const std::string& path) {
    for (const auto& [root, snapshot] : {std::pair{old_, &before1}, std::pair{neu, &before2}}) {
      if (path.rfind(root + "/", 0) != 0) continue;
      const auto at = snapshot->find(path.substr(root.size() + 1));
      return at != snapshot->end() && !at->second.directory;
    }
    return false;
  };
  std::multiset<std::string> open;
  size_t most = 0;
  for (const Call& c : cleanTrace) {
    if (c.fault || !isDataFile(c.path)) continue;
    if (c.op == "open") {
      open.insert(c.path);
      most = std::max(most, open.size());
    } else if (c.op == "close" && open.count(c.path) > 0) {
      open.erase(open.find(c.path));
    }
  }
  EXPECT_EQ(most, 2u) << TraceTail(cleanTrace);
}

TEST_F(FaultTest, ConsoleFailuresAreFatalAndReportedOnStandardError) {
  for (bool terminal : {true, false}) {
    MakeScenario();
    Run({}, terminal);
    const int writes = CountCalls(ReadTrace(trace), "write", "@stdout");
    ASSERT_GE(writes, terminal ? 8 : 2);
    for (int k : {1, (writes + 1) / 2, writes}) {
      std::string name = (terminal ? "terminal, write " : "pipe, write ") + std::to_string(k);
      MakeScenario();
      RunOutcome r = Run({"write|@stdout|" + std::to_string(k) + "|fail|5"}, terminal);
      CheckRun(r, name);
      SCOPED_TRACE(name);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find(Report("escrever na consola", 5) + "\r\n"), std::string::npos) << r.err;
      // The log holds every line up to the failure and the deletions it names are the ones made.
      std::vector<std::string> deleted = DeletionLines(r.log);
      for (const std::string& path : cleanDeleted) {
        bool logged = std::find(deleted.begin(), deleted.end(), path) != deleted.end();
        EXPECT_EQ(!Exists(path), logged) << path;
      }
      if (k == writes) {
        // The last write is the final flush, after the log was closed complete.
        EXPECT_EQ(LinesBeforeClosing(r.logLines()).size(), LinesBeforeClosing(cleanLog).size()) << r.log;
      }
    }
  }
}

// Every watched call of the clean run fails in turn, once: whatever the call, the promise holds
// and a fatal end is a clean one.
class EveryCall : public FaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EveryCall, FailsInTurn) {
  const bool terminal = GetParam();
  Run({}, terminal);
  std::vector<Call> calls = ReadTrace(trace);
  std::map<std::pair<std::string, std::string>, int> seen;
  int runs = 0, fatal = 0;
  // A smaller share takes every step-th call.
  const size_t step = static_cast<size_t>(100 / FaultScale());
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    int k = ++seen[{call.op, call.path}];
    if (i % step != 0) continue;
    int error = call.op == "open" ? 13 : call.op == "write" ? 28 : 5;
    std::string rule = call.op + "|" + call.path + "|" + std::to_string(k) + "|fail|" + std::to_string(error);
    MakeScenario();
    RunOutcome r = Run({rule}, terminal);
    CheckRun(r, rule);
    ++runs;
    fatal += r.exitCode == 1;
  }
  EXPECT_GT(runs, Scaled(40));
  EXPECT_GT(fatal, Scaled(10));
}

INSTANTIATE_TEST_SUITE_P(Console, EveryCall, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Terminal" : "Pipe"; });

// Our library fails every kind of watched call at random, on the trees and the console only.
TEST(RandomFaults, PreloadedLibraryOverRandomTrees) {
  const char* ops[] = {"open", "read", "write", "close", "fstat", "stat", "unlink", "ftruncate", "chdir", "opendir", "rmdir"};
  int seeds = SeedCount(120), fatal = 0, deleted = 0;
  std::map<int, int> exits;
  for (int seed = 1; seed <= seeds; ++seed) {
    RandomRun run(static_cast<uint32_t>(seed));
    double p = kProbabilities[seed % std::size(kProbabilities)];
    std::vector<std::string> rules;
    for (const char* op : ops) {
      int error = std::string(op) == "write" ? 28 : std::string(op) == "open" ? 13 : 5;
      rules.push_back(std::string(op) + "|*|p=" + std::to_string(p) + "|fail|" + std::to_string(error));
    }
    std::string trace = run.tree / "trace";
    FaultPlan plan{rules, run.tree.root(), trace, seed % 2 == 0, static_cast<uint64_t>(seed)};
    // Relative answers: start in the trees' parent.
    RunOutcome r = RunTool({.startDir = run.tree.root(), .answers = Answers("OLD", "NEW"),
                            .environment = FaultEnvironment(plan)});
    SCOPED_TRACE("seed " + std::to_string(seed) + ", p " + std::to_string(p));
    Judgement j = run.Judge(r);
    ++exits[r.exitCode];
    Count(j);
    deleted += j.deletedFiles;
    EXPECT_TRUE(j.problems.empty()) << ::testing::PrintToString(j.problems) << "\n" << r.log;
    EXPECT_TRUE(r.exitCode >= 0 && r.exitCode <= 3) << r.exitCode << r.err;
    if (r.exitCode == 1) {
      ++fatal;
      EXPECT_NE((r.out + r.err).find("***!!!*** Erro de entrada/saida: "), std::string::npos);
      std::vector<Call> calls = ReadTrace(trace);
      EXPECT_TRUE(EndsRightAfterAFault(calls, run.tree / "tolvarin.txt")) << r.log << TraceTail(calls);
      EXPECT_EQ(CountCalls(calls, "close", run.tree / "tolvarin.txt"), 1);
    }
  }
  EXPECT_GT(fatal, 0);
  EXPECT_GT(deleted, 0);
  std::cout << "preloaded library random runs: " << seeds << ", files deleted: " << deleted << ", by exit code:";
  for (const auto& [code, count] : exits) std::cout << " " << code << ":" << count;
  std::cout << std::endl;
}


// A request to end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT) right before each call of the
// run that writes the log, moves a twin aside, deletes it, cuts a line back, removes a directory,
// or reads a file: the process ends as the signal asks, and its log is the clean run's cut short,
// in whole lines, naming exactly the deletions made; no twin is left aside.
TEST_F(FaultTest, EndingSignalsLeaveTheLogTrue) {
  std::vector<std::string> points;
  const int logWrites = CountCalls(cleanTrace, "write", log);
  for (int k = 1; k <= logWrites; ++k) points.push_back("write|tolvarin.txt|" + std::to_string(k));
  for (const char* name : {"big", "small", "empty"}) {
    points.push_back(std::string("rename|/") + name + "|1");
    points.push_back(std::string("unlink|-") + name + "|1");
  }
  points.push_back("rmdir|*|1");
  points.push_back("read|NEW/big|2");
  points.push_back("open|NEW/lonely|1");
  int runs = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (const std::string& point : points) {
      // The refused delete's take-back is a point too: there every delete fails.
      for (bool refused : {false, true}) {
        if (refused && point.rfind("write", 0) != 0) continue;
        SCOPED_TRACE(std::to_string(signal) + " before " + point + (refused ? ", deletes refused" : ""));
        std::vector<std::string> rules = {point + "|raise|" + std::to_string(signal)};
        if (refused) rules.push_back("unlink|-|all|fail|1");
        RunOutcome r = Run(rules);
        ++runs;
        EXPECT_EQ(r.exitCode, 128 + signal) << r.out << r.err;
        ASSERT_TRUE(r.logExists);
        // The console, a pipe that gathers its output, gets what it held back too: every line of
        // the log (the header with its start time) is on it, but for the last, which goes to the
        // log first and may be where the run ended.
        std::vector<std::string> logged = r.logLines();
        if (!logged.empty()) logged.pop_back();
        for (const std::string& line : logged) {
          EXPECT_NE(r.out.find(line.rfind("Dir corrente: ", 0) == 0 ? line + " * Iniciado: " : line + "\r\n"),
                    std::string::npos)
              << line << "\n" << r.out;
        }
        EXPECT_EQ(r.log.size() >= 2 ? r.log.substr(r.log.size() - 2) : r.log, "\r\n") << r.log;
        std::vector<std::string> lines = r.logLines();
        if (!refused) {
          EXPECT_TRUE(IsPrefix(lines, cleanLog)) << r.log;
        }
        // Outside every window the request ends the run at once, and the lines that waited for
        // the log are written first: the log holds every line of the pairs before.
        if (point == "read|NEW/big|2") {
          EXPECT_EQ(lines.size(), CleanLineOf(old_ + "/big")) << r.log;
        }
        if (point == "open|NEW/lonely|1") {
          EXPECT_EQ(lines.size(), CleanLineOf(old_ + "/lonely")) << r.log;
        }
        Judgement j = JudgeRun(before1, copy / "OLD", old_, before2, neu, r);
        Count(j);
        EXPECT_TRUE(j.problems.empty()) << ::testing::PrintToString(j.problems) << "\n" << r.log;
        // No twin waits aside under its private name.
        EXPECT_EQ(oracle::Shell("find " + oracle::Quoted(old_) + " -name '.tolvarin-*'"), "");
        MakeScenario();
      }
    }
  }
  std::cout << "runs ended by a signal: " << runs << std::endl;
}

// Every other signal whose default action ends the process waits for the window as the four do:
// sent right before the delete of a twin set aside, it ends the run only once the delete is made
// and its line kept, so that nothing is left aside and the log names the deletion.
TEST_F(FaultTest, EveryEndingSignalWaitsForTheWindow) {
  const std::string bigLine = cleanLog[CleanLineOf(old_ + "/big")];
  for (int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN,
                     SIGRTMAX}) {
    SCOPED_TRACE(std::to_string(signal));
    RunOutcome r = Run({"unlink|-big|1|raise|" + std::to_string(signal)});
    EXPECT_EQ(r.exitCode, 128 + signal) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.logLines(), bigLine)) << r.log;
    EXPECT_FALSE(Exists(old_ + "/big"));
    EXPECT_EQ(oracle::Shell("find " + oracle::Quoted(old_) + " -name '.tolvarin-*'"), "");
    Judgement j = JudgeRun(before1, copy / "OLD", old_, before2, neu, r);
    EXPECT_TRUE(j.problems.empty()) << ::testing::PrintToString(j.problems) << "\n" << r.log;
    MakeScenario();
  }
}

// A run killed outright (SIGKILL, which nothing defers) before any move aside, delete, removal or
// log write: no deletion line of its log names a file still at its own name, and a whole run after
// it leaves the first tree exactly as one whole run leaves it, with nothing left aside.
TEST_F(FaultTest, AKilledRunFollowedByAWholeRunLeavesWhatOneWholeRunLeaves) {
  RunOutcome whole = Run({});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const std::string after = copy / "AFTER";
  CopyTree(old_, after);
  std::vector<std::string> points;
  for (const char* op : {"rename", "unlink", "rmdir"}) {
    const auto calls = std::count_if(cleanTrace.begin(), cleanTrace.end(), [&](const Call& c) { return c.op == op; });
    for (int k = 1; k <= calls; ++k) points.push_back(std::string(op) + "|*|" + std::to_string(k));
  }
  for (int k = 1; k <= CountCalls(cleanTrace, "write", log); ++k) {
    points.push_back("write|tolvarin.txt|" + std::to_string(k));
  }
  ASSERT_GE(points.size(), 8u);
  int runs = 0;
  for (const std::string& point : points) {
    SCOPED_TRACE("killed before " + point);
    MakeScenario();
    RunOutcome killed = Run({point + "|raise|9"});
    ++runs;
    EXPECT_EQ(killed.exitCode, 128 + 9) << killed.out << killed.err;
    for (const std::string& path : DeletionLines(killed.log)) EXPECT_FALSE(Exists(path)) << path << "\n" << killed.log;
    RunOutcome next = Run({});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_EQ(oracle::Shell("diff -r --no-dereference " + oracle::Quoted(after) + " " + oracle::Quoted(old_) + " 2>&1"), "")
        << killed.log << next.log;
    EXPECT_EQ(oracle::Shell("find " + oracle::Quoted(old_) + " -name '.t*'"), "");
    // The second tree is only read.
    EXPECT_EQ(Snapshot(neu).size(), before2.size());
  }
  std::cout << "runs killed: " << runs << std::endl;
}

}  // namespace
