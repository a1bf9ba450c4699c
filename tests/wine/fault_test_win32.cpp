// Failing writes of Tolvarin.exe under Wine: a console whose reader goes away after any number of
// bytes, a console on a full disk (the host's /dev/full, where every write fails for lack of
// space) and a log on a full disk (a full tmpfs the Wine session makes). Each run must end with exit code 1 and the report, and leave
// nothing deleted wrongly and no deletion missing from the log.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dialog_driver.h"
#include "scenario_table.h"
#include "win_files.h"

namespace {

constexpr size_t kBlock = 30720;  // the program's read block
const std::string kReport = "***!!!*** Erro de entrada/saida: ";

struct Figures {
  int runs = 0, deleted = 0, wrong = 0, missing = 0;
};

// A fresh pair of trees and the start directory, with what the trees held before the run.
struct Trees {
  Trees() {
    for (const std::string& dir : {work, old_, neu, tree / "console"}) MakeDirs(dir);
    // Identical pairs of many sizes (empty, within a block, across blocks, in a subdirectory), a
    // pair that differs in its last byte, and files with no counterpart.
    const std::vector<std::pair<std::string, size_t>> same = {
        {"a.txt", 100}, {"b.txt", 0}, {"c.txt", kBlock}, {"d.txt", 3 * kBlock + 7},
        {"e.txt", 1}, {"sub\\f.txt", 5000}, {"sub\\deeper\\g.txt", kBlock + 1}, {"h.txt", 777}};
    unsigned seed = 1;
    MakeDirs(old_ + "\\sub\\deeper");
    MakeDirs(neu + "\\sub\\deeper");
    for (const auto& [name, size] : same) {
      const std::string bytes = ScenarioBytes(size, seed++);
      WriteBytes(old_ + "\\" + name, bytes);
      WriteBytes(neu + "\\" + name, bytes);
      identical.push_back(old_ + "\\" + name);
    }
    std::string differs = ScenarioBytes(2 * kBlock, seed++);
    WriteBytes(neu + "\\differs.txt", differs);
    differs.back() = static_cast<char>(differs.back() ^ 1);
    WriteBytes(old_ + "\\differs.txt", differs);
    WriteBytes(neu + "\\only-new.txt", "n");
    WriteBytes(old_ + "\\only-old.txt", "o");
    for (const std::string& root : {old_, neu}) Snapshot(root, before);
  }

  void Snapshot(const std::string& dir, std::map<std::string, std::string>& files) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        Snapshot(dir + "\\" + name, files);
      } else {
        files[dir + "\\" + name] = ReadBytes(dir + "\\" + name);
      }
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }

  DriveOutcome Run(DriveOptions options) {
    options.exe = Backslashed(TOLVARIN_EXE);
    options.startDir = options.startDir.empty() ? work : options.startDir;
    options.outputDir = tree / "console";
    DialogAnswer ok;
    options.answers = {ok, DialogAnswer{DialogAnswer::Ok, true, old_},
                       DialogAnswer{DialogAnswer::Ok, true, neu}, ok, ok, ok};
    DriveOutcome outcome = DriveProgram(options);
    std::printf("%s", Transcript(outcome).c_str());
    return outcome;
  }

  // The promise, whatever the run's end: every file gone from the first tree had a byte-identical
  // twin and a deletion line in the log, every deletion line names a file that is gone, the log
  // holds only whole lines and the second tree is as it was.
  void Judge(const std::string& log, Figures& figures) {
    ++figures.runs;
    std::map<std::string, std::string> after;
    for (const std::string& root : {old_, neu}) Snapshot(root, after);
    std::map<std::string, int> deletionLines;
    const std::string deletion = " Ficheiro igual eliminado ";
    for (const std::string& line : CrLfLines(log)) {
      const size_t at = line.find(deletion);
      if (at != std::string::npos) ++deletionLines[line.substr(at + deletion.size())];
    }
    EXPECT_TRUE(log.empty() || (log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0))
        << "the log ends inside a line";
    for (const auto& [path, bytes] : before) {
      const bool first = path.rfind(old_ + "\\", 0) == 0;
      const auto now = after.find(path);
      if (!first) {
        EXPECT_TRUE(now != after.end() && now->second == bytes) << path << " of the second tree changed";
        continue;
      }
      if (now != after.end()) {
        EXPECT_EQ(now->second, bytes) << path << " changed";
        EXPECT_EQ(deletionLines.count(path), 0u) << path << " is kept but logged as deleted";
        continue;
      }
      ++figures.deleted;
      const auto twin = before.find(neu + path.substr(old_.size()));
      if (twin == before.end() || twin->second != bytes) {
        ++figures.wrong;
        ADD_FAILURE() << path << " was deleted without an identical twin";
      }
      if (deletionLines[path] != 1) {
        ++figures.missing;
        ADD_FAILURE() << path << " was deleted with " << deletionLines[path] << " lines in the log";
      }
    }
  }

  std::string Log() const { return ReadBytes(work + "\\tolvarin.txt"); }

  WinTree tree;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
  std::vector<std::string> identical;
  std::map<std::string, std::string> before;
};

