#pragma once
// The oracle of the property tests of both builds: the walk the program must make over the param2
// tree, the verdict each pair must get, the lines those give, and the checks of a finished run
// against the trees as they were before it. Each build tells the pairs from its own system (the
// Linux test from lstat and cmp, the Windows test from its snapshot); what follows from them is
// written once here, so that the two programs are held to the same promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lines.h"
#include "oracle_lines.h"
#include "property_support.h"

namespace property {

// A walked file and its counterpart, as the oracle sees them before the run.
struct Pair {
  std::string rel, name, walked, counterpart;
  bool walkedOpens = false, counterpartOpens = false;
  long long walkedSize = 0, counterpartSize = 0;
  // Why an identical pair is kept. Each system sets those it has: a counterpart in a directory
  // the program's account cannot change, or in one of the param2 tree (Linux), one held open by
  // another program without sharing its deletion (Windows).
  bool sameFile = false, inSecond = false, readOnly = false, dirLocked = false, heldOpen = false;
  bool compared = false;  // equal non-empty sizes: the contents are compared
  long long diffCount = 0, firstDiff = 0;  // the first differing position counts from 1
  bool identical() const {
    return walkedOpens && counterpartOpens && walkedSize == counterpartSize && diffCount == 0;
  }
  bool deletable() const { return !sameFile && !inSecond && !readOnly && !dirLocked && !heldOpen; }
};

struct Expected {
  std::vector<Pair> pairs;            // in the walk's order
  std::vector<long long> dirsSeenAt;  // directories seen when each pair is handled
  std::set<std::string> candidates;   // every param1 directory the run may remove, as its line names it
  long long files = 0, dirs = 0;
};

// The two roots as the answers name them, and the system's separator.
struct Roots {
  std::string old_, neu;
  char sep = '/';
  std::string Below(const std::string& root, const std::string& rel) const {
    return rel.empty() ? root : root + sep + rel;
  }
};

// One entry of a listing of the param2 tree.
struct Entry {
  std::string name;
  bool directory = false;
};

// The walk the program makes: each directory's entries in the order list gives them (its names
// beginning with a full stop never visited), directories entered where they are met, every other
// entry a pair that makePair(rel, name) tells.
template <typename List, typename MakePair>
void WalkInto(const Roots& roots, const std::string& rel, Expected& e, List& list, MakePair& makePair) {
  for (const Entry& entry : list(roots.Below(roots.neu, rel))) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    const std::string r = rel.empty() ? entry.name : rel + roots.sep + entry.name;
    if (entry.directory) {
      ++e.dirs;
      e.candidates.insert(roots.old_ + roots.sep + r);
      WalkInto(roots, r, e, list, makePair);
      continue;
    }
    ++e.files;
    e.pairs.push_back(makePair(r, entry.name));
    e.dirsSeenAt.push_back(e.dirs);
  }
}

template <typename List, typename MakePair>
Expected Walk(const Roots& roots, List list, MakePair makePair) {
  Expected e;
  e.candidates.insert(roots.old_ + roots.sep);
  WalkInto(roots, "", e, list, makePair);
  return e;
}

// The lines the pairs must give, without the directory removals (the walk places those among
// them), and the console's lines with the statistics.
struct Script {
  std::vector<std::string> log, console;
  long long errors = 0, deleted = 0, total = 0, diff = 0;
};

inline Script Lines(const Expected& e) {
  Script s;
  for (size_t i = 0; i < e.pairs.size(); ++i) {
    const Pair& p = e.pairs[i];
    std::string line;
    if (!p.walkedOpens) {
      line = oracle::WalkedUnopened(p.name, p.walked);
      ++s.errors;
    } else if (!p.counterpartOpens) {
      line = oracle::CounterpartUnopened(p.counterpart);
      ++s.errors;
    } else if (p.walkedSize != p.counterpartSize) {
      line = oracle::Sizes(p.walkedSize, p.walked, p.counterpartSize, p.counterpart);
      ++s.errors;
    } else if (p.diffCount > 0) {
      line = oracle::Differs(p.diffCount, p.walked, p.firstDiff, p.walkedSize);
      ++s.errors;
      s.diff += p.diffCount;
    } else if (p.deletable()) {
      line = oracle::Deleted(p.walkedSize, p.counterpart);
      ++s.deleted;
    } else {
      line = oracle::KeptEqual(p.walkedSize, p.walked, p.counterpart);
    }
    if (p.compared) s.total += p.walkedSize;
    s.log.push_back(line);
    if (p.compared && (p.walkedSize + kBlock - 1) / kBlock > 10) s.console.push_back("");
    s.console.push_back(line);
    if (p.compared) {
      s.console.push_back(oracle::Stats(p.walkedSize, s.total, static_cast<long long>(i) + 1, e.dirsSeenAt[i],
                                        s.errors, s.diff));
    }
  }
  return s;
}

