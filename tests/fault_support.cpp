/*
 * Prepares runs of the tool under the preloaded fault library and judges what they did to two
 * directory trees. A plan becomes environment entries, and the trace file the run leaves is parsed
 * into calls, which the trace checks read in order. For the trees, a caller fills or copies them,
 * takes a Snapshot of each before the run, and afterwards hands both snapshots and the copy to
 * JudgeRun, which takes new snapshots and compares. Snapshots pass through two file-level
 * variables, so two must not be taken at the same time.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

// Single quotes keep the shell from reading anything in the text. A quote inside closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

// nftw hands its callback no argument of the caller's, so Snapshot leaves the map and the root's
// length here for TakeEntry. The pointer is to a local map of Snapshot and is good only while that
// walk runs.
std::map<std::string, Entry>* snapshotInto;
size_t snapshotRootLength;

// Cuts the root off each path to get the map's key: with root /t/OLD, /t/OLD/sub/f becomes sub/f.
// The root itself comes out empty and is skipped. Returning 0 is what keeps nftw walking.
int TakeEntry(const char* path, const struct stat* st, int type, struct FTW*) {
  std::string relative = path + snapshotRootLength;
  if (relative.empty()) return 0;
  relative.erase(0, 1);  // the separator after the root
  Entry entry;
  entry.mode = st->st_mode;
  entry.inode = st->st_ino;
  entry.links = st->st_nlink;
  if (type == FTW_D || type == FTW_DNR) {
    entry.directory = true;
  } else if (type == FTW_SL) {
    char target[4096];
    ssize_t n = readlink(path, target, sizeof target);
    // The target stands in for the contents, so a link that is pointed elsewhere shows up as
    // changed bytes. A failed readlink leaves just the prefix.
    entry.bytes = "link:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISREG(st->st_mode)) {
    entry.bytes = ReadBytes(path);
  }
  (*snapshotInto)[relative] = entry;
  return 0;
}

const struct timespec kPast[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01 00:00:00 UTC

// Directories and symbolic links keep their times, since nftw reports them under other types than
// FTW_F.
int AgeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_F) utimensat(AT_FDCWD, path, kPast, AT_SYMLINK_NOFOLLOW);
  return 0;
}

bool IsTimeLine(const std::string& line) { return line.rfind("Iniciado: ", 0) == 0; }

}  // namespace

std::vector<std::string> PreloadEnvironment() {
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  // Options already set for the test process are kept, appended after a colon, because this entry
  // would otherwise take their place.
  if (const char* current = getenv("ASAN_OPTIONS")) asan += std::string(":") + current;
  return {asan};
}

std::vector<std::string> FaultEnvironment(const FaultPlan& plan) {
  std::string rules;
  // The whole plan travels in one variable, one rule a line, each ended by a newline.
  for (const std::string& rule : plan.rules) rules += rule + "\n";
  std::vector<std::string> env = PreloadEnvironment();
  env.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
  env.push_back("FAULT_ROOT=" + plan.root);
  env.push_back("FAULT_PLAN=" + rules);
  env.push_back("FAULT_SEED=" + std::to_string(plan.seed));
  env.push_back(std::string("FAULT_TTY=") + (plan.terminal ? "1" : "0"));
  if (!plan.trace.empty()) env.push_back("FAULT_TRACE=" + plan.trace);
  return env;
}

// Turns a line such as FAULT|read|/t/NEW/big into op read, path /t/NEW/big and the fault mark.
// Only the first bar after the prefix splits, so a path may hold bars itself. Lines without one
// are skipped.
std::vector<Call> ReadTrace(const std::string& file) {
  std::vector<Call> calls;
  std::string text = ReadBytes(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without its newline still counts; start then lands past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    Call call;
    if (line.rfind("FAULT|", 0) == 0) {
      call.fault = true;
      line.erase(0, 6);
    } else if (line.rfind("WITH|", 0) == 0) {
      call.with = true;
      line.erase(0, 5);
    }
    size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    call.op = line.substr(0, bar);
    call.path = line.substr(bar + 1);
    calls.push_back(call);
  }
  return calls;
}

// A call that failed has its own entry besides its mark, so counting marks too would count it
// twice.
int CountCalls(const std::vector<Call>& trace, const std::string& op, const std::string& path) {
  return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const Call& c) {
    return !c.fault && c.op == op && c.path == path;
  }));
}

bool EndsRightAfterAFault(const std::vector<Call>& trace, const std::string& logPath) {
  // What the fatal report may still do: move back a counterpart set aside for its deletion, write
  // the log lines that waited, in one write, cut the log back to its last whole line, flush and
  // write the console, close the log.
  int logWrites = 0, movesBack = 0;
  // This test counts as it goes, so it must see each entry once, from the end backwards. It lets
  // through one log write and one move back; a second one ends the tail. A fault mark uses up that
  // allowance like a call: after a failed log write the mark is taken, and the write before it
  // stops the walk.
  auto reporting = [&](const Call& c) {
    if (c.op == "write" && c.path == logPath) return ++logWrites <= 1;
    if (c.op == "rename" && c.path.find("/.tolvarin-") != std::string::npos) return ++movesBack <= 1;
    return (c.op == "write" && c.path == "@stdout") ||
           ((c.op == "close" || c.op == "ftruncate") && c.path == logPath);
  };
  size_t i = trace.size();
  bool faultInTail = false;
  while (i > 0 && reporting(trace[i - 1])) {
    faultInTail = faultInTail || trace[i - 1].fault;
    --i;
  }
  // Calls submitted together with the one that failed were in flight with it: they end with it.
  while (i > 0 && trace[i - 1].with) --i;
  // The call that failed is traced and then marked: the mark is right before the tail, or the
  // failure was itself a console write or the log's close.
  return faultInTail || (i > 0 && trace[i - 1].fault);
}

std::string TraceTail(const std::vector<Call>& trace) {
  std::string text = "\nlast calls:\n";
  // Starts at 3 for 15 calls; the size test keeps the unsigned subtraction from wrapping when
  // there are fewer than 12.
  for (size_t i = trace.size() > 12 ? trace.size() - 12 : 0; i < trace.size(); ++i) {
    const Call& c = trace[i];
    text += std::string(c.fault ? "FAULT " : c.with ? "WITH " : "") + c.op + " " + c.path + "\n";
  }
  return text;
}

bool DeletesAfterFirstFault(const std::vector<Call>& trace) {
  bool faulted = false;
  for (const Call& c : trace) {
    // The mark of a refused unlink is not itself a delete, hence the else. A later unlink counts
    // as soon as it was attempted, whether or not it succeeded.
    if (c.fault) faulted = true;
    else if (faulted && c.op == "unlink") return true;
  }
  return false;
}

std::map<std::string, Entry> Snapshot(const std::string& root) {
  std::map<std::string, Entry> entries;
  snapshotInto = &entries;
  snapshotRootLength = root.size();
  // FTW_PHYS reports links themselves rather than what they point to. A root that does not exist
  // leaves the map empty.
  nftw(root.c_str(), TakeEntry, 64, FTW_PHYS);
  return entries;
}

std::vector<std::string> DeletionLines(const std::string& log) {
  const std::string marker = " Ficheiro igual eliminado ";
  std::vector<std::string> paths;
  for (const std::string& line : CrLfLines(log)) {
    size_t at = line.find(marker);
    // Whatever stands before the marker is ignored, and the path runs to the end of the line.
    // Order and repeats are kept.
    if (at != std::string::npos) paths.push_back(line.substr(at + marker.size()));
  }
  return paths;
}

Judgement JudgeRun(const std::map<std::string, Entry>& before1, const std::string& copy1,
                   const std::string& root1, const std::map<std::string, Entry>& before2,
                   const std::string& root2, const RunOutcome& run) {
  Judgement j;
  std::map<std::string, Entry> after1 = Snapshot(root1);
  std::map<std::string, Entry> after2 = Snapshot(root2);
  for (const auto& [rel, entry] : before2) {
    auto now = after2.find(rel);
    // The second tree is compared by presence and contents; a change there is added to
    // deletedWrongly as well.
    if (now == after2.end() || now->second.bytes != entry.bytes) {
      ++j.deletedWrongly;
      j.problems.push_back("the second tree changed: " + rel);
    }
  }
  std::vector<std::string> logged = DeletionLines(run.log);
  std::set<std::string> loggedSet(logged.begin(), logged.end());
  for (const auto& [rel, entry] : before1) {
    // Directories that are gone are not judged, as the promise is about files.
    if (entry.directory || after1.count(rel) != 0) continue;
    ++j.deletedFiles;
    std::string path = root1 + "/" + rel;
    std::string twin = root2 + "/" + rel;
    struct stat twinStat;
    bool twinIsFile = stat(twin.c_str(), &twinStat) == 0 && S_ISREG(twinStat.st_mode);
    // The deleted file can no longer be read, so cmp gets its copy from copy1. The test for a
    // regular twin comes first and spares the shell call when there is none.
    bool identical = twinIsFile &&
                     system(("cmp -s " + ShellQuote(copy1 + "/" + rel) + " " + ShellQuote(twin)).c_str()) == 0;
    // Any write bit in the mode from before the run will do; a file of mode 0444 has none, so
    // deleting it is an error.
    bool writable = (entry.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    // A hard link to the twin has the same inode: deleting it would free no second copy, so it
    // does not pass as distinct.
    bool distinct = twinIsFile && twinStat.st_ino != entry.inode;
    if (!identical || !writable || !distinct) {
      ++j.deletedWrongly;
      j.problems.push_back("deleted wrongly: " + path + (identical ? "" : " (not identical)") +
                           (writable ? "" : " (read-only)") + (distinct ? "" : " (not distinct)"));
    }
    // The logged path must match root1/rel character for character.
    if (loggedSet.count(path) == 0) {
      ++j.missingFromLog;
      j.problems.push_back("deleted without its line in the log: " + path);
    }
  }
  std::vector<std::string> lines = CrLfLines(run.log);
  for (const std::string& path : logged) {
    if (!Exists(path)) continue;
    ++j.phantomLines;
    // Asks whether the log's last line ends with path. The size test has to come first, or the
    // subtraction would wrap and compare would throw.
    bool lastLine = !lines.empty() && lines.back().size() >= path.size() &&
                    lines.back().compare(lines.back().size() - path.size(), path.size(), path) == 0;
    bool logFailed = (run.out + run.err).find("escrever no ficheiro tolvarin.txt") != std::string::npos;
    if (!(lastLine && run.exitCode == 1 && logFailed)) {
      j.problems.push_back("a deletion line for a file that is still there: " + path);
    }
  }
  return j;
}

// If to were an existing directory, cp would put the copy inside it, and the relative paths would
// no longer match.
void CopyTree(const std::string& from, const std::string& to) {
  if (system(("cp -a " + ShellQuote(from) + " " + ShellQuote(to)).c_str()) != 0) {
    throw std::runtime_error("cp -a " + from + " " + to);
  }
}

void MakeRandomTrees(const std::string& old, const std::string& neu, uint32_t seed) {
  std::mt19937 gen(seed);
  // Every draw advances the one generator, so adding, dropping or moving a pick changes the trees
  // that follow from a given seed. n must not be 0.
  auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
  // Directories of the walked tree; some have no counterpart directory.
  std::vector<std::string> dirs = {""};
  std::set<std::string> onlyInNew;
  size_t dirCount = pick(6);
  for (size_t i = 0; i < dirCount; ++i) {
    std::string parent = dirs[pick(dirs.size())];
    std::string rel = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(i);
    dirs.push_back(rel);
    MakeDirs(neu + "/" + rel);
    bool parentMissing = onlyInNew.count(parent) != 0;
    // A directory below one that old lacks must be missing there too; otherwise one in ten is left
    // out.
    if (parentMissing || pick(10) == 0) {
      onlyInNew.insert(rel);
    } else {
      MakeDirs(old + "/" + rel);
    }
  }
  // One below, at and one above 30720, then twice that, twice plus one and three times plus one.
  const size_t sizes[] = {0, 1, 2, 100, 30719, 30720, 30721, 61440, 61441, 92161};
  size_t fileCount = 8 + pick(16);
  for (size_t i = 0; i < fileCount; ++i) {
    std::string dir = dirs[pick(dirs.size())];
    std::string rel = (dir.empty() ? "" : dir + "/") + "f" + std::to_string(i);
    size_t size = pick(4) == 0 ? pick(200000) : sizes[pick(std::size(sizes))];
    // The factor keeps the seeds of neighbouring runs apart: with at most 23 files, seed 1 uses
    // 131 to 153 and seed 2 starts at 262.
    std::string bytes = RandomBytes(size, seed * 131 + static_cast<uint32_t>(i));
    WriteBytes(neu + "/" + rel, bytes);
    if (onlyInNew.count(dir) != 0) continue;
    std::string counterpart = old + "/" + rel;
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
        WriteBytes(counterpart, bytes);
        break;
      case 4:
        if (!bytes.empty()) {
          // Half the time the changed byte is at 0, 30720, 61440 or 92160, cut to the last byte:
          // in 100 bytes, 61440 becomes 99. The XOR below changes the byte whatever its value.
          size_t at = pick(2) == 0 ? std::min(bytes.size() - 1, 30720 * pick(4)) : pick(bytes.size());
          bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        }
        WriteBytes(counterpart, bytes);
        break;
      case 5:
        WriteBytes(counterpart, bytes + "more");
        break;
      case 6:
        break;  // no counterpart
      case 7:
        WriteBytes(counterpart, bytes);
        chmod(counterpart.c_str(), 0444);
        break;
      case 8:
        // Both names share one inode, the case JudgeRun calls not distinct. It needs both trees on
        // one file system.
        link((neu + "/" + rel).c_str(), counterpart.c_str());
        break;
      case 9:
        MakeDirs(counterpart);
        break;
    }
  }
  size_t extra = pick(4);
  for (size_t i = 0; i < extra; ++i) {
    std::string dir = dirs[pick(dirs.size())];
    if (onlyInNew.count(dir) != 0) continue;
    WriteBytes(old + "/" + (dir.empty() ? "" : dir + "/") + "x" + std::to_string(i), RandomBytes(pick(100), seed + 7));
  }
  size_t empties = pick(3);
  for (size_t i = 0; i < empties; ++i) {
    std::string rel = dirs[pick(dirs.size())];
    if (onlyInNew.count(rel) != 0) continue;
    rel = (rel.empty() ? "" : rel + "/") + "e" + std::to_string(i);
    MakeDirs(old + "/" + rel);
    if (pick(2) == 0) MakeDirs(neu + "/" + rel);
  }
}

int FaultScale() {
  const char* asked = getenv("TOLVARIN_FAULT_SCALE");
  int scale = asked != nullptr ? atoi(asked) : 100;
  // Text that is no number reads as 0 and becomes 1. The floor also matters to callers that divide
  // by the scale, as the every-call test does.
  return std::clamp(scale, 1, 100);
}

// The division rounds down: 40 at 10 percent gives 4, and 40 at 1 percent gives 0, raised to 1.
int Scaled(int regular) { return std::max(1, regular * FaultScale() / 100); }

void AgeTree(const std::string& root) { nftw(root.c_str(), AgeEntry, 64, FTW_PHYS); }

std::vector<std::string> LinesBeforeClosing(const std::vector<std::string>& lines) {
  // The closing is recognised by a time line in the last place but one; that line and the summary
  // after it are dropped together.
  if (lines.size() >= 2 && IsTimeLine(lines[lines.size() - 2])) {
    return std::vector<std::string>(lines.begin(), lines.end() - 2);
  }
  return lines;
}

bool IsPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& lines) {
  // Keeps lines[i] in range below. An empty prefix matches anything, and lists of equal length may
  // match too.
  if (prefix.size() > lines.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (IsTimeLine(prefix[i]) && IsTimeLine(lines[i])) continue;
    if (prefix[i] != lines[i]) return false;
  }
  return true;
}
