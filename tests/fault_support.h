#pragma once
// What the fault, race and permission tests share: runs under the preloaded fault library
// (fault_shim.cpp) or libfiu, the calls a run made, snapshots of the two trees, seeded random
// trees, and the check of the program's one promise over a run: a file is deleted only when it is
// a byte-identical, deletable, distinct copy, and every deletion is in the log.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

// A plan for the preloaded fault library; see fault_shim.cpp for the rule lines.
struct FaultPlan {
  std::vector<std::string> rules;  // op|target|when|action|arg1|arg2
  std::string root;                // only paths below it (and the console) are watched
  std::string trace;               // the file that gets the watched calls; empty for none
  bool terminal = false;           // standard output passes for a terminal
  uint64_t seed = 0;
};

// The environment entries that preload the fault library with plan.
std::vector<std::string> FaultEnvironment(const FaultPlan& plan);

// The environment entries a preloaded library needs besides its own: a build under
// AddressSanitizer must be told that its runtime is not the first library loaded.
std::vector<std::string> PreloadEnvironment();

// One watched call of a run, in order; fault marks the rule that acted on the call before it.
struct Call {
  std::string op;
  std::string path;
  bool fault = false;
  bool with = false;  // submitted together with the call before it (io_uring)
};
std::vector<Call> ReadTrace(const std::string& file);
// How many calls of op on path the trace holds (fault marks left out).
int CountCalls(const std::vector<Call>& trace, const std::string& op, const std::string& path);

// After the failure that ended a run (exit 1) the program only reports on the console and closes
// the log: true when the trace ends that way, right after a fault, with no delete after it.
bool EndsRightAfterAFault(const std::vector<Call>& trace, const std::string& logPath);
// The trace's last calls, one a line, for a failure's message.
std::string TraceTail(const std::vector<Call>& trace);
// True when a delete comes after the first fault mark.
bool DeletesAfterFirstFault(const std::vector<Call>& trace);

// A file or directory as it was before a run.
struct Entry {
  bool directory = false;
  std::string bytes;
  mode_t mode = 0;
  ino_t inode = 0;
  nlink_t links = 0;
};
// Every entry below root (root left out), by path relative to root; links are not followed.
std::map<std::string, Entry> Snapshot(const std::string& root);

// The paths of the "Ficheiro igual eliminado" lines of a log.
std::vector<std::string> DeletionLines(const std::string& log);

// What one run did to the first tree, judged against snapshots of both trees taken before it.
struct Judgement {
  int deletedFiles = 0;     // first-tree files that are gone
  int deletedWrongly = 0;   // gone, but not a byte-identical (cmp), deletable, distinct copy
  int missingFromLog = 0;   // gone, with no deletion line in the log
  int phantomLines = 0;     // a deletion line for a file that is still there
  std::vector<std::string> problems;  // what went wrong, one text each
};

// Judges a run of the program over param1 root1 and param2 root2. copy1 is a copy of the first
// tree as it was (cp -a), the real oracle's input: a gone file is judged by cmp against its twin.
// The second tree must be unchanged. A deletion line for a file that stayed is tolerated only as
// the log's last line of a run that ended on a failed log write (the take-back of that line
// failed); it is counted in phantomLines.
Judgement JudgeRun(const std::map<std::string, Entry>& before1, const std::string& copy1,
                   const std::string& root1, const std::map<std::string, Entry>& before2,
                   const std::string& root2, const RunOutcome& run);

// Copies the tree at from to to (cp -a); to must not exist.
void CopyTree(const std::string& from, const std::string& to);

// Fills the empty directories old (param1) and neu (param2) with a seeded random pair of trees:
// nested directories, identical pairs (empty ones, ones of block-boundary sizes), pairs that
// differ in a byte (at block boundaries too) or in size, read-only identical copies, hard links
// to the walked file, missing counterparts, extra first-tree files, counterparts that are
// directories, and empty directories on either side.
void MakeRandomTrees(const std::string& old, const std::string& neu, uint32_t seed);

// Sets the modification time of every file below root to a fixed past moment, so that a change
// made during a run always shows in the modification time, whatever the clock's granularity.
void AgeTree(const std::string& root);

// How much of its regular workload a test runs: all of it, or the share (in percent) that
// TOLVARIN_FAULT_SCALE asks for. The sanitizer build asks for less: every run of its program
// first hashes its own, much larger, uninstrumented-speed file (see tests/CMakeLists.txt).
int FaultScale();
// regular scaled by FaultScale, at least 1.
int Scaled(int regular);

// The lines of text without the closing time line and summary (or all of them when it has none).
std::vector<std::string> LinesBeforeClosing(const std::vector<std::string>& lines);

// True when prefix is a prefix of lines (time lines compared by their start only).
bool IsPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& lines);