// Why a file the run left in the param1 tree stayed; empty when nothing explains it.
inline std::string KeptBecause(const std::map<std::string, const Pair*>& pairOf, const std::string& rel) {
  const auto found = pairOf.find(rel);
  if (found == pairOf.end()) return "no walked twin";
  const Pair& p = *found->second;
  if (!p.walkedOpens) return "the walked file cannot be opened";
  if (!p.counterpartOpens) return "it cannot be opened";
  if (p.walkedSize != p.counterpartSize) return "sizes differ";
  if (p.diffCount > 0) return "bytes differ";
  if (p.sameFile) return "the same file";
  if (p.inSecond) return "it is a file of the param2 tree";
  if (p.readOnly) return "read-only";
  if (p.dirLocked) return "its directory refuses";
  if (p.heldOpen) return "held open by another program";
  return std::string();
}

inline std::map<std::string, const Pair*> PairsByPath(const Expected& e) {
  std::map<std::string, const Pair*> pairOf;
  for (const Pair& p : e.pairs) pairOf[p.rel] = &p;
  return pairOf;
}

const char kRemoved[] = "Directorio vazio eliminado ";
const char kDeleted[] = " Ficheiro igual eliminado ";
inline bool IsRemoval(const std::string& l) { return StartsWith(l, kRemoved); }
inline bool IsConsoleOnly(const std::string& l) { return l.empty() || l.find("=tb  ") != std::string::npos; }

// A snapshot maps each path below a root (parts joined by the separator) to its entry; an entry
// compares equal to itself unchanged and tells whether it is a directory (IsDirectory()).
template <typename Snapshot>
std::set<std::string> GoneFrom(const Snapshot& before, const Snapshot& after) {
  std::set<std::string> gone;
  for (const auto& [rel, node] : before) {
    if (!after.count(rel)) gone.insert(rel);
  }
  return gone;
}

// What the promise's check counted.
struct Deletions {
  long long deleted = 0, wrong = 0, unlogged = 0;
};

// The promise, from the trees and the log's raw text alone, so that it is checked, and counted,
// even when the run or a later check goes wrong: every file gone from the param1 tree had an
// identical, deletable, distinct twin, and its deletion's line is in the log.
template <typename Snapshot>
Deletions CheckDeletions(const Roots& roots, const Expected& e, const Snapshot& oldBefore, const Snapshot& oldAfter,
                         const std::string& logText) {
  Deletions counted;
  std::set<std::string> logged;
  const std::string deletedMark = kDeleted + roots.old_ + roots.sep;
  for (size_t at = logText.find(deletedMark); at != std::string::npos; at = logText.find(deletedMark, at + 1)) {
    const size_t from = at + deletedMark.size();
    logged.insert(logText.substr(from, logText.find('\r', from) - from));
  }
  const std::map<std::string, const Pair*> pairOf = PairsByPath(e);
  for (const std::string& rel : GoneFrom(oldBefore, oldAfter)) {
    if (oldBefore.at(rel).IsDirectory()) continue;
    ++counted.deleted;
    if (!logged.count(rel)) ++counted.unlogged;
    const auto found = pairOf.find(rel);
    const bool twin = found != pairOf.end();
    EXPECT_TRUE(twin) << "deleted without a walked twin: " << rel;
    if (twin) {
      EXPECT_TRUE(found->second->identical()) << "deleted but not identical: " << rel;
      EXPECT_TRUE(found->second->deletable()) << "deleted but kept for a reason (" << KeptBecause(pairOf, rel)
                                              << "): " << rel;
    }
    if (!twin || !found->second->identical() || !found->second->deletable()) ++counted.wrong;
    EXPECT_TRUE(logged.count(rel)) << "deleted without its line in the log: " << rel;
  }
  return counted;
}

