// Seeded random pairs of trees, swept by the built program and checked against cmp and the trees as
// they were before the run: every deletion was of a byte-identical, deletable, distinct copy and is
// in the log, every kept file has a reason, every removed directory was empty, every line agrees
// with what is left, the counters add up and the param2 tree is untouched. Some seeds nest one tree
// in the other, and the param1 tree holds links to directories, into the param2 tree or out of
// both: the param2 tree must stay untouched all the same. What a run must do follows from the
// trees by the oracle the Windows test shares (property_oracle.h); this file tells it the pairs.
//
// The seeds are 1 to 30, or those named by TOLVARIN_PROPERTY_SEEDS ("7" or "100-599"); a failure
// names its seed, and the same seed builds the same trees again.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "oracle.h"
#include "property_oracle.h"
#include "property_support.h"

namespace {

using property::kBlock;
using property::StartsWith;


// ---------------------------------------------------------------------------------------------
// The trees as lstat sees them, links not followed.

enum class Kind { Regular, Directory, Link, Fifo, Other };

struct Node {
  Kind kind = Kind::Other;
  mode_t mode = 0;
  std::string content;  // a regular file's bytes
  std::string target;   // a link's text
  bool operator==(const Node& o) const {
    return kind == o.kind && mode == o.mode && content == o.content && target == o.target;
  }
  bool IsDirectory() const { return kind == Kind::Directory; }
};

using Snapshot = std::map<std::string, Node>;  // path relative to the root -> entry

void TakeInto(const std::string& root, const std::string& rel, Snapshot& snap) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) {
    std::string r = rel.empty() ? name : rel + "/" + name;
    std::string path = root + "/" + r;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    Node node;
    node.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
      node.kind = Kind::Regular;
      node.content = ReadBytes(path);
    } else if (S_ISDIR(st.st_mode)) {
      node.kind = Kind::Directory;
    } else if (S_ISLNK(st.st_mode)) {
      node.kind = Kind::Link;
      char buffer[4096];
      ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
      node.target.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISFIFO(st.st_mode)) {
      node.kind = Kind::Fifo;
    }
    snap[r] = node;
    if (node.kind == Kind::Directory) TakeInto(root, r, snap);
  }
}

Snapshot Take(const std::string& root) {
  Snapshot snap;
  TakeInto(root, "", snap);
  return snap;
}

// ---------------------------------------------------------------------------------------------
// The generator.

struct Generator : property::RandomContent {
  std::string old_, neu, extra;
  int next = 0;
  std::vector<std::pair<std::string, std::string>> walkedFiles;  // relative path, bytes

  Generator(uint64_t seed, std::string o, std::string n, std::string x)
      : RandomContent(seed), old_(std::move(o)), neu(std::move(n)), extra(std::move(x)) {}


  std::string Name(const char* prefix) { return prefix + std::to_string(next++); }

  // The param1 directory at relDir exists and no link leads to it below the param1 root.
  bool RealOldDir(const std::string& relDir) {
    std::string path = old_;
    struct stat st;
    size_t start = 0;
    while (true) {
      if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      if (start >= relDir.size()) return true;
      size_t end = relDir.find('/', start);
      if (end == std::string::npos) end = relDir.size();
      path += "/" + relDir.substr(start, end - start);
      start = end + 1;
    }
  }

  void Dir(const std::string& path, mode_t mode = 0755) {
    MakeDirs(path);
    chmod(path.c_str(), mode);
  }

