// Races: files that change while their pair is compared, and a counterpart replaced between its
// comparison and its deletion. The changes are made by the preloaded fault library right before
// a chosen call of the program, so every run is the same run; the trees are dated in the past, so
// that a change always shows in a file's modification time whatever the clock's granularity.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "harness.h"
#include "oracle.h"
#include "sweep/compare.h"

namespace {

// Five reads of each file: the comparison reads ReadSize bytes at a time.
constexpr size_t kSize = 4 * ReadSize + 100;
// The pair's length as its verdict lines give it.
const std::string kLength = std::string(11 - std::to_string(kSize).size(), ' ') + std::to_string(kSize);

nlink_t Links(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(work);
    MakeDirs(outside);
  }

  // One identical pair x of five blocks, and the pair's bytes.
  void MakePair() {
    if (system(("rm -rf " + old_ + " " + neu).c_str()) != 0) FAIL();
    MakeDirs(old_);
    MakeDirs(neu);
    WriteBytes(neu + "/x", bytes);
    WriteBytes(old_ + "/x", bytes);
    AgeTree(tree.root());
  }

  RunOutcome Run(const std::vector<std::string>& rules) {
    unlink(trace.c_str());
    unlink((work + "/tolvarin.txt").c_str());
    FaultPlan plan{rules, tree.root(), trace};
    return RunTool({.startDir = work, .answers = Answers(old_, neu), .environment = FaultEnvironment(plan)});
  }

  bool Acted() const {
    std::vector<Call> calls = ReadTrace(trace);
    return std::any_of(calls.begin(), calls.end(), [](const Call& c) { return c.fault; });
  }

  TempTree tree;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
  std::string outside = tree / "OUTSIDE";
  std::string trace = tree / "trace";
  std::string bytes = RandomBytes(kSize, 31);
};

// Each change lands right before the kth read of either file, for every k the clean run makes:
// the pair is never taken for identical with a deletion to follow. A change that the comparison
// cannot see any more (a byte it has already compared) shows in the file's identity, and the pair
// stays as equal but not deleted.
TEST_F(RaceTest, AFileThatChangesWhileItsPairIsComparedIsNeverDeleted) {
  MakePair();
  RunOutcome clean = Run({});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  ASSERT_TRUE(HasLine(clean.logLines(), kLength + " Ficheiro igual eliminado " + old_ + "/x")) << clean.log;
  std::vector<Call> calls = ReadTrace(trace);
  const int walkedReads = CountCalls(calls, "read", neu + "/x");
  const int counterpartReads = CountCalls(calls, "read", old_ + "/x");
  ASSERT_GE(walkedReads, 5);
  ASSERT_GE(counterpartReads, 5);

  struct Change {
    std::string name;
    std::string action;  // action|arg1|arg2 of a rule
  };
  const std::string o = old_ + "/x", n = neu + "/x";
  const std::vector<Change> changes = {
      {"the counterpart grows by a byte", "grow|" + o + "|1"},
      {"the counterpart grows by a block", "grow|" + o + "|30720"},
      {"the counterpart loses its last byte", "cut|" + o + "|" + std::to_string(kSize - 1)},
      {"the counterpart is cut to half", "cut|" + o + "|" + std::to_string(kSize / 2)},
      {"the counterpart is emptied", "cut|" + o + "|0"},
      {"a byte at the counterpart's start changes", "poke|" + o + "|0"},
      {"a byte at the counterpart's end changes", "poke|" + o + "|" + std::to_string(kSize - 1)},
      {"the walked file grows by a byte", "grow|" + n + "|1"},
      {"the walked file loses its last byte", "cut|" + n + "|" + std::to_string(kSize - 1)},
      {"the walked file is emptied", "cut|" + n + "|0"},
      {"a byte at the walked file's start changes", "poke|" + n + "|0"},
      {"a byte at the walked file's end changes", "poke|" + n + "|" + std::to_string(kSize - 1)},
  };
  int runs = 0, wrong = 0, missing = 0;
  for (const Change& change : changes) {
    for (const auto& [hook, reads] : {std::pair{n, walkedReads}, std::pair{o, counterpartReads}}) {
      for (int k = 1; k <= reads; ++k) {
        // A smaller share takes the first and the last read only.
        if (FaultScale() < 100 && k != 1 && k != reads) continue;
        std::string rule = "read|" + hook + "|" + std::to_string(k) + "|" + change.action;
        SCOPED_TRACE(change.name + ", before read " + std::to_string(k) + " of " + hook);
        MakePair();
        ASSERT_EQ(link(o.c_str(), (outside + "/x").c_str()), 0);
        RunOutcome r = Run({rule});
        ++runs;
        wrong += !Exists(o);
        missing += !Exists(o) && DeletionLines(r.log).empty();
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(Acted());
        EXPECT_TRUE(DeletionLines(r.log).empty()) << r.log;
        EXPECT_TRUE(Exists(o));
        EXPECT_EQ(Links(outside + "/x"), 2u);
        std::vector<std::string> lines = r.logLines();
        bool differs = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
          return l.rfind("***???*** Dif ", 0) == 0 && l.find(" " + n + " pos ") != std::string::npos;
        });
        bool keptAsEqual = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
          return l.find(" Ficheiros iguais " + n + " " + o) != std::string::npos;
        });
        EXPECT_TRUE(differs || keptAsEqual) << r.log;
        unlink((outside + "/x").c_str());
      }
    }
  }
  EXPECT_GT(runs, FaultScale() < 100 ? 40 : 100);
  std::cout << "race runs with a changing file: " << runs << ", files deleted wrongly: " << wrong
            << ", deletions missing from the log: " << missing << std::endl;
}