// What CheckLines read of the run, for the checks that follow it.
struct LinesSeen {
  std::vector<std::string> body;  // the log's lines between the header and the time line
  std::string timeLine, summary;  // the log's last two lines, the summary as it must read
  size_t logLines = 0;
};

// The log and the console of a finished run: every line ended by CR LF; the log's header, the
// verdicts in the walk's order with the removals among them, the time line (its times of the
// form dateTime, a regular expression) and the summary; the console's header with the start
// time, then the same lines in the same order, with the statistics after each compared pair. The
// summary adds up: the oracle's counts, the lines of the log and the visible entries of the param2
// tree.
template <typename Snapshot>
void CheckLines(const Roots& roots, const std::string& work, const std::string& dateTime, const Expected& e,
                const Script& s, const Snapshot& newBefore, const std::string& logText,
                const std::string& consoleText, LinesSeen& seen) {
  bool bareLog = false, bareConsole = false;
  const std::vector<std::string> log = CrLfLines(logText, bareLog);
  EXPECT_FALSE(bareLog) << "a log line without CR LF";
  ASSERT_GE(log.size(), 3u) << logText;
  seen.logLines = log.size();
  const std::string header = "Dir corrente: " + work + " * Dir param1: " + roots.old_ + roots.sep +
                             " * Dir param2: " + roots.neu + roots.sep;
  EXPECT_EQ(log.front(), header);
  seen.timeLine = log[log.size() - 2];
  std::smatch times;
  EXPECT_TRUE(std::regex_match(seen.timeLine, times,
                               std::regex("Iniciado: (" + dateTime + ")  Terminado: " + dateTime)))
      << seen.timeLine;
  seen.body.assign(log.begin() + 1, log.end() - 2);
  const std::vector<std::string>& body = seen.body;
  EXPECT_EQ(Without(body, IsRemoval), s.log);

  const std::vector<std::string> out = CrLfLines(consoleText, bareConsole);
  EXPECT_FALSE(bareConsole) << "a console line without CR LF";
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out.front(), header + " * Iniciado: " + (times.size() > 1 ? times[1].str() : std::string()));
  const std::vector<std::string> consoleBody(out.begin() + 1, out.end());
  EXPECT_EQ(Without(consoleBody, IsRemoval), s.console);
  EXPECT_EQ(Without(consoleBody, IsConsoleOnly), body);

  const long long deletionLines = std::count_if(body.begin(), body.end(), [](const std::string& l) {
    return l.find(kDeleted) != std::string::npos;
  });
  const long long errorLines =
      std::count_if(body.begin(), body.end(), [](const std::string& l) { return StartsWith(l, "***???*** "); });
  EXPECT_EQ(deletionLines, s.deleted);
  EXPECT_EQ(errorLines, s.errors);
  long long visibleFiles = 0, visibleDirs = 0;
  for (const auto& [rel, node] : newBefore) {
    if (rel[0] == '.' || rel.find(std::string(1, roots.sep) + ".") != std::string::npos) continue;
    (node.IsDirectory() ? visibleDirs : visibleFiles) += 1;
  }
  EXPECT_EQ(e.files, visibleFiles);
  EXPECT_EQ(e.dirs, visibleDirs);
  seen.summary = oracle::Summary(visibleFiles, visibleDirs, s.total, errorLines, s.diff, deletionLines);
  EXPECT_EQ(log.back(), seen.summary);
}