  // One entry of the param2 tree at rel, and what stands at rel in the param1 tree.
  void File(const std::string& relDir) {
    auto at = [&](const std::string& root, const std::string& name) {
      return root + "/" + (relDir.empty() ? name : relDir + "/" + name);
    };
    std::string name = Name("f");
    std::string w = at(neu, name), c = at(old_, name);
    std::string rel = relDir.empty() ? name : relDir + "/" + name;
    size_t size = Size();
    std::string bytes = Bytes(size);
    int pick = static_cast<int>(Below(100));
    auto walked = [&](const std::string& b) {
      WriteBytes(w, b);
      walkedFiles.emplace_back(rel, b);
    };
    // Under a param1 directory that is missing, is a file or is reached through a link, every
    // counterpart is missing or out of reach.
    if (!RealOldDir(relDir)) {
      walked(bytes);
      return;
    }
    if (pick < 28) {  // identical
      walked(bytes);
      WriteBytes(c, bytes);
    } else if (pick < 33) {  // identical, read-only
      walked(bytes);
      WriteBytes(c, bytes);
      chmod(c.c_str(), 0444);
    } else if (pick < 35) {  // identical, writable by the group only
      walked(bytes);
      WriteBytes(c, bytes);
      chmod(c.c_str(), 0464);
    } else if (pick < 38) {  // both empty, now and then read-only
      walked("");
      WriteBytes(c, "");
      if (Chance(30)) chmod(c.c_str(), 0444);
    } else if (pick < 52) {  // equal sizes, different bytes
      walked(bytes);
      WriteBytes(c, Altered(bytes));
    } else if (pick < 59) {  // different sizes, one of them now and then empty
      walked(bytes);
      std::string other = bytes;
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
          WriteBytes(w, "");
          walkedFiles.back().second = "";
      }
      WriteBytes(c, other);
    } else if (pick < 65) {  // no counterpart
      walked(bytes);
    } else if (pick < 68) {  // the counterpart is the walked file by another name
      walked(bytes);
      link(w.c_str(), c.c_str());
    } else if (pick < 72) {  // identical, with a further link outside both trees
      walked(bytes);
      WriteBytes(c, bytes);
      link(c.c_str(), (extra + "/" + Name("link")).c_str());
    } else if (pick < 75 && !walkedFiles.empty()) {  // the counterpart is another walked file
      auto [otherRel, otherBytes] = walkedFiles[Below(walkedFiles.size())];
      walked(otherBytes);
      link((neu + "/" + otherRel).c_str(), c.c_str());
    } else if (pick < 78 && !walkedFiles.empty()) {  // the walked file is a further link of another
      auto [otherRel, otherBytes] = walkedFiles[Below(walkedFiles.size())];
      link((neu + "/" + otherRel).c_str(), w.c_str());
      walkedFiles.emplace_back(rel, otherBytes);
      WriteBytes(c, Chance(70) ? otherBytes : Altered(otherBytes + "x"));
    } else if (pick < 80) {  // the counterpart is a link to the walked file
      walked(bytes);
      symlink(w.c_str(), c.c_str());
    } else if (pick < 84) {  // the counterpart is a link to an identical file outside the trees
      walked(bytes);
      std::string target = extra + "/" + Name("t");
      WriteBytes(target, bytes);
      if (Chance(30)) chmod(target.c_str(), 0444);
      symlink(target.c_str(), c.c_str());
    } else if (pick < 86) {  // the counterpart is a dangling link
      walked(bytes);
      symlink((extra + "/" + Name("nothing")).c_str(), c.c_str());
    } else if (pick < 88) {  // the counterpart is a directory
      walked(bytes);
      Dir(c);
      if (Chance(50)) WriteBytes(c + "/inside", bytes);
    } else if (pick < 89) {  // the counterpart is a FIFO
      walked(bytes);
      mkfifo(c.c_str(), 0644);
    } else if (pick < 92) {  // the walked file is a link to a file outside the trees
      std::string target = extra + "/" + Name("u");
      WriteBytes(target, bytes);
      symlink(target.c_str(), w.c_str());
      WriteBytes(c, Chance(75) ? bytes : Altered(bytes));
    } else if (pick < 93) {  // the walked file is a link to a directory
      symlink(extra.c_str(), w.c_str());
      WriteBytes(c, bytes);
    } else if (pick < 94) {  // the walked file is a FIFO
      mkfifo(w.c_str(), 0644);
      WriteBytes(c, bytes);
    } else {  // a name that is never visited, on both sides
      std::string hidden = "." + name;
      WriteBytes(at(neu, hidden), bytes);
      WriteBytes(at(old_, hidden), bytes);
    }
  }

  // With the param2 tree inside the param1 tree as the directory named inner: a subdirectory of the
  // param2 tree of that name, holding copies of files of the param2 root, pairs each copy with the
  // param2 tree's own file.
  void Mirrored(const std::string& inner) {
    Dir(neu + "/" + inner);
    for (const auto& [rel, bytes] : walkedFiles) {
      if (rel.find('/') == std::string::npos && Chance(60)) WriteBytes(neu + "/" + inner + "/" + rel, bytes);
    }
    if (Chance(50)) Dir(neu + "/" + inner + "/" + Name("emptynew"));
  }

  // Only identical pairs, empty or not: the param1 directory empties as its last file is handled.
  void CleanFiles(const std::string& rel) {
    int files = 1 + static_cast<int>(Below(6));
    for (int i = 0; i < files; ++i) {
      std::string name = Name("f");
      std::string r = rel.empty() ? name : rel + "/" + name;
      std::string bytes = Chance(15) ? std::string() : Bytes(Size());
      WriteBytes(neu + "/" + r, bytes);
      WriteBytes(old_ + "/" + r, bytes);
    }
  }

  // A directory of both trees (rel empty: the roots) and everything below it.
  void Tree(const std::string& rel, int depth) {
    int entries = rel.empty() ? 3 + static_cast<int>(Below(10)) : static_cast<int>(Below(8));
    for (int i = 0; i < entries; ++i) {
      if (depth < 3 && Chance(25)) {
        SubDir(rel, depth);
      } else {
        File(rel);
      }
    }
    // Files only the param1 tree has, and directories of either side alone, empty or not.
    std::string oldDir = rel.empty() ? old_ : old_ + "/" + rel;
    std::string newDir = rel.empty() ? neu : neu + "/" + rel;
    bool oldIsDir = RealOldDir(rel);
    if (oldIsDir && Chance(25)) WriteBytes(oldDir + "/" + Name("only"), Bytes(Below(100)));
    if (oldIsDir && Chance(15)) Dir(oldDir + "/" + Name("emptyold"));
    if (Chance(10)) Dir(newDir + "/" + Name("emptynew"));
  }

  void SubDir(const std::string& rel, int depth) {
    std::string name = Name("d");
    int pick = static_cast<int>(Below(100));
    if (pick < 4) name = "." + name;  // never visited
    std::string sub = rel.empty() ? name : rel + "/" + name;
    std::string oldSub = old_ + "/" + sub;
    Dir(neu + "/" + sub);
    bool oldParent = RealOldDir(rel);
    if (oldParent) {
      if (pick < 60) {
        Dir(oldSub);
      } else if (pick < 68) {
        // A directory whose entries cannot be deleted by an ordinary user; mode set last.
        Dir(oldSub);
        Tree(sub, depth + 1);
        chmod(oldSub.c_str(), 0555);
        return;
      } else if (pick < 72) {
        WriteBytes(oldSub, "a file where the walked tree has a directory");
      } else if (pick < 76) {
        // A link to the walked directory itself: every file below pairs with its own twin.
        symlink((neu + "/" + sub).c_str(), oldSub.c_str());
      } else if (pick < 79) {
        // A link out of both trees, to identical copies of what the walked directory holds.
        std::string target = extra + "/" + Name("linked");
        symlink(target.c_str(), oldSub.c_str());
        Tree(sub, depth + 1);
        oracle::Shell("cp -a " + oracle::Quoted(neu + "/" + sub) + " " + oracle::Quoted(target));
        return;
      } else if (pick >= 80) {
        Dir(oldSub);
        CleanFiles(sub);
        return;
      }
      // otherwise the param1 tree lacks the directory
    }
    Tree(sub, depth + 1);
  }
};