// The counterpart is replaced, by a rename over it, after its comparison: right before each look
// at it that precedes the delete, and right before the delete itself. Extra links outside the
// trees keep both the compared file and the replacement, so their link counts tell which one lost
// its name in the tree.
TEST_F(RaceTest, ACounterpartReplacedByRenameAfterItsComparison) {
  MakePair();
  RunOutcome clean = Run({});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  const std::vector<Call> cleanCalls = ReadTrace(trace);
  // The program's looks at the counterpart by its name, and at it once it is aside.
  const int looks = CountCalls(cleanCalls, "stat", old_ + "/x");
  const int asideLooks = static_cast<int>(std::count_if(cleanCalls.begin(), cleanCalls.end(), [&](const Call& c) {
    return !c.fault && c.op == "stat" && c.path.rfind(old_ + "/.tolvarin-", 0) == 0 && c.path.size() > 2 &&
           c.path.compare(c.path.size() - 2, 2, "-x") == 0;
  }));
  ASSERT_GE(looks + asideLooks, 1);
  ASSERT_EQ(CountCalls(cleanCalls, "rename", old_ + "/x"), 1);

  const std::string o = old_ + "/x", n = neu + "/x";
  const std::string compared = outside + "/compared", replacement = outside + "/replacement";
  const std::string staged = old_ + "/.staged";  // a name the walk never pairs
  struct Case {
    std::string name;
    std::string rule;
    bool identicalReplacement;
    bool deleted;  // the tree's name x is gone
  };
  std::vector<Case> cases;
  for (bool identical : {true, false}) {
    std::string kind = identical ? "an identical copy" : "a different file of the same size";
    for (int k = 1; k <= looks; ++k) {
      cases.push_back({kind + " before look " + std::to_string(k), "stat|" + o + "|" + std::to_string(k) +
                       "|rename|" + staged + "|" + o, identical, false});
    }
    // Renamed over the name the counterpart waits under, right before a look at it there: found
    // not to be the compared file, it goes back under the counterpart's name and stays.
    for (int k = 1; k <= asideLooks; ++k) {
      cases.push_back({kind + " before look " + std::to_string(k) + " at it aside",
                       "stat|-x|" + std::to_string(k) + "|rename|" + staged + "|%PATH",
                       identical, false});
    }
  }
  // The last look is the move aside: a file renamed over the name right before it is moved aside
  // with it, and found not to be the compared file there, so it goes back and stays.
  for (bool identical : {true, false}) {
    cases.push_back({std::string(identical ? "an identical copy" : "a different file of the same size") +
                         " right before the move aside",
                     "rename|" + o + "|1|rename|" + staged + "|" + o, identical, false});
  }
  int wrong = 0, missing = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePair();
    std::string other = bytes;
    if (!c.identicalReplacement) other[kSize / 2] = static_cast<char>(other[kSize / 2] ^ 1);
    WriteBytes(staged, other);
    AgeTree(old_);
    unlink(compared.c_str());
    unlink(replacement.c_str());
    ASSERT_EQ(link(o.c_str(), compared.c_str()), 0);
    ASSERT_EQ(link(staged.c_str(), replacement.c_str()), 0);

    RunOutcome r = Run({c.rule});
    // Wrong: a name in the tree gone that held other bytes than the walked file, or gone unlogged.
    bool gone = !Exists(o);
    wrong += gone && !c.identicalReplacement;
    missing += gone && DeletionLines(r.log).empty();

    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Acted());
    EXPECT_FALSE(Exists(staged));
    // The compared file lost its name in the tree to the rename, in every case; it is whole.
    EXPECT_EQ(Links(compared), 1u);
    EXPECT_EQ(ReadBytes(compared), bytes);
    EXPECT_EQ(Exists(o), !c.deleted);
    EXPECT_EQ(Links(replacement), c.deleted ? 1u : 2u);
    std::vector<std::string> lines = r.logLines();
    if (c.deleted) {
      EXPECT_TRUE(HasLine(lines, kLength + " Ficheiro igual eliminado " + o)) << r.log;
      EXPECT_EQ(ReadBytes(replacement), bytes);
    } else {
      EXPECT_TRUE(DeletionLines(r.log).empty()) << r.log;
      EXPECT_TRUE(HasLine(lines, kLength + " Ficheiros iguais " + n + " " + o)) << r.log;
      EXPECT_EQ(ReadBytes(o), other);
    }
  }
  std::cout << "race runs with a replaced counterpart: " << cases.size() << ", files deleted wrongly: " << wrong
            << ", deletions missing from the log: " << missing << std::endl;
}


