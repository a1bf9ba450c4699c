// Seeded random pairs of trees, made with the Windows file functions and swept by Tolvarin.exe
// through its real dialogs, then checked against the trees as they were before the run: every
// deletion was of a byte-identical, deletable, distinct copy and is in the log, every kept file has
// a reason, every removed directory was empty, the log and the console agree with what is left,
// the counters add up and the param2 tree is untouched. tests/property_test.cpp is the same test
// against the Linux program.
//
// The oracle is the snapshot: the bytes of each pair are compared here, by this test, from what it
// read before the run; nothing of the program's own code is used to tell what it should have done.
// What a run must do follows from the pairs by the oracle the Linux test shares (property_oracle.h).
//
// The seeds are 1 to 12, or those named by TOLVARIN_PROPERTY_SEEDS ("7" or "100-199"); a failure
// names its seed, and the same seed builds the same trees again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dialog_driver.h"
#include "property_oracle.h"
#include "property_support.h"
#include "win_files.h"

namespace {

using property::kBlock;


// The regional settings of the test prefix's user (English, United States), as the scenario test
// has them: short dates M/d/yyyy, times h:mm:ss with AM and PM.
const char kDateTime[] = R"(\d{1,2}/\d{1,2}/\d{4}(?: \d{1,2}:\d\d:\d\d [AP]M)?)";

// ---------------------------------------------------------------------------------------------
// The figures the program prints when every test has run.

struct Figures {
  long long runs = 0, deleted = 0, wrong = 0, unlogged = 0;
  // How often each verdict came, so that a change of the generator that loses a kind of pair shows.
  long long keptSame = 0, keptReadOnly = 0, keptHeld = 0, differ = 0, sizes = 0, unopened = 0,
            walkedUnopened = 0, dirsRemoved = 0, linesChecked = 0;
};
Figures figures;

class FiguresPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("windows property runs: %lld, files deleted: %lld, files deleted wrongly: %lld, "
                "deletions missing from the log: %lld\n",
                figures.runs, figures.deleted, figures.wrong, figures.unlogged);
    std::printf("verdicts: identical kept as the same file %lld, as read-only %lld, as held open %lld; "
                "bytes differ %lld; sizes differ %lld; counterpart not opened %lld; walked file not "
                "opened %lld; directories removed %lld; log lines checked %lld\n",
                figures.keptSame, figures.keptReadOnly, figures.keptHeld, figures.differ, figures.sizes,
                figures.unopened, figures.walkedUnopened, figures.dirsRemoved, figures.linesChecked);
    std::fflush(stdout);
  }
};
const auto* const printer = ::testing::AddGlobalTestEnvironment(new FiguresPrinter);

// ---------------------------------------------------------------------------------------------
// The trees as the Windows file functions show them.

struct Node {
  bool directory = false;
  DWORD attributes = 0;
  std::string bytes;            // a file's contents
  uint64_t volume = 0, index = 0;  // which file it is: two names of one file share these
  uint64_t written = 0;         // a file's last write time
  bool readable = true;         // false when its contents could not be read
  bool operator==(const Node& o) const {
    return directory == o.directory && attributes == o.attributes && bytes == o.bytes &&
           readable == o.readable && (directory || written == o.written);
  }
  bool IsDirectory() const { return directory; }
};

using Snapshot = std::map<std::string, Node>;  // path relative to the root ("\" between parts)

// The names of dir in the order the system lists them: the order "*.*" gives the program too.
std::vector<WIN32_FIND_DATAA> Listing(const std::string& dir) {
  std::vector<WIN32_FIND_DATAA> entries;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir + "\\*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") entries.push_back(data);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return entries;
}

bool Identify(const std::string& path, Node& node) {
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  node.volume = info.dwVolumeSerialNumber;
  node.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  node.written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                 info.ftLastWriteTime.dwLowDateTime;
  return true;
}