void PrintFigures(const Figures& f) {
  std::printf("fault runs: %d, files deleted: %d, files deleted wrongly: %d, deletions missing from the log: %d\n",
              f.runs, f.deleted, f.wrong, f.missing);
}

// A second Tolvarin.exe started in the directory of one still running is refused like a log that
// cannot be created (exit 2, its message), and the first run's log loses nothing: the first run is
// held at its first closing dialog, with its log open, while the second starts.
TEST(FaultTest, ASecondRunInTheSameDirectoryIsRefused) {
  Trees t;
  const std::string hold = t.tree / "hold";
  MakeDirs(hold);
  for (int n : {1, 2, 3, 5, 6}) WriteBytes(hold + "\\dialog-" + std::to_string(n) + ".go", "");
  DriveOutcome first;
  std::thread runner([&] {
    DriveOptions options;
    options.holdDir = hold;
    options.dialogTimeoutMs = 90000;
    first = t.Run(options);
  });
  for (int wait = 0; wait < 600 && !Exists(hold + "\\dialog-4.ready"); ++wait) Sleep(100);
  ASSERT_TRUE(Exists(hold + "\\dialog-4.ready"));
  const std::string before = t.Log();

  DriveOptions options;
  options.exe = Backslashed(TOLVARIN_EXE);
  options.startDir = t.work;
  options.outputDir = t.tree / "second";
  MakeDirs(options.outputDir);
  DialogAnswer ok;
  options.answers = {ok, DialogAnswer{DialogAnswer::Ok, true, t.old_}, DialogAnswer{DialogAnswer::Ok, true, t.neu},
                     ok};
  const DriveOutcome second = DriveProgram(options);
  EXPECT_EQ(second.exitCode, 2) << Transcript(second);
  ASSERT_EQ(second.dialogs.size(), 4u) << Transcript(second);
  EXPECT_NE(Transcript(second).find("********** Nao pode abrir: tolvarin.txt"), std::string::npos)
      << Transcript(second);
  EXPECT_EQ(t.Log(), before) << "the second run changed the first run's log";

  WriteBytes(hold + "\\dialog-4.go", "");
  runner.join();
  EXPECT_EQ(first.exitCode, 0) << Transcript(first);
  Figures figures;
  t.Judge(t.Log(), figures);
  const std::vector<std::string> lines = CrLfLines(t.Log());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Vistos: ", 0), 0u) << t.Log();
  EXPECT_GT(figures.deleted, 0);
  PrintFigures(figures);
}

// Started with no standard handles, the run goes as if they were the null device: its whole log,
// its deletions.
TEST(FaultTest, NoStandardHandlesActAsTheNullDevice) {
  Trees t;
  DriveOptions options;
  options.noStandardHandles = true;
  const DriveOutcome outcome = t.Run(options);
  EXPECT_EQ(outcome.exitCode, 0) << Transcript(outcome);
  EXPECT_EQ(outcome.dialogs.size(), 6u) << Transcript(outcome);
  Figures figures;
  t.Judge(t.Log(), figures);
  EXPECT_EQ(figures.deleted, static_cast<int>(t.identical.size()));
  const std::vector<std::string> lines = CrLfLines(t.Log());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Vistos: ", 0), 0u) << t.Log();
}