// The counterpart's directory is moved into the second tree after the comparison, before the
// delete: the delete reaches the directory anew from the first root, does not find the compared
// file there, and keeps it; nothing of the second tree goes.
TEST_F(RaceTest, ACounterpartDirectoryMovedIntoTheSecondTreeAfterItsComparison) {
  if (system(("rm -rf " + old_ + " " + neu).c_str()) != 0) FAIL();
  MakeDirs(old_ + "/sub");
  MakeDirs(neu + "/sub");
  WriteBytes(neu + "/sub/x", bytes);
  WriteBytes(old_ + "/sub/x", bytes);
  AgeTree(tree.root());
  RunOutcome r = Run({"close|OLD/sub/x|1|rename|" + old_ + "/sub|" + neu + "/moved"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Acted());
  EXPECT_TRUE(DeletionLines(r.log).empty()) << r.log;
  EXPECT_TRUE(HasLine(r.logLines(), kLength + " Ficheiros iguais " + neu + "/sub/x " + old_ + "/sub/x")) << r.log;
  EXPECT_EQ(ReadBytes(neu + "/moved/x"), bytes);
  EXPECT_EQ(ReadBytes(neu + "/sub/x"), bytes);
}

// A bind mount made under the second tree once the sweep has begun, showing a directory of the
// first: the mount table is looked at again before the next deletion, and that directory's files
// are kept, while the rest of the first tree's copies go. The mount is made as the walk first
// enters the second root, after the program read the table at the start.
TEST_F(RaceTest, AMountMadeUnderTheSecondTreeDuringTheRunIsSeenBeforeTheNextDeletion) {
  if (system(("rm -rf " + old_ + " " + neu).c_str()) != 0) FAIL();
  for (const std::string rel : {"a/x", "b/y", "z"}) WritePair(old_, neu, rel, "same " + rel);
  MakeDirs(neu + "/m");
  RunOutcome r = Run({"chdir|NEW|2|bind|" + old_ + "/b|" + neu + "/m"});
  const bool mounted = system(("umount " + neu + "/m").c_str()) == 0;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Acted());
  EXPECT_TRUE(mounted) << "needs root";
  EXPECT_EQ(ReadBytes(old_ + "/b/y"), "same b/y");
  EXPECT_TRUE(HasLine(r.logLines(), "          8 Ficheiros iguais " + neu + "/b/y " + old_ + "/b/y")) << r.log;
  // The control pairs, outside what the mount shows.
  EXPECT_FALSE(Exists(old_ + "/a/x")) << r.log;
  EXPECT_FALSE(Exists(old_ + "/z")) << r.log;
}