void TakeInto(const std::string& root, const std::string& rel, Snapshot& snap) {
  const std::string dir = rel.empty() ? root : root + "\\" + rel;
  for (const WIN32_FIND_DATAA& entry : Listing(dir)) {
    const std::string r = rel.empty() ? entry.cFileName : rel + "\\" + entry.cFileName;
    const std::string path = root + "\\" + r;
    Node node;
    node.attributes = GetFileAttributesA(path.c_str());
    node.directory = (node.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    Identify(path, node);
    if (!node.directory) {
      HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      node.readable = h != INVALID_HANDLE_VALUE;
      if (node.readable) {
        CloseHandle(h);
        node.bytes = ReadBytes(path);
      }
    }
    snap[r] = node;
    if (node.directory) TakeInto(root, r, snap);
  }
}

Snapshot Take(const std::string& root) {
  Snapshot snap;
  TakeInto(root, "", snap);
  return snap;
}

// ---------------------------------------------------------------------------------------------
// The generator.

void Check(bool ok, const std::string& what) {
  if (!ok) {
    throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
  }
}

void HardLink(const std::string& existing, const std::string& link) {
  Check(CreateHardLinkA(link.c_str(), existing.c_str(), nullptr) != 0, "cannot link " + link + " to " + existing);
}

void MakeDir(const std::string& path) {
  Check(CreateDirectoryA(path.c_str(), nullptr) != 0, "cannot make " + path);
}

bool IsDirectory(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file the test holds open while the program runs.
struct Held {
  std::string path;
  DWORD share = 0;
};

// The handles of the held files, closed when the run is over or the test stops early, so that the
// tree can be removed.
struct Handles {
  std::vector<HANDLE> open;
  ~Handles() { Close(); }
  void Close() {
    for (HANDLE h : open) CloseHandle(h);
    open.clear();
  }
};

struct Generator : property::RandomContent {
  std::string old_, neu, extra;
  int next = 0;
  // Walked files that other names may be linked to: none of them is held open by the test.
  std::vector<std::pair<std::string, std::string>> linkable;  // relative path, bytes
  std::vector<Held> held;

  Generator(uint64_t seed, std::string o, std::string n, std::string x)
      : RandomContent(seed), old_(std::move(o)), neu(std::move(n)), extra(std::move(x)) {}

  // Now and then a name with letters beyond ASCII (Windows-1252 bytes), which the log must carry
  // byte for byte.
  std::string Name(const char* prefix) {
    return prefix + std::to_string(next++) + (Chance(10) ? "-a\xE7\xE3o\xE9" : "");
  }

  // One file of the param2 tree in relDir, and what stands at its path in the param1 tree.
  void File(const std::string& relDir) {
    const std::string name = Name("f");
    const std::string rel = relDir.empty() ? name : relDir + "\\" + name;
    const std::string w = neu + "\\" + rel, c = old_ + "\\" + rel;
    const size_t size = Size();
    const std::string bytes = Bytes(size);
    auto walked = [&](const std::string& b) {
      WriteBytes(w, b);
      linkable.emplace_back(rel, b);
    };
    // Under a param1 directory that is missing or is a file, every counterpart is missing.
    if (!IsDirectory(c.substr(0, c.rfind('\\')))) {
      walked(bytes);
      return;
    }
    const int pick = static_cast<int>(Below(100));
    if (pick < 28) {  // identical
      walked(bytes);
      WriteBytes(c, bytes);
    } else if (pick < 34) {  // identical, the copy read-only
      walked(bytes);
      WriteBytes(c, bytes);
      SetReadOnly(c);
    } else if (pick < 37) {  // identical, the walked file read-only: the copy goes all the same
      walked(bytes);
      SetReadOnly(w);
      WriteBytes(c, bytes);
    } else if (pick < 41) {  // both empty, now and then read-only
      walked("");
      WriteBytes(c, "");
      if (Chance(30)) SetReadOnly(c);
    } else if (pick < 55) {  // equal sizes, different bytes
      walked(bytes);
      WriteBytes(c, Altered(bytes));
    } else if (pick < 62) {  // different sizes, one of them now and then empty
      std::string walkedBytes = bytes, other = bytes;
      switch (Below(4)) {
        case 0:
          other.clear();
          break;
        case 1:
          other += Bytes(1 + Below(kBlock + 1));
          break;
        case 2:
          other.resize(size - 1);
          break;
        default:
          walkedBytes.clear();
      }
      walked(walkedBytes);
      WriteBytes(c, other);
    } else if (pick < 68) {  // no counterpart
      walked(bytes);
    } else if (pick < 72) {  // the counterpart is the walked file by another name
      walked(bytes);
      HardLink(w, c);
    } else if (pick < 76) {  // identical, with a further name outside both trees
      walked(bytes);
      WriteBytes(c, bytes);
      HardLink(c, extra + "\\" + Name("link"));
    } else if (pick < 79 && !linkable.empty()) {  // the counterpart is another walked file
      const auto [otherRel, otherBytes] = linkable[Below(linkable.size())];
      walked(otherBytes);
      HardLink(neu + "\\" + otherRel, c);
    } else if (pick < 82 && !linkable.empty()) {  // the walked file is a further name of another
      const auto [otherRel, otherBytes] = linkable[Below(linkable.size())];
      HardLink(neu + "\\" + otherRel, w);
      WriteBytes(c, Chance(70) ? otherBytes : Altered(otherBytes + "x"));
    } else if (pick < 84) {  // the counterpart is a directory
      walked(bytes);
      MakeDir(c);
      if (Chance(50)) WriteBytes(c + "\\inside", bytes);
    } else if (pick < 87) {  // identical, the copy held open by another program without delete sharing
      WriteBytes(w, bytes);
      WriteBytes(c, bytes);
      held.push_back({c, FILE_SHARE_READ | FILE_SHARE_WRITE});
    } else if (pick < 89) {  // the walked file held open by another program, shared with nobody
      WriteBytes(w, bytes);
      WriteBytes(c, bytes);
      held.push_back({w, 0});
    } else if (pick < 94) {  // sizes one apart across a block boundary, the shorter a prefix
      const size_t n = static_cast<size_t>(kBlock) * (1 + Below(3));
      const std::string whole = Bytes(n + 1);
      static const int shapes[4][2] = {{0, 1}, {-1, 0}, {1, 0}, {0, -1}};
      const auto& shape = shapes[Below(4)];
      walked(whole.substr(0, static_cast<size_t>(static_cast<long long>(n) + shape[0])));
      WriteBytes(c, whole.substr(0, static_cast<size_t>(static_cast<long long>(n) + shape[1])));
    } else {  // a name that is never visited, on both sides
      const std::string hidden = "." + name;
      const std::string hiddenRel = relDir.empty() ? hidden : relDir + "\\" + hidden;
      WriteBytes(neu + "\\" + hiddenRel, bytes);
      WriteBytes(old_ + "\\" + hiddenRel, bytes);
    }
  }

  // Only identical pairs, empty or not: the param1 directory empties as its last file is handled.
  void CleanFiles(const std::string& rel) {
    const int files = 1 + static_cast<int>(Below(6));
    for (int i = 0; i < files; ++i) {
      const std::string name = Name("f");
      const std::string r = rel.empty() ? name : rel + "\\" + name;
      const std::string bytes = Chance(15) ? std::string() : Bytes(Size());
      WriteBytes(neu + "\\" + r, bytes);
      WriteBytes(old_ + "\\" + r, bytes);
    }
  }

  // A directory of both trees (rel empty: the roots) and everything below it.
  void Tree(const std::string& rel, int depth) {
    const int entries = rel.empty() ? 3 + static_cast<int>(Below(10)) : static_cast<int>(Below(8));
    for (int i = 0; i < entries; ++i) {
      if (depth < 3 && Chance(25)) {
        SubDir(rel, depth);
      } else {
        File(rel);
      }
    }
    // Files only the param1 tree has, and empty directories of either side or of both.
    const std::string oldDir = rel.empty() ? old_ : old_ + "\\" + rel;
    const std::string newDir = rel.empty() ? neu : neu + "\\" + rel;
    const bool oldIsDir = IsDirectory(oldDir);
    if (oldIsDir && Chance(25)) WriteBytes(oldDir + "\\" + Name("only"), Bytes(Below(100)));
    if (oldIsDir && Chance(15)) MakeDir(oldDir + "\\" + Name("emptyold"));
    if (Chance(10)) MakeDir(newDir + "\\" + Name("emptynew"));
    if (oldIsDir && Chance(10)) {
      const std::string both = Name("emptyboth");
      MakeDir(newDir + "\\" + both);
      MakeDir(oldDir + "\\" + both);
    }
  }

  void SubDir(const std::string& rel, int depth) {
    std::string name = Name("d");
    const int pick = static_cast<int>(Below(100));
    if (pick < 4) name = "." + name;  // never visited
    const std::string sub = rel.empty() ? name : rel + "\\" + name;
    MakeDir(neu + "\\" + sub);
    if (IsDirectory(rel.empty() ? old_ : old_ + "\\" + rel)) {
      if (pick < 64) {
        MakeDir(old_ + "\\" + sub);
      } else if (pick < 70) {
        WriteBytes(old_ + "\\" + sub, "a file where the walked tree has a directory");
      } else if (pick >= 84) {
        MakeDir(old_ + "\\" + sub);
        CleanFiles(sub);
        return;
      }
      // otherwise the param1 tree lacks the directory
    }
    Tree(sub, depth + 1);
  }
};

// ---------------------------------------------------------------------------------------------
// The pairs as this system tells them, for the oracle shared with the Linux test
// (property_oracle.h): from the snapshot taken before the run.

using property::Expected;
using property::Pair;

class Oracle {
 public:
  Oracle(const property::Roots& roots, const Snapshot& oldSnap, const Snapshot& newSnap,
         const std::set<std::string>& heldPaths)
      : old_(roots.old_), neu_(roots.neu), roots_(roots), oldSnap_(oldSnap), newSnap_(newSnap), held_(heldPaths) {}

  Expected Walk() {
    auto list = [](const std::string& dir) {
      std::vector<property::Entry> entries;
      for (const WIN32_FIND_DATAA& entry : Listing(dir)) {
        entries.push_back({entry.cFileName, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
      }
      return entries;
    };
    return property::Walk(roots_, list, [this](const std::string& rel, const std::string& name) {
      return MakePair(rel, name);
    });
  }

 private:
  Pair MakePair(const std::string& rel, const std::string& name) {
    Pair p;
    p.rel = rel;
    p.name = name;
    p.walked = neu_ + "\\" + rel;
    p.counterpart = old_ + "\\" + rel;
    const Node& w = newSnap_.at(rel);
    p.walkedOpens = w.readable && !held_.count(p.walked);
    if (!p.walkedOpens) return p;
    auto found = oldSnap_.find(rel);
    p.counterpartOpens = found != oldSnap_.end() && !found->second.directory && found->second.readable;
    if (!p.counterpartOpens) return p;
    const Node& c = found->second;
    p.walkedSize = static_cast<long long>(w.bytes.size());
    p.counterpartSize = static_cast<long long>(c.bytes.size());
    p.compared = p.walkedSize == p.counterpartSize && p.walkedSize > 0;
    p.sameFile = w.volume == c.volume && w.index == c.index;
    p.readOnly = (c.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    p.heldOpen = held_.count(p.counterpart) > 0;
    if (p.compared) {
      for (size_t i = 0; i < w.bytes.size(); ++i) {
        if (w.bytes[i] == c.bytes[i]) continue;
        if (p.diffCount++ == 0) p.firstDiff = static_cast<long long>(i) + 1;
      }
    }
    return p;
  }

  std::string old_, neu_;
  property::Roots roots_;
  const Snapshot& oldSnap_;
  const Snapshot& newSnap_;
  const std::set<std::string>& held_;
};

// ---------------------------------------------------------------------------------------------

std::vector<DialogAnswer> WholeRunAnswers(const std::string& old_, const std::string& neu) {
  DialogAnswer notice, first, second, times, summary, results;
  notice.kind = DialogAnswer::Ok;
  first.kind = DialogAnswer::Ok;
  first.setText = true;
  first.text = old_;
  second.kind = DialogAnswer::Enter;
  second.setText = true;
  second.text = neu;
  times.kind = DialogAnswer::Enter;
  summary.kind = DialogAnswer::Esc;
  results.kind = DialogAnswer::Close;
  return {notice, first, second, times, summary, results};
}

std::string FirstText(const DialogSeen& seen) {
  for (const DialogControl& c : seen.controls) {
    if (lstrcmpiA(c.className.c_str(), "Static") == 0 && !c.text.empty()) return c.text;
  }
  return std::string();
}

class PropertyTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(PropertyTest, EveryDeletionIsOfAnIdenticalDistinctCopyAndInTheLog) {
  const uint64_t seed = GetParam();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TOLVARIN_PROPERTY_SEEDS=" + std::to_string(seed) + ")");
  WinTree tree;
  const std::string work = tree / "WORK", old_ = tree / "OLD", neu = tree / "NEW", extra = tree / "EXTRA",
                    console = tree / "console";
  for (const std::string& d : {work, old_, neu, extra, console}) MakeDirs(d);
  Generator g(seed, old_, neu, extra);
  try {
    // Now and then a tree of identical files only, which the run must empty and remove whole.
    if (g.Chance(10)) {
      g.CleanFiles("");
    } else {
      g.Tree("", 0);
    }
  } catch (const std::exception& e) {
    FAIL() << "set-up: " << e.what();
  }

  const Snapshot oldBefore = Take(old_), newBefore = Take(neu), extraBefore = Take(extra);
  std::set<std::string> heldPaths;
  for (const Held& h : g.held) heldPaths.insert(h.path);
  const property::Roots roots{old_, neu, '\\'};
  const Expected e = Oracle(roots, oldBefore, newBefore, heldPaths).Walk();
  const property::Script s = property::Lines(e);
  for (const Pair& p : e.pairs) {
    if (!p.walkedOpens) ++figures.walkedUnopened;
    else if (!p.counterpartOpens) ++figures.unopened;
    else if (p.walkedSize != p.counterpartSize) ++figures.sizes;
    else if (p.diffCount > 0) ++figures.differ;
    else if (p.sameFile) ++figures.keptSame;
    else if (p.readOnly) ++figures.keptReadOnly;
    else if (p.heldOpen) ++figures.keptHeld;
  }

  // Another program holds some files open for the whole run.
  Handles handles;
  for (const Held& h : g.held) {
    HANDLE handle = CreateFileA(h.path.c_str(), GENERIC_READ, h.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "cannot hold " << h.path;
    handles.open.push_back(handle);
  }
  DriveOptions options;
  options.exe = Backslashed(TOLVARIN_EXE);
  options.startDir = work;
  options.outputDir = console;
  options.answers = WholeRunAnswers(old_, neu);
  const DriveOutcome outcome = DriveProgram(options);
  handles.Close();
  ASSERT_TRUE(outcome.started) << outcome.failure;
  ++figures.runs;
  const Snapshot oldAfter = Take(old_), newAfter = Take(neu), extraAfter = Take(extra);
  const std::string logText = ReadBytes(work + "\\tolvarin.txt");

  // The promise first, from the trees and the log's raw text alone, so that the figures count
  // every wrong or unlogged deletion even when the run or a later check goes wrong.
  const property::Deletions deletions = property::CheckDeletions(roots, e, oldBefore, oldAfter, logText);
  figures.deleted += deletions.deleted;
  figures.wrong += deletions.wrong;
  figures.unlogged += deletions.unlogged;

  ASSERT_EQ(outcome.failure, "") << Transcript(outcome);
  ASSERT_EQ(outcome.exitCode, 0) << Transcript(outcome) << outcome.output;
  EXPECT_EQ(outcome.errors, "") << "standard error";

  // The param2 tree and the files outside both trees are as they were: contents, attributes and
  // last write times.
  EXPECT_TRUE(newAfter == newBefore) << "the param2 tree changed";
  EXPECT_TRUE(extraAfter == extraBefore) << "a file outside the trees changed";

  // The log's bytes are Windows-1252, the lines the same as on Linux.
  property::LinesSeen seen;
  ASSERT_NO_FATAL_FAILURE(
      property::CheckLines(roots, work, kDateTime, e, s, newBefore, logText, outcome.output, seen));
  figures.linesChecked += static_cast<long long>(seen.logLines);
  figures.dirsRemoved += std::count_if(seen.body.begin(), seen.body.end(), property::IsRemoval);

  // The closing dialogs say what the log says.
  ASSERT_EQ(outcome.dialogs.size(), 6u) << Transcript(outcome);
  EXPECT_EQ(FirstText(outcome.dialogs[3]), seen.timeLine);
  EXPECT_EQ(FirstText(outcome.dialogs[4]), seen.summary);
  EXPECT_EQ(FirstText(outcome.dialogs[5]), "Ver os resultados no ficheiro tolvarin.txt");

  property::CheckWhatIsLeft(roots, e, oldBefore, oldAfter, !Exists(old_), seen.body);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PropertyTest, ::testing::ValuesIn(property::Seeds(12)),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