TEST(FaultTest, AConsoleWhoseReaderLeavesEndsTheRunWithNothingLost) {
  // The whole console of a clean run, to cut it at chosen places.
  size_t whole = 0;
  {
    Trees clean;
    const DriveOutcome r = clean.Run({});
    ASSERT_EQ(r.exitCode, 0) << r.failure;
    Figures unused;
    clean.Judge(clean.Log(), unused);
    EXPECT_EQ(unused.deleted, static_cast<int>(clean.identical.size()));
    whole = r.output.size();
    ASSERT_GT(whole, 200u);
  }
  // The console is written in chunks, at each deletion and at the end. A reader that leaves
  // inside the last chunk leaves after the pipe took all of it: that run ends normally. Any
  // other cut breaks a later write, and the run ends with the report.
  Figures figures;
  int stopped = 0;
  for (const size_t cut : {size_t{0}, size_t{1}, whole / 4, whole / 2, 3 * whole / 4, whole - 1}) {
    SCOPED_TRACE("the reader leaves after " + std::to_string(cut) + " of " + std::to_string(whole) + " bytes");
    Trees run;
    DriveOptions options;
    options.consolePipeBytes = static_cast<long>(cut);
    const DriveOutcome r = run.Run(options);
    ASSERT_TRUE(r.started) << r.failure;
    EXPECT_EQ(r.output.size(), cut);
    const std::string log = run.Log();
    const bool summaryLogged = log.find("\r\nVistos: Ficheiros: ") != std::string::npos;
    if (r.exitCode == 1) {
      ++stopped;
      EXPECT_NE(r.errors.find(kReport + "escrever na consola: "), std::string::npos) << r.errors;
      EXPECT_FALSE(summaryLogged) << "the run went on after its console failed";
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_GT(cut, whole / 2) << "only a cut in the last chunk lets the run end normally";
      EXPECT_TRUE(summaryLogged);
    }
    run.Judge(log, figures);
  }
  PrintFigures(figures);
  EXPECT_GE(stopped, 3);
  EXPECT_EQ(figures.wrong, 0);
  EXPECT_EQ(figures.missing, 0);
}

TEST(FaultTest, AConsoleOnAFullDiskDeletesNothing) {
  Trees trees;
  DriveOptions options;
  options.consoleFile = Backslashed(TOLVARIN_FULL_DEVICE);
  const DriveOutcome r = trees.Run(options);
  ASSERT_TRUE(r.started) << r.failure;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find(kReport + "escrever na consola: "), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("(112)"), std::string::npos) << "the system's code for a full disk: " << r.errors;
  Figures figures;
  trees.Judge(trees.Log(), figures);
  EXPECT_EQ(figures.deleted, 0);
  PrintFigures(figures);
}

TEST(FaultTest, ALogOnAFullDiskDeletesNothing) {
  // The start directory is, on the host, a tmpfs with no room left: the log is created, and its
  // first write fails.
  Trees trees;
  DriveOptions options;
  options.startDir = Backslashed(TOLVARIN_FULL_LOG_DIR);
  const DriveOutcome r = trees.Run(options);
  ASSERT_TRUE(r.started) << r.failure;
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> console = CrLfLines(r.output);
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console.back().rfind(kReport + "escrever no ficheiro tolvarin.txt: ", 0), 0u) << console.back();
  EXPECT_NE(console.back().find("(112)"), std::string::npos) << console.back();
  EXPECT_EQ(r.output.find("Ficheiro igual eliminado"), std::string::npos);
  Figures figures;
  trees.Judge("", figures);
  EXPECT_EQ(figures.deleted, 0);
  PrintFigures(figures);
}

}  // namespace