// The first root moved into the second tree once the sweep has begun, with or without a link to
// its new place left at its old path: nothing more is deleted or removed, the log says why once,
// and every file of the moved tree (now the second tree's) stays.
TEST_F(RaceTest, AFirstRootMovedIntoTheSecondTreeStopsEveryDeletion) {
  for (bool linkLeft : {false, true}) {
    SCOPED_TRACE(linkLeft ? "a link left at the old path" : "nothing left at the old path");
    if (system(("rm -rf " + old_ + " " + neu).c_str()) != 0) FAIL();
    for (const std::string rel : {"a/x", "b/y", "z"}) WritePair(old_, neu, rel, "same " + rel);
    std::vector<std::string> rules = {"chdir|NEW|2|rename|" + old_ + "|" + neu + "/moved"};
    if (linkLeft) rules.push_back("chdir|NEW|2|symlink|" + neu + "/moved|" + old_);
    RunOutcome r = Run(rules);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Acted());
    EXPECT_TRUE(DeletionLines(r.log).empty()) << r.log;
    EXPECT_EQ(r.log.find("Directorio vazio eliminado"), std::string::npos) << r.log;
    for (const std::string rel : {"a/x", "b/y", "z"}) {
      EXPECT_EQ(ReadBytes(neu + "/moved/" + rel), "same " + rel) << rel;
      EXPECT_EQ(ReadBytes(neu + "/" + rel), "same " + rel) << rel;
    }
    const std::string why = "***???*** Directorio param1 ja nao e o indicado: nada mais e eliminado " + old_ + "/";
    const std::vector<std::string> lines = r.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), why), 1) << r.log;
    unlink(old_.c_str());
  }
}

// A counterpart rewritten in place once its comparison is over, with its size and modification
// time kept (cp --preserve=timestamps, rsync --inplace -t, touch -r), is no longer the file
// compared: its status change time tells, and it stays with its new bytes.
TEST_F(RaceTest, ACounterpartRewrittenInPlaceWithItsTimesKeptStays) {
  MakePair();
  WriteBytes(old_ + "/y", "control");
  WriteBytes(neu + "/y", "control");
  RunOutcome r = Run({"close|OLD/x|1|pokekeep|" + old_ + "/x|0"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Acted());
  EXPECT_TRUE(Exists(old_ + "/x")) << r.log;
  EXPECT_NE(ReadBytes(old_ + "/x"), bytes);
  EXPECT_TRUE(HasLine(r.logLines(), kLength + " Ficheiros iguais " + neu + "/x " + old_ + "/x")) << r.log;
  EXPECT_FALSE(Exists(old_ + "/y")) << r.log;
}

// On a first tree that ignores letter case (NTFS through lowntfs-3g's ignore_case), the second
// tree's PHOTO-LIST.TXT finds the user's photo-list.txt; a deletion refused once the counterpart
// is aside (the walked file changed meanwhile) leaves it under its own spelling, whole. (This
// driver keeps every name it is given in lower case itself; the protocol's table holds the rule
// that the spelling listed is the one restored.) The control pair is still deleted.
TEST_F(RaceTest, ARefusedDeletionGivesBackTheFirstTreesOwnSpelling) {
  ASSERT_EQ(geteuid(), 0u) << "this test needs root for its FUSE mount";
  if (system(("rm -rf " + old_ + " " + neu).c_str()) != 0) FAIL();
  MakeDirs(old_);
  MakeDirs(neu);
  const std::string image = tree / "ntfs.img";
  ASSERT_EQ(system(("truncate -s 16M " + oracle::Quoted(image) + " && mkntfs -Q -F -f " + oracle::Quoted(image) +
                    " >/dev/null 2>&1 && lowntfs-3g -o ignore_case " + oracle::Quoted(image) + " " +
                    oracle::Quoted(old_))
                       .c_str()),
            0)
      << "needs ntfs-3g (lowntfs-3g)";
  WriteBytes(old_ + "/photo-list.txt", bytes);
  WriteBytes(neu + "/PHOTO-LIST.TXT", bytes);
  WriteBytes(old_ + "/control.txt", "control");
  WriteBytes(neu + "/control.txt", "control");
  // The walked file changes right before its last look, once the counterpart waits aside.
  RunOutcome r = Run({"stat|NEW/PHOTO-LIST.TXT|1|poke|" + neu + "/PHOTO-LIST.TXT|0"});
  const std::string names = oracle::Shell("ls -A " + oracle::Quoted(old_) + " | tr '\\n' ' '");
  const std::string kept = ReadBytes(old_ + "/photo-list.txt");
  system(("fusermount -u " + oracle::Quoted(old_)).c_str());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Acted());
  EXPECT_EQ(names, "photo-list.txt ") << r.log;
  EXPECT_EQ(kept, bytes);
  EXPECT_TRUE(HasLine(r.logLines(), kLength + " Ficheiros iguais " + neu + "/PHOTO-LIST.TXT " + old_ +
                                         "/PHOTO-LIST.TXT"))
      << r.log;
}