// The param1 tree after the run against the lines: what left it is exactly what the deletion and
// removal lines name, each once, and nothing else in it changed; a directory went only once
// everything it held had gone, each by an earlier line; every file kept has a reason; and each
// line that keeps a file still has its file there. rootGone: the param1 root no longer exists.
template <typename Snapshot>
void CheckWhatIsLeft(const Roots& roots, const Expected& e, const Snapshot& oldBefore, const Snapshot& oldAfter,
                     bool rootGone, const std::vector<std::string>& body) {
  const std::string& old_ = roots.old_;
  const std::string oldBelow = old_ + roots.sep;
  std::map<std::string, size_t> goneByLine;  // relative path ("" for the root) -> line of the body
  for (size_t i = 0; i < body.size(); ++i) {
    const std::string& l = body[i];
    std::string path;
    if (const size_t at = l.find(kDeleted); at != std::string::npos) path = l.substr(at + sizeof kDeleted - 1);
    if (IsRemoval(l)) {
      const std::string dir = l.substr(sizeof kRemoved - 1);
      EXPECT_TRUE(e.candidates.count(dir)) << "not a directory of the walk: " << l;
      path = dir == oldBelow ? old_ : dir;
    }
    if (path.empty()) continue;
    if (path == old_) {
      EXPECT_TRUE(goneByLine.emplace("", i).second) << "reported twice: " << l;
      continue;
    }
    ASSERT_TRUE(StartsWith(path, oldBelow)) << l;
    EXPECT_TRUE(goneByLine.emplace(path.substr(oldBelow.size()), i).second) << "reported twice: " << l;
  }
  const std::set<std::string> gone = GoneFrom(oldBefore, oldAfter);
  for (const auto& [rel, node] : oldAfter) {
    EXPECT_TRUE(oldBefore.count(rel)) << "appeared in the param1 tree: " << rel;
    if (oldBefore.count(rel)) {
      EXPECT_TRUE(oldBefore.at(rel) == node) << "changed in the param1 tree: " << rel;
    }
  }
  EXPECT_EQ(rootGone, goneByLine.count("") == 1);
  std::set<std::string> reported;
  for (const auto& [rel, index] : goneByLine) {
    if (!rel.empty()) reported.insert(rel);
  }
  EXPECT_EQ(gone, reported);

  for (const std::string& rel : gone) {
    if (!oldBefore.at(rel).IsDirectory() || !goneByLine.count(rel)) continue;
    for (const auto& [inner, innerNode] : oldBefore) {
      if (!StartsWith(inner, rel + roots.sep)) continue;
      ASSERT_TRUE(goneByLine.count(inner)) << rel << " removed while holding " << inner;
      EXPECT_LT(goneByLine.at(inner), goneByLine.at(rel)) << rel << " removed before " << inner;
    }
  }
  if (rootGone) {
    for (const auto& [rel, node] : oldBefore) EXPECT_TRUE(goneByLine.count(rel)) << "root removed holding " << rel;
  }

  const std::map<std::string, const Pair*> pairOf = PairsByPath(e);
  for (const auto& [rel, node] : oldAfter) {
    if (node.IsDirectory()) continue;
    EXPECT_FALSE(KeptBecause(pairOf, rel).empty()) << "kept without a reason: " << rel;
  }

  for (const std::string& l : body) {
    std::string path;
    if (l.find(" Ficheiros iguais ") != std::string::npos) {
      path = l.substr(l.rfind(" " + oldBelow) + 1);
    } else if (StartsWith(l, "***???*** Dif ")) {
      const std::string walked = l.substr(l.find(' ', 14) + 1);
      path = old_ + walked.substr(roots.neu.size(), walked.find(" pos ") - roots.neu.size());
    } else if (const size_t c2 = l.find(", C.f2:"); c2 != std::string::npos) {
      path = l.substr(l.find('*', c2) + 1);
    } else if (StartsWith(l, "***???*** Nao trata (nao acede a) ")) {
      path = l.substr(34);
    } else if (StartsWith(l, "***???*** Nao trata (nao acede) ")) {
      path = old_ + l.substr(l.rfind('*') + 1 + roots.neu.size());
    }
    if (path.empty()) continue;
    ASSERT_TRUE(StartsWith(path, oldBelow)) << l;
    const std::string rel = path.substr(oldBelow.size());
    EXPECT_EQ(oldBefore.count(rel), oldAfter.count(rel)) << "gone after: " << l;
    EXPECT_FALSE(goneByLine.count(rel)) << "reported as kept and as deleted: " << l;
  }
}

}  // namespace property