// ---------------------------------------------------------------------------------------------
// The pairs as this system tells them, for the oracle shared with the Windows test
// (property_oracle.h): lstat and stat for what each side is, cmp for the bytes.

using property::Expected;
using property::Pair;

// The dates and times of the time line: %x and %X of C.UTF-8, the locale the runs are given.
const char kDateTime[] = R"(\d\d/\d\d/\d\d(?: \d\d:\d\d:\d\d)?)";

class Oracle {
 public:
  Oracle(const property::Roots& roots, bool unprivileged)
      : old_(roots.old_), neu_(roots.neu), roots_(roots), unprivileged_(unprivileged) {}

  Expected Walk() {
    // A link is listed as what it is, not as what it leads to: a link to a directory is a file of
    // the walk.
    auto list = [](const std::string& dir) {
      std::vector<property::Entry> entries;
      for (const std::string& name : ListingOrder(dir)) {
        struct stat st;
        entries.push_back({name, lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)});
      }
      return entries;
    };
    Expected e = property::Walk(roots_, list, [this](const std::string& rel, const std::string& name) {
      return MakePair(rel, name);
    });
    CompareWithCmp(e);
    return e;
  }

 private:
  Pair MakePair(const std::string& rel, const std::string& name) {
    Pair p;
    p.rel = rel;
    p.name = name;
    p.walked = neu_ + "/" + rel;
    p.counterpart = old_ + "/" + rel;
    struct stat w, c;
    p.walkedOpens = stat(p.walked.c_str(), &w) == 0 && S_ISREG(w.st_mode);
    if (!p.walkedOpens) return p;
    // The counterpart is reached without following a link to a directory below the param1 root.
    std::string parentDir = p.counterpart.substr(0, p.counterpart.rfind('/'));
    p.counterpartOpens = !LinkOnTheWay(rel) && stat(p.counterpart.c_str(), &c) == 0 && S_ISREG(c.st_mode);
    if (!p.counterpartOpens) return p;
    p.inSecond = Within(RealPath(parentDir), RealPath(neu_));
    p.walkedSize = w.st_size;
    p.counterpartSize = c.st_size;
    p.compared = p.walkedSize == p.counterpartSize && p.walkedSize > 0;
    p.sameFile = w.st_dev == c.st_dev && w.st_ino == c.st_ino;
    // The files belong to the account the program runs as: root may delete whatever carries any
    // write bit, the owner only what carries the owner's.
    p.readOnly = unprivileged_ ? (c.st_mode & S_IWUSR) == 0 : (c.st_mode & 0222) == 0;
    struct stat parent;
    p.dirLocked = unprivileged_ && stat(parentDir.c_str(), &parent) == 0 && (parent.st_mode & S_IWUSR) == 0;
    return p;
  }

  bool LinkOnTheWay(const std::string& rel) const {
    struct stat st;
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      if (lstat((old_ + "/" + rel.substr(0, slash)).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    }
    return false;
  }

  static std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string text = real ? real : path;
    free(real);
    return text;
  }

  static bool Within(const std::string& inner, const std::string& outer) {
    return inner == outer || StartsWith(inner, outer + "/");
  }

  // One shell for all the pairs: cmp -s for the verdict, cmp -l for the count and the first
  // differing position (1-based, as cmp counts).
  void CompareWithCmp(Expected& e) {
    std::string list = neu_ + "/../pairs.txt";
    std::ofstream out(list, std::ios::binary);
    std::vector<Pair*> asked;
    for (Pair& p : e.pairs) {
      if (!p.compared) continue;
      out << p.walked << '\n' << p.counterpart << '\n';
      asked.push_back(&p);
    }
    out.close();
    std::string script =
        "while IFS= read -r a && IFS= read -r b; do "
        "if cmp -s -- \"$a\" \"$b\"; then echo 0 0; "
        "else cmp -l -- \"$a\" \"$b\" | awk 'NR==1{f=$1} END{print NR, f}'; fi; done < " +
        oracle::Quoted(list);
    std::istringstream verdicts(oracle::Shell(script));
    for (Pair* p : asked) {
      if (!(verdicts >> p->diffCount >> p->firstDiff)) throw std::runtime_error("cmp gave too few verdicts");
    }
    unlink(list.c_str());
  }

  std::string old_, neu_;
  property::Roots roots_;
  bool unprivileged_;
};