// On a file system without RENAME_NOREPLACE (bindfs answers it with EINVAL), no move replaces a
// name: a file the user saves at a counterpart's name while the counterpart waits aside, its
// deletion then refused, is never replaced by the move back. The counterpart stays aside, whole,
// and the log says where; the control pair is still deleted (moved aside by a hard link).
TEST_F(RaceTest, AMoveBackWithoutNoReplaceNeverReplacesAFileSavedMeanwhile) {
  ASSERT_EQ(geteuid(), 0u) << "this test needs root for its FUSE mount";
  MakePair();
  const std::string src = tree / "SRC";
  ASSERT_EQ(rename(old_.c_str(), src.c_str()), 0);
  MakeDirs(old_);
  WriteBytes(src + "/y", "control");
  WriteBytes(neu + "/y", "control");
  WriteBytes(src + "/decoy", "saved by the user meanwhile");
  ASSERT_EQ(system(("bindfs " + oracle::Quoted(src) + " " + oracle::Quoted(old_)).c_str()), 0) << "needs bindfs";
  // Saved once the counterpart waits aside and has been looked at there; its delete then fails.
  RunOutcome r = Run({"stated|-x|1|rename|" + src + "/decoy|" + src + "/x", "unlink|-x|1|fail|1"});
  const std::string aside = oracle::Shell("cd " + oracle::Quoted(src) + " && ls -A | grep '^.tolvarin-.*-x$' | tr -d '\\n'");
  system(("fusermount -u " + oracle::Quoted(old_)).c_str());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Acted());
  EXPECT_EQ(ReadBytes(src + "/x"), "saved by the user meanwhile");
  ASSERT_FALSE(aside.empty()) << r.log;
  EXPECT_EQ(ReadBytes(src + "/" + aside), bytes);
  EXPECT_TRUE(HasLine(r.logLines(), "***???*** Fica de parte " + old_ + "/" + aside)) << r.log;
  EXPECT_TRUE(HasLine(r.logLines(), kLength + " Ficheiros iguais " + neu + "/x " + old_ + "/x")) << r.log;
  EXPECT_FALSE(Exists(src + "/y")) << r.log;
  EXPECT_EQ(ReadBytes(neu + "/x"), bytes);
}

// A directory of the second tree replaced by a link to a directory of the first between its
// listing and its entry: the walk finds that the directory it entered is not the one it joined,
// reports it like one it cannot enter, and pairs nothing there.
TEST_F(RaceTest, ADirectoryReplacedByALinkBeforeItIsEnteredIsNotWalked) {
  if (system(("rm -rf " + old_ + " " + neu).c_str()) != 0) FAIL();
  for (const std::string rel : {"sub/x", "z"}) WritePair(old_, neu, rel, "same " + rel);
  ASSERT_EQ(symlink((old_ + "/sub").c_str(), (neu + "/.link").c_str()), 0);
  RunOutcome r = Run({"chdir|NEW/sub|1|rename|" + neu + "/sub|" + neu + "/gone",
                      "chdir|NEW/sub|1|rename|" + neu + "/.link|" + neu + "/sub"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Acted());
  EXPECT_TRUE(HasLine(r.logLines(), "***???*** Nao encontra o directorio " + neu + "/sub")) << r.log;
  EXPECT_EQ(r.log.find(old_ + "/sub/x"), std::string::npos) << r.log;
  EXPECT_EQ(ReadBytes(old_ + "/sub/x"), "same sub/x");
  EXPECT_FALSE(Exists(old_ + "/z")) << r.log;  // the control pair
}

// The name a counterpart would be moved aside to is taken (a leftover of an earlier run whose
// process had the same number, as Wine's small numbers often are): the move takes another name,
// and the pair is deleted; what held the name stays as it was.
TEST_F(RaceTest, ATakenAsideNameGivesWayToAnother) {
  MakePair();
  WriteBytes(tree / "decoy", "what held the name");
  RunOutcome r = Run({"rename|OLD/x|1|rename|" + tree / "decoy" + "|%TO"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Acted());
  EXPECT_TRUE(HasLine(r.logLines(), kLength + " Ficheiro igual eliminado " + old_ + "/x")) << r.log;
  EXPECT_FALSE(Exists(old_ + "/x"));
  EXPECT_EQ(oracle::Shell("cat " + oracle::Quoted(old_) + "/.tolvarin-*-x"), "what held the name");
}

}  // namespace