// ---------------------------------------------------------------------------------------------

class PropertyTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(PropertyTest, EveryDeletionIsOfAnIdenticalDistinctCopyAndInTheLog) {
  const uint64_t seed = GetParam();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TOLVARIN_PROPERTY_SEEDS=" + std::to_string(seed) + ")");
  // Odd seeds run as an ordinary user, for whom a locked directory or an owner without write
  // permission keeps a file; even seeds as root, for whom neither does.
  const bool unprivileged = seed % 2 == 1;
  // Seeds ending in 4 put the param2 tree inside the param1 tree, seeds ending in 7 the param1 tree
  // inside the param2 tree: nothing of the param2 tree may go then either.
  const bool secondInFirst = seed % 10 == 4, firstInSecond = seed % 10 == 7;
  TempTree tree;
  const std::string work = tree / "WORK", extra = tree / "EXTRA";
  const std::string old_ = firstInSecond ? tree / "NEW/OLD" : tree / "OLD";
  const std::string neu = secondInFirst ? tree / "OLD/NEW" : tree / "NEW";
  for (const std::string& d : {work, old_, neu, extra}) MakeDirs(d);
  Generator g(seed, old_, neu, extra);
  // Now and then a tree of identical files only, which the run must empty and remove whole.
  if (g.Chance(10)) {
    g.CleanFiles("");
  } else {
    g.Tree("", 0);
  }
  if (secondInFirst) g.Mirrored("NEW");
  if (unprivileged) ChownTree(tree.root(), kNobody, kNobody);

  const Snapshot oldBefore = Take(old_), newBefore = Take(neu), extraBefore = Take(extra);
  const property::Roots roots{old_, neu, '/'};
  const Expected e = Oracle(roots, unprivileged).Walk();
  const property::Script s = property::Lines(e);

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .unprivileged = unprivileged});
  const Snapshot oldAfter = Take(old_), newAfter = Take(neu), extraAfter = Take(extra);

  // The promise first, from the trees and the log's raw text alone.
  property::CheckDeletions(roots, e, oldBefore, oldAfter, r.log);

  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;

  // The param2 tree and the files outside both trees are as they were, byte for byte.
  EXPECT_TRUE(newAfter == newBefore) << "the param2 tree changed";
  EXPECT_TRUE(extraAfter == extraBefore) << "a file outside the trees changed";

  property::LinesSeen seen;
  ASSERT_NO_FATAL_FAILURE(property::CheckLines(roots, work, kDateTime, e, s, newBefore, r.log, r.out, seen));
  property::CheckWhatIsLeft(roots, e, oldBefore, oldAfter, !Exists(old_), seen.body);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PropertyTest, ::testing::ValuesIn(property::Seeds(30)),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
