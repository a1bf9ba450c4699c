// End-to-end runs of the built program on small fixture trees, answered through standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "first_tree/aside_names.h"
#include "harness.h"
#include "oracle.h"
#include "platform/process.h"

namespace {

// Starts the built program on throwaway directory trees and checks its exit code, log, console
// text, dialog text and the files left behind. Tests fill NEW, the tree that is walked, and OLD,
// the tree whose identical copies are deleted, then RunTool starts the program in a chosen
// directory and feeds it the two answers. What comes back is a RunOutcome with the log, out, err
// and exit code, compared with lines spelled out here or built by the oracle helpers. Files are
// read from disk afterwards, since a log line alone does not prove a deletion or a refusal.
const std::string kDateTime = R"(\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?)";  // %x and %X of C.UTF-8

using oracle::KeptEqual;
using oracle::Real;
using oracle::Stats;
using oracle::Summary;

// GoogleTest builds a new object of this class for each test, so files made in one test are not
// seen by the next. Loops inside one test share the three directories; they recreate what the
// previous round deleted, or use a TempTree of their own.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(work);
    MakeDirs(old_);
    MakeDirs(neu);
  }
  // The answers go in as param1, then param2, so the tree to delete from comes first and the
  // walked tree second. Swapping them would turn the deletions onto NEW.
  RunOutcome Run(const std::string& p1, const std::string& p2) {
    return RunTool({.startDir = work, .answers = Answers(p1, p2)});
  }
  RunOutcome Run() { return Run(old_, neu); }
  // Writes the same bytes under both trees, which makes a pair the program should find identical.
  // Calling it again after a run puts the deleted copy back, which several loops rely on.
  void Pair(const std::string& rel, const std::string& bytes) { WritePair(old_, neu, rel, bytes); }
  // OLD and NEW are expected with a closing slash although the answers have none, while the start
  // directory is shown without one.
  std::string Header() const {
    return "Dir corrente: " + work + " * Dir param1: " + old_ + "/ * Dir param2: " + neu + "/";
  }

  // Has to stay the first member: members are initialised in the order of their declaration, and
  // the three paths below are built from it.
  TempTree tree;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
};

// One run with one file of each outcome: a.txt identical, b.txt of different sizes, c.txt without
// a counterpart. Two errors keep OLD from being emptied and the totals from being trivial.
TEST_F(RunTest, WholeRunInListingOrder) {
  std::string a = RandomBytes(100, 1);
  Pair("a.txt", a);
  WriteBytes(neu + "/b.txt", RandomBytes(50, 2));
  WriteBytes(old_ + "/b.txt", RandomBytes(60, 3));
  WriteBytes(neu + "/c.txt", "c");

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> expectLog = {Header()};
  std::vector<std::string> expectOut;
  // Running counts, because the console line after a.txt shows the totals at that moment. If the
  // listing gives b.txt, a.txt, c.txt, that line must say 2 files and 1 error; if a.txt comes
  // first, 1 file and 0 errors.
  int seen = 0, errors = 0;
  // Directory order depends on the file system, so the expected lines are built in the order the
  // listing really gives instead of a fixed one.
  for (const std::string& name : ListingOrder(neu)) {
    ++seen;
    if (name == "a.txt") {
      std::string line = "        100 Ficheiro igual eliminado " + old_ + "/a.txt";
      expectLog.push_back(line);
      expectOut.push_back(line);
      // The statistics line goes to the console only, which is why it is pushed to expectOut and
      // not to expectLog.
      expectOut.push_back(Stats(100, 100, seen, 0, errors, 0));
    } else if (name == "b.txt") {
      ++errors;
      std::string line = "***???*** C.f1:50*" + neu + "/b.txt, C.f2:60*" + old_ + "/b.txt";
      expectLog.push_back(line);
      expectOut.push_back(line);
    } else {
      ++errors;
      std::string line = "***???*** Nao trata (nao acede a) " + old_ + "/c.txt";
      expectLog.push_back(line);
      expectOut.push_back(line);
    }
  }
  std::vector<std::string> log = r.logLines();
  // Header, three file lines, the time line and the summary make six. This has to be an ASSERT, as
  // the indexing below would run past the end of a shorter log.
  ASSERT_EQ(log.size(), 6u) << r.log;
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expectLog);
  std::smatch m;
  // The outer parentheses make group 1 the whole start stamp; the group inside kDateTime is
  // numbered after it. The end stamp has no outer group because only the start is used again, in
  // the console's first line.
  ASSERT_TRUE(std::regex_match(log[4], m, std::regex("Iniciado: (" + kDateTime + ")  Terminado: " + kDateTime)))
      << log[4];
  // The arguments are files, directories, bytes compared, errors, differing bytes and files
  // deleted. Only the 100 bytes of a.txt count: b.txt is settled by its sizes and c.txt has
  // nothing to be compared with.
  EXPECT_EQ(log[5], Summary(3, 0, "100", 2, 0, 1));

  std::vector<std::string> out = r.outLines();
  ASSERT_EQ(out.size(), 1 + expectOut.size()) << r.out;
  EXPECT_EQ(out[0], Header() + " * Iniciado: " + m[1].str());
  EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), expectOut);
  EXPECT_TRUE(r.out.size() >= 2 && r.out.substr(r.out.size() - 2) == "\r\n");

  EXPECT_FALSE(Exists(old_ + "/a.txt"));
  EXPECT_TRUE(Exists(old_ + "/b.txt"));
  EXPECT_TRUE(Exists(neu + "/a.txt"));
  // The closing dialogs show the time line and the summary; the console never does.
  EXPECT_NE(r.err.find(log[4]), std::string::npos);
  EXPECT_NE(r.err.find(log[5]), std::string::npos);
  EXPECT_NE(r.err.find("Ver os resultados no ficheiro tolvarin.txt"), std::string::npos);
}

// With nothing else in OLD, the second deletion empties the root itself, and the program removes
// that too. The removal gets a log line of its own but does not raise the count of deleted files,
// which stays 2.
TEST_F(RunTest, IdenticalCopiesAreDeletedAndTheEmptiedRootRemoved) {
  Pair("p", RandomBytes(30720, 4));
  Pair("q", RandomBytes(30720, 5));

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> names = ListingOrder(neu);
  std::vector<std::string> log = r.logLines();
  ASSERT_EQ(log.size(), 6u) << r.log;
  EXPECT_EQ(log[1], "      30720 Ficheiro igual eliminado " + old_ + "/" + names[0]);
  EXPECT_EQ(log[2], "      30720 Ficheiro igual eliminado " + old_ + "/" + names[1]);
  EXPECT_EQ(log[3], "Directorio vazio eliminado " + old_ + "/");
  EXPECT_EQ(log[5], Summary(2, 0, "61440", 0, 0, 2));
  std::vector<std::string> out = r.outLines();
  // This is the statistics line after the second file: its own size, then the running total 30720
  // + 30720 = 61440, then two files seen.
  EXPECT_TRUE(HasLine(out, "      30720       61440=tb       2=nf       0=nd         0=ef           0=eb ."))
      << r.out;
  EXPECT_FALSE(Exists(old_));
}

// Checks the number of differing bytes and the 1-based position of the first one. For flips at 5,
// 50 and 100 in a 100-byte file, the line must say 3 differences, position 5 of 100.
TEST_F(RunTest, ByteDifferencesAreCountedPerPosition) {
  struct Case {
    size_t size;
    std::vector<size_t> flips;  // 1-based positions
    std::string expected;       // after the path
  };
  // The last case crosses the 30720-byte blocks: position 30720 ends the first block, 30721 opens
  // the second, and 61441 = 2 * 30720 + 1 is alone in the third. A position counted from the start
  // of its block would show up here.
  const std::vector<Case> cases = {
      {100, {5, 50, 100}, " pos  5.00000000000000E+0000 de  1.00000000000000E+0002"},
      {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, " pos  1.00000000000000E+0000 de  1.00000000000000E+0001"},
      {61441, {30720, 30721, 61441}, " pos  3.07200000000000E+0004 de  6.14410000000000E+0004"},
  };
  for (const Case& c : cases) {
    TempTree t;
    MakeDirs(t / "OLD");
    MakeDirs(t / "NEW");
    std::string bytes = RandomBytes(c.size, 7);
    WriteBytes(t / "NEW/a.txt", bytes);
    // Positions count from 1, the string from 0. XOR with a value other than zero changes the byte
    // whatever it was, so the number of differences equals the number of flips as long as the
    // positions are distinct.
    for (size_t pos : c.flips) bytes[pos - 1] = static_cast<char>(bytes[pos - 1] ^ 0x5a);
    WriteBytes(t / "OLD/a.txt", bytes);

    RunOutcome r = RunTool({.startDir = t.root(), .answers = Answers(t / "OLD", t / "NEW")});

    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> log = r.logLines();
    ASSERT_EQ(log.size(), 4u) << r.log;
    EXPECT_EQ(log[1], "***???*** Dif " + std::to_string(c.flips.size()) + " " + t.root() +
                          "/NEW/a.txt" + c.expected);
    // Files of equal size are read in full, so all their bytes count as compared. The pair is a
    // single error however many bytes differ.
    EXPECT_EQ(log[3], Summary(1, 0, std::to_string(c.size), 1, static_cast<long long>(c.flips.size()), 0));
    EXPECT_TRUE(Exists(t / "OLD/a.txt"));
  }
}

// Two empty files count as identical and follow the same rules as others: e is deleted, the
// read-only b.txt is kept. An empty file against one of 5 bytes is a size difference like any
// other.
TEST_F(RunTest, EmptyFilesPairAsIdenticalUnlessReadOnly) {
  WriteBytes(neu + "/e", "");
  WriteBytes(old_ + "/e", "");
  WriteBytes(neu + "/b.txt", "");
  WriteBytes(old_ + "/b.txt", "");
  // The mode alone has to hold the program back, since the write bit of a file does not decide
  // whether it can be unlinked; the directory's permissions do.
  chmod((old_ + "/b.txt").c_str(), 0444);
  WriteBytes(neu + "/n", "12345");
  WriteBytes(old_ + "/n", "");

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> log = r.logLines();
  // The size field is 11 characters wide and stays blank for a size of 0, so 11 spaces stand where
  // a number would end.
  EXPECT_TRUE(HasLine(log, std::string(11, ' ') + " Ficheiro igual eliminado " + old_ + "/e")) << r.log;
  EXPECT_TRUE(HasLine(log, std::string(11, ' ') + " Ficheiros iguais " + neu + "/b.txt " + old_ + "/b.txt"));
  EXPECT_TRUE(HasLine(log, "***???*** C.f1:5*" + neu + "/n, C.f2:0*" + old_ + "/n"));
  EXPECT_EQ(log.back(), Summary(3, 0, "0", 1, 0, 1));
  // Empty pairs make no statistics line.
  EXPECT_EQ(r.out.find("=tb"), std::string::npos);
  EXPECT_FALSE(Exists(old_ + "/e"));
  EXPECT_TRUE(Exists(old_ + "/b.txt"));
}

// Runs the same tree once with the caller's rights and once without privileges. Neither root's
// rights nor a writable directory may lead to the deletion of a read-only copy, while the writable
// w beside it goes in both rounds.
TEST_F(RunTest, ReadOnlyCounterpartStaysForRootAndForAnOrdinaryUser) {
  for (bool unprivileged : {false, true}) {
    TempTree t;
    MakeDirs(t / "OLD");
    MakeDirs(t / "NEW");
    WriteBytes(t / "NEW/r", "same bytes");
    WriteBytes(t / "OLD/r", "same bytes");
    WriteBytes(t / "NEW/w", "other bytes");
    WriteBytes(t / "OLD/w", "other bytes");
    chmod((t / "OLD/r").c_str(), 0444);
    // The unprivileged run needs to own the tree, or it could neither create its log in the root
    // directory nor delete OLD/w.
    ChownTree(t.root(), kNobody, kNobody);

    RunOutcome r = RunTool({.startDir = t.root(),
                            .answers = Answers(t / "OLD", t / "NEW"),
                            .unprivileged = unprivileged});

    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The slash operator binds tighter than the plus, so this is the text, then NEW/r with a space
    // at its end, then OLD/r.
    EXPECT_TRUE(HasLine(r.logLines(), "         10 Ficheiros iguais " + t / "NEW/r " + t / "OLD/r")) << r.log;
    EXPECT_TRUE(HasLine(r.logLines(), "         11 Ficheiro igual eliminado " + t / "OLD/w")) << r.log;
    EXPECT_TRUE(Exists(t / "OLD/r"));
    EXPECT_FALSE(Exists(t / "OLD/w"));
  }
}

// Unlinking needs write permission on the directory, so mode 0555 on OLD makes the deletion fail
// although the file itself is writable. The pair is then reported as equal and kept, and the run
// still ends with 0. Root would pass over the mode, hence the unprivileged run.
TEST_F(RunTest, UndeletableBecauseTheDirectoryRefusesStaysAsEqual) {
  Pair("f", "content");
  ChownTree(tree.root(), kNobody, kNobody);
  chmod(old_.c_str(), 0555);

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .unprivileged = true});

  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(HasLine(r.logLines(), "          7 Ficheiros iguais " + neu + "/f " + old_ + "/f")) << r.log;
  EXPECT_TRUE(Exists(old_ + "/f"));
}

// Directories that are refused leave one line in the log, the same text in a dialog, an empty
// console and both trees untouched. Code 2 stands for param1 or two equal answers, code 3 for
// param2.
TEST_F(RunTest, Rejections) {
  struct Case {
    std::string name, answers, locale;
    int exitCode;
    std::string line;
  };
  // The two escapes are the UTF-8 bytes of one accented letter; each ends where the next character
  // is no hexadecimal digit, here at the l. In the single-byte locale the same letter is expected
  // as the one byte E1.
  std::string p1Bad = "Directorio inv\xC3\xA1lido (Param1) : ";
  // The second case shows the order of the checks: "nope" twice is reported as the same directory,
  // not as an invalid one, so the answers are compared before they are looked up.
  const std::vector<Case> cases = {
      {"both answers the offered directory", Answers(work, work), "C.UTF-8", 2,
       "O mesmo directorio (Param1 e Param2) : " + work + " " + work},
      {"same invalid text", Answers("nope", "nope"), "C.UTF-8", 2,
       "O mesmo directorio (Param1 e Param2) : nope nope"},
      {"invalid param1", Answers("nope", neu), "C.UTF-8", 2, p1Bad + "nope"},
      {"invalid param1, single-byte locale", Answers("nope", neu), "C", 2,
       "Directorio inv\xE1lido (Param1) : nope"},
      {"invalid param2", Answers(old_, "nope"), "C.UTF-8", 3,
       "Directorio inv\xC3\xA1lido (Param2) : nope"},
      {"empty param1", Answers("", neu), "C.UTF-8", 2, p1Bad},
      {"empty param2", Answers(old_, ""), "C.UTF-8", 3, "Directorio inv\xC3\xA1lido (Param2) : "},
      {"a file is no directory", Answers(work + "/tolvarin.txt", neu), "C.UTF-8", 2,
       p1Bad + work + "/tolvarin.txt"},
  };
  Pair("f", "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutcome r = RunTool({.startDir = work, .answers = c.answers, .locale = c.locale});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Comparing the whole log, not searching in it, also proves that no header, time line or
    // summary is written when a directory is refused.
    EXPECT_EQ(r.log, c.line + "\r\n");
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Exists(old_ + "/f"));
  }
}

// WORK belongs to the user of the run but has no write permission, so the log cannot be created
// there. Without a log nothing may start: exit code 2, no console output, only the dialog.
TEST_F(RunTest, LogThatCannotBeCreated) {
  ChownTree(tree.root(), kNobody, kNobody);
  chmod(work.c_str(), 0555);

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .unprivileged = true});

  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(r.logExists);
  EXPECT_NE(r.err.find("********** Nao pode abrir: tolvarin.txt"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The walk follows param2, so a file that exists only in OLD is not seen at all. The log has just
// the header, the time line and the summary of zeros.
TEST_F(RunTest, EmptyParam2Tree) {
  WriteBytes(old_ + "/kept", "x");

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> log = r.logLines();
  ASSERT_EQ(log.size(), 3u) << r.log;
  EXPECT_EQ(log[0], Header());
  EXPECT_EQ(log[2], Summary(0, 0, "0", 0, 0, 0));
  EXPECT_EQ(r.outLines().size(), 1u);
  EXPECT_NE(r.err.find("Ver os resultados no ficheiro tolvarin.txt"), std::string::npos);
}

// Answers may be relative, but the header must show full paths, resolved against the directory the
// program was started in.
TEST_F(RunTest, RelativeAnswersResolveAgainstTheStartDirectory) {
  Pair("f", "relative");
  // Without this file the first deletion would empty OLD, the program would remove it, and the
  // last checks would rest on a recreated root.
  WriteBytes(old_ + "/keep", "keeps the root");

  RunOutcome r = Run("../OLD", "../NEW");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.logLines()[0], Header());
  EXPECT_FALSE(Exists(old_ + "/f"));

  Pair("f", "relative");
  // Started one level higher, so plain OLD and NEW are valid answers. The input is spelled out by
  // hand: the empty first line is for the opening notice, the other two are the answers.
  RunOutcome s = RunTool({.startDir = tree.root(), .answers = "\nOLD\nNEW\n"});
  ASSERT_EQ(s.exitCode, 0) << s.err;
  EXPECT_EQ(s.logLines()[0], "Dir corrente: " + tree.root() + " * Dir param1: " + old_ +
                                 "/ * Dir param2: " + neu + "/");
  EXPECT_FALSE(Exists(old_ + "/f"));
}

// The answers differ as text, so the check for equal answers lets them through, and the run must
// find out file by file that both sides are the same file. Deleting a counterpart here would
// destroy the only copy.
TEST_F(RunTest, SameDirectoryByTwoFormsDeletesNothing) {
  Pair("f1", "one");
  Pair("sub/g", RandomBytes(40000, 9));
  WriteBytes(neu + "/empty0", "");
  MakeDirs(neu + "/e");
  symlink(neu.c_str(), (work + "/link").c_str());
  struct Form {
    std::string p1, p2;
  };
  // The four forms are a closing slash, a relative path, and a symbolic link on either side.
  const std::vector<Form> forms = {{neu + "/", neu}, {"../NEW", neu}, {work + "/link", neu},
                                   {neu, work + "/link/"}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.p1 + " / " + f.p2);
    // The empty e may go by the candidate rule, in this run or an earlier one.
    int dirs = Exists(neu + "/e") ? 2 : 1;
    RunOutcome r = Run(f.p1, f.p2);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> log = r.logLines();
    // The three files are f1 with 3 bytes, sub/g with 40000 and empty0 with none, together 40003.
    // Files reached twice as themselves are counted as compared and equal, with no error and no
    // deletion.
    EXPECT_EQ(log.back(), Summary(3, dirs, "40003", 0, 0, 0)) << r.log;
    for (const char* rel : {"f1", "sub/g", "empty0"}) {
      std::string path = neu + "/" + rel;
      EXPECT_TRUE(Exists(path)) << path;
      // Both names must be the resolved path under NEW, even when the answer went through the
      // link. The search starts after the size field, so one text fits all three sizes.
      EXPECT_NE(r.log.find(" Ficheiros iguais " + path + " " + path), std::string::npos) << rel;
    }
    EXPECT_EQ(r.log.find("eliminado " + neu + "/f"), std::string::npos);
  }
}

// Both counterparts lead to the walked file itself, one as a second name for it and one as a
// symbolic link. Equal content proves no second copy here, so they are reported as equal and stay.
TEST_F(RunTest, LinksToTheWalkedFileAreNeverDeleted) {
  WriteBytes(neu + "/hard", "hard linked");
  link((neu + "/hard").c_str(), (old_ + "/hard").c_str());
  WriteBytes(neu + "/soft", "soft linked");
  symlink((neu + "/soft").c_str(), (old_ + "/soft").c_str());

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(HasLine(r.logLines(), "         11 Ficheiros iguais " + neu + "/hard " + old_ + "/hard"));
  EXPECT_TRUE(HasLine(r.logLines(), "         11 Ficheiros iguais " + neu + "/soft " + old_ + "/soft"));
  EXPECT_TRUE(Exists(old_ + "/hard"));
  EXPECT_TRUE(Exists(old_ + "/soft"));
  // Both files were compared, 11 + 11 = 22 bytes, with no error and nothing deleted.
  EXPECT_EQ(r.logLines().back(), Summary(2, 0, "22", 0, 0, 0));
}

// A directory or a named pipe in OLD where NEW has a file counts as a counterpart that cannot be
// reached. The pipe matters most: a plain open for reading would wait for a writer, and the run
// would hang.
TEST_F(RunTest, CounterpartThatIsNoRegularFile) {
  WriteBytes(neu + "/d", "walked");
  MakeDirs(old_ + "/d");
  WriteBytes(neu + "/p", "walked");
  mkfifo((old_ + "/p").c_str(), 0644);

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(HasLine(r.logLines(), "***???*** Nao trata (nao acede a) " + old_ + "/d"));
  EXPECT_TRUE(HasLine(r.logLines(), "***???*** Nao trata (nao acede a) " + old_ + "/p"));
  EXPECT_EQ(r.out.find("=tb"), std::string::npos);
  EXPECT_EQ(r.logLines().back(), Summary(2, 0, "0", 2, 0, 0));
}

// Covers special entries on the walked side. A link to a file is followed and its content
// compared; a link to a directory is not entered but reported, and so is a named pipe.
TEST_F(RunTest, FifoAndLinksInTheWalkedTree) {
  mkfifo((neu + "/fifo").c_str(), 0644);
  WriteBytes(tree / "outside", "target bytes");
  WriteBytes(old_ + "/tofile", "target bytes");
  symlink((tree / "outside").c_str(), (neu + "/tofile").c_str());
  MakeDirs(tree / "elsewhere/inner");
  WriteBytes(tree / "elsewhere/inner/x", "never reached");
  symlink((tree / "elsewhere").c_str(), (neu + "/todir").c_str());

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> log = r.logLines();
  EXPECT_TRUE(HasLine(log, "***???*** Nao trata (nao acede) fifo*" + neu + "/fifo")) << r.log;
  EXPECT_TRUE(HasLine(log, "***???*** Nao trata (nao acede) todir*" + neu + "/todir"));
  EXPECT_TRUE(HasLine(log, "         12 Ficheiro igual eliminado " + old_ + "/tofile"));
  // Three entries count as files: fifo, tofile and todir. No directory is counted, and x behind
  // todir would have made a fourth file, so these totals also show that the link was not entered.
  EXPECT_EQ(log.back(), Summary(3, 0, "12", 2, 0, 1));
  // The deletion falls on OLD/tofile alone; neither the link in NEW nor the file it leads to may
  // go.
  EXPECT_TRUE(Exists(tree / "outside"));
  EXPECT_TRUE(Exists(neu + "/tofile"));
}

// 307200 is exactly 10 blocks of 30720 bytes, and 307201 needs an eleventh. Only the longer pair
// puts an empty console line before its verdict, so the two sizes fix the limit to the byte.
TEST_F(RunTest, LongPairsShowAnEmptyConsoleLineFromElevenBlocks) {
  for (size_t size : {307200u, 307201u}) {
    TempTree t;
    MakeDirs(t / "OLD");
    MakeDirs(t / "NEW");
    std::string bytes = RandomBytes(size, 11);
    WriteBytes(t / "NEW/big", bytes);
    WriteBytes(t / "OLD/big", bytes);
    // The read-only mode keeps the copy, so both sizes end in the same kind of verdict line and no
    // removal of an emptied OLD mixes in.
    chmod((t / "OLD/big").c_str(), 0444);

    RunOutcome r = RunTool({.startDir = t.root(), .answers = Answers(t / "OLD", t / "NEW")});

    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out = r.outLines();
    std::string verdict = KeptEqual(static_cast<long long>(size), t / "NEW/big", t / "OLD/big");
    std::vector<std::string> expected = {verdict, Stats(static_cast<long long>(size), static_cast<long long>(size), 1, 0, 0, 0)};
    if (size > 307200) expected.insert(expected.begin(), "");
    ASSERT_EQ(out.size(), 1 + expected.size()) << r.out;
    EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), expected);
  }
}

// An emptied directory is removed only if it is the current candidate, so which ones go depends on
// the listing order. The test works out the outcome for e from that order.
TEST_F(RunTest, EmptiedDirectoriesAreRemovedByTheCandidateRule) {
  Pair("a/b/f", "nested");
  WriteBytes(neu + "/z", "walked");
  WriteBytes(old_ + "/z", "different");
  MakeDirs(neu + "/e");
  MakeDirs(old_ + "/e");

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> log = r.logLines();
  // a/b is emptied by its last file and removed right after it; nothing makes a a candidate.
  auto deleted = std::find(log.begin(), log.end(), "          6 Ficheiro igual eliminado " + old_ + "/a/b/f");
  ASSERT_NE(deleted, log.end()) << r.log;
  EXPECT_EQ(*(deleted + 1), "Directorio vazio eliminado " + old_ + "/a/b");
  EXPECT_FALSE(Exists(old_ + "/a/b"));
  EXPECT_TRUE(Exists(old_ + "/a"));
  // The empty e becomes the candidate only through a file handled after it was found, and in the
  // root the only file is z.
  std::vector<std::string> order = ListingOrder(neu);
  auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  // In the order e, z, a the directory goes, because z is handled after e with nothing between. In
  // e, a, z it stays, because a comes between them; in z, e, a no file of the root follows it.
  bool eRemoved = pos("e") < pos("z") && !(pos("e") < pos("a") && pos("a") < pos("z"));
  EXPECT_EQ(Exists(old_ + "/e"), !eRemoved) << "order e=" << pos("e") << " z=" << pos("z");
  EXPECT_EQ(HasLine(log, "Directorio vazio eliminado " + old_ + "/e"), eRemoved);
  // Files f and z, directories a, a/b and e. Only the 6 bytes of f were compared, as z differs in
  // size and is the one error.
  EXPECT_EQ(log.back(), Summary(2, 3, "6", 1, 0, 1));
}

// Dot names are skipped in the count as well as in the comparison: .config is no directory seen,
// and only the 7 bytes of visible are compared. The copies left behind also keep OLD from being
// removed.
TEST_F(RunTest, DotNamesAreNeverVisited) {
  Pair(".hidden", "hidden");
  Pair(".config/x", "in a dot directory");
  Pair("visible", "visible");

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.logLines().back(), Summary(1, 0, "7", 0, 0, 1));
  EXPECT_TRUE(Exists(old_ + "/.hidden"));
  EXPECT_TRUE(Exists(old_ + "/.config/x"));
  EXPECT_FALSE(Exists(old_ + "/visible"));
}

// A file a killed run left aside comes back under its own name and is paired; names of the same
// form that no run makes, however hostile their numbers, are left as they are and end nothing.
TEST_F(RunTest, LeftAsideFilesComeBackAndLookAlikesStay) {
  // Builds the name that AsideName gives for a maker, so the test follows the program's own form.
  // A maker is a process number with that process's start time, and both have to match for the
  // file to belong to a process that is still running.
  const auto leftAside = [&](const std::string& name, const AsideMaker& maker) {
    return old_ + "/" + AsideName(name, 255, maker, 0);
  };
  // Pair followed by a rename leaves NEW with the file and OLD with nothing but the aside name,
  // which is the state a killed run leaves.
  Pair("f", "left aside");
  ASSERT_EQ(rename((old_ + "/f").c_str(), leftAside("f", {4000000, 1}).c_str()), 0);
  // Process 1 runs, but it started at another time than the process that left this.
  Pair("p", "left aside by a process whose number was given again");
  ASSERT_EQ(rename((old_ + "/p").c_str(), leftAside("p", {1, 0xffffffffffull}).c_str()), 0);
  // This test runs all along: what it left aside is a live process's.
  uint64_t testStart = 0;
  ASSERT_TRUE(ProcessStartOf(ProcessNumber(), testStart));
  Pair("q", "aside while its process runs");
  ASSERT_EQ(rename((old_ + "/q").c_str(), leftAside("q", {ProcessNumber(), testStart}).c_str()), 0);
  Pair("g", "control");
  // A link under an aside name is nothing the program moved aside: it stays, and what it leads to
  // is never brought in.
  Pair("h", "the second tree's own");
  ASSERT_EQ(symlink((neu + "/h").c_str(), leftAside("h", {4000001, 1}).c_str()), 0);
  ASSERT_EQ(unlink((old_ + "/h").c_str()), 0);
  // A file of the user's that wears an aside name, of a name nothing in the second tree pairs,
  // stays as it is: only the name being paired is looked for.
  WriteBytes(leftAside("todo", {4000003, 1}), "the user's own");
  // Files of the user's whose names are nearly of the form, for a name that is paired and missing:
  // the earlier form (no start, no check), and a check that is not the name's.
  WriteBytes(neu + "/data.bin", "same bytes");
  // The long numbers test the parsing: 18446744073709551616 is 2 to the power of 64, one more than
  // an unsigned 64-bit integer can hold. Others lack a part or have a fraction where a whole
  // number belongs.
  const std::vector<std::string> lookAlikes = {
      ".tolvarin-4000001-data.bin", ".tolvarin-4000001-1-0badc0de-data.bin",
      ".tolvarin-99999999999999999999-g", ".tolvarin-18446744073709551616-g", ".tolvarin-7.99999-g",
      ".tolvarin-7.-g", ".tolvarin--g", ".tolvarin-7", ".tv-7-", ".tv-12345678901-g"};
  for (const std::string& name : lookAlikes) WriteBytes(old_ + "/" + name, "same bytes");

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Absence of f and p is the right end: each is brought back under its own name, found identical
  // to NEW, and then deleted like an ordinary copy. The log line tells this apart from a file that
  // was simply lost.
  for (const char* name : {"f", "p"}) {
    EXPECT_FALSE(Exists(old_ + "/" + name)) << name;
    // The run says what it brought back, before that file's pair.
    EXPECT_TRUE(HasLine(r.logLines(), "Reposto " + old_ + "/" + name)) << r.log;
  }
  EXPECT_FALSE(Exists(leftAside("f", {4000000, 1})));
  EXPECT_FALSE(Exists(old_ + "/g"));
  EXPECT_EQ(ReadBytes(leftAside("q", {ProcessNumber(), testStart})), "aside while its process runs");
  EXPECT_FALSE(Exists(old_ + "/q"));
  for (const std::string& name : lookAlikes) EXPECT_EQ(ReadBytes(old_ + "/" + name), "same bytes") << name;
  EXPECT_FALSE(Exists(old_ + "/data.bin"));
  struct stat st;
  // lstat looks at the link itself. A call that follows links would describe NEW/h and could not
  // show that the link is still there.
  EXPECT_EQ(lstat(leftAside("h", {4000001, 1}).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(Exists(old_ + "/h"));
  EXPECT_EQ(ReadBytes(neu + "/h"), "the second tree's own");
  EXPECT_EQ(ReadBytes(leftAside("todo", {4000003, 1})), "the user's own");
  EXPECT_FALSE(Exists(old_ + "/todo"));
  EXPECT_TRUE(HasLine(r.logLines(), "***???*** Nao trata (nao acede a) " + old_ + "/h")) << r.log;
  // NEW has six files: f, p, q, g, h and data.bin. Compared and deleted are f, p and g, with 10 +
  // 52 + 7 = 69 bytes; q, h and data.bin have no counterpart and make the three errors.
  EXPECT_EQ(r.logLines().back(), Summary(6, 0, "69", 3, 0, 3)) << r.log;
}

// The walked file's open goes with its counterpart's: one that cannot be opened (a FIFO) leaves
// its counterpart's leftover where a killed run left it, as the run never pairs that file.
TEST_F(RunTest, AWalkedFileThatCannotBeOpenedBringsNoLeftoverBack) {
  const std::string leftover = old_ + "/" + AsideName("fifo", 255, {4000000, 1}, 0);
  ASSERT_EQ(mkfifo((neu + "/fifo").c_str(), 0644), 0);
  WriteBytes(leftover, "left aside");

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.logLines(), "***???*** Nao trata (nao acede) fifo*" + neu + "/fifo")) << r.log;
  EXPECT_EQ(r.log.find("Reposto"), std::string::npos) << r.log;
  EXPECT_EQ(ReadBytes(leftover), "left aside");
  EXPECT_FALSE(Exists(old_ + "/fifo"));
}

// The log lies where the walk finds it, so the program meets the file it is writing. It must not
// be taken for a copy and deleted, nor end the run.
TEST_F(RunTest, TheLogInsideTheWalkedTreeIsNeverDeleted) {
  Pair("f", "inside");
  // Started inside the tree that is both param1 and param2: the log is its own counterpart.
  RunOutcome r = RunTool({.startDir = neu, .answers = Answers(".", neu + "/")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.logExists);
  EXPECT_NE(r.log.find(" Ficheiros iguais " + neu + "/tolvarin.txt " + neu + "/tolvarin.txt"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(r.log.find("Ficheiro igual eliminado"), std::string::npos) << r.log;
  EXPECT_TRUE(Exists(neu + "/f"));

  // Started in the walked tree with another param1: the log is met like any other file.
  RunOutcome s = RunTool({.startDir = neu, .answers = Answers(old_, ".")});
  ASSERT_EQ(s.exitCode, 0) << s.err;
  EXPECT_TRUE(HasLine(s.logLines(), "***???*** Nao trata (nao acede a) " + old_ + "/tolvarin.txt")) << s.log;
  EXPECT_FALSE(Exists(old_ + "/f"));
}

// Each write to the full device fails with error 28, no space left. The program has to notice that
// its console is lost before it deletes anything, so the log holds the header and no more.
TEST_F(RunTest, ConsoleOnAFullDeviceStopsBeforeAnyDeletion) {
  Pair("f", "would be deleted");

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .consoleToDevFull = true});

  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Erro de entrada/saida"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(28)"), std::string::npos) << r.err;
  EXPECT_TRUE(Exists(old_ + "/f"));
  ASSERT_TRUE(r.logExists);
  EXPECT_EQ(r.logLines(), std::vector<std::string>{Header()});
}

TEST_F(RunTest, FailingLogWriteKeepsEveryDeletionInTheLog) {
  // Limits that fall in the middle of a line, and at its end: the log always ends in a whole line.
  for (long long limit : {1000LL, 1013LL, 1029LL, 1047LL}) {
    SCOPED_TRACE("log limit " + std::to_string(limit));
    std::vector<std::string> names;
    // Names run from file100 to file139 and contents from "identical 10" to "identical 49". Equal
    // lengths, 12 bytes each, make all deletion lines equally long, which is what lets a limit be
    // aimed at a place within a line.
    for (int i = 0; i < 40; ++i) {
      names.push_back("file" + std::to_string(100 + i));
      Pair(names.back(), "identical " + std::to_string(10 + i));
    }

    RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .fileSizeLimit = limit});

    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The failure has to be told on the console, since the log is the very file that can take no
    // more.
    EXPECT_NE(r.out.find("***!!!*** Erro de entrada/saida: escrever no ficheiro tolvarin.txt"), std::string::npos)
        << r.out;
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log.substr(r.log.size() - 2), "\r\n") << "the log ends in part of a line";
    int deleted = 0;
    for (const std::string& n : names) {
      // The line is searched with its line end, so half a line at the end of the log does not pass
      // as a record of the deletion.
      std::string line = "         12 Ficheiro igual eliminado " + old_ + "/" + n + "\r\n";
      bool logged = r.log.find(line) != std::string::npos;
      bool gone = !Exists(old_ + "/" + n);
      // The central rule, tested both ways: no file is gone without its line, and no line stands
      // for a file that is still there.
      EXPECT_EQ(gone, logged) << n;
      deleted += gone;
    }
    for (const std::string& line : r.logLines()) {
      EXPECT_TRUE(line == Header() || line.rfind("         12 Ficheiro igual eliminado " + old_ + "/file1", 0) == 0 ||
                  line.rfind("Directorio vazio eliminado ", 0) == 0)
          << line;
    }
    // Strictly between 0 and 40 shows that the failure struck in mid-run. Even without the path of
    // OLD a deletion line has 47 bytes, and 40 of them make 1880, more than the largest limit of
    // 1047.
    EXPECT_GT(deleted, 0);
    EXPECT_LT(deleted, 40);
    // Takes away the copies that survived, so the next limit starts from a fresh set. For names
    // already deleted the call fails without effect.
    for (const std::string& n : names) unlink((old_ + "/" + n).c_str());
  }
}

// A log write that fails part-way, at a file size limit or on a full 4 KiB tmpfs, keeps every
// whole line that reached the file: the lines that waited together (here the size lines of pairs
// that differ, flushed at the end of the walk) are kept up to the last one that fitted whole.
TEST_F(RunTest, ALogWriteThatFailsPartWayKeepsEveryWholeLineThatFitted) {
  // Sizes 9 and 3 differ, so each pair gives one line and no deletion. With the shortest possible
  // paths such a line has 58 bytes, and 80 of them make 4640, more than either log can hold, so
  // both runs must hit their limit.
  for (int i = 0; i < 80; ++i) {
    const std::string name = "differs" + std::to_string(100 + i);
    WriteBytes(neu + "/" + name, "new bytes");
    WriteBytes(old_ + "/" + name, "old");
  }
  struct Case {
    const char* name;
    long long fileSizeLimit;
    bool smallTmpfs;
    size_t room;  // what the log can hold at the most
  };
  for (const Case& c : {Case{"a file size limit", 3000, false, 3000}, Case{"a 4 KiB tmpfs", -1, true, 4096}}) {
    SCOPED_TRACE(c.name);
    std::string start = work;
    if (c.smallTmpfs) {
      start = tree / "small";
      MakeDirs(start);
      // The file system of 4 KiB is mounted on the start directory alone, so the log runs out of
      // space while the two trees have plenty.
      ASSERT_EQ(system(("mount -t tmpfs -o size=4k tmpfs " + start).c_str()), 0) << "needs root";
    }
    RunOutcome r = RunTool({.startDir = start, .answers = Answers(old_, neu), .fileSizeLimit = c.fileSizeLimit});
    // RunTool has already copied the log into r.log; after the unmount its content is gone. The
    // unmount must also come before the temporary tree is removed.
    if (c.smallTmpfs) system(("umount " + start).c_str());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log.substr(r.log.size() - 2), "\r\n") << "the log ends in part of a line";
    // Every line that fitted whole is there: what is missing is less than one more line.
    EXPECT_GT(r.log.size() + 120, c.room) << r.log;
    const std::vector<std::string> lines = r.logLines();
    ASSERT_GT(lines.size(), 2u);
    // Starts at 1 to pass over the header. A line kept in the log has to be whole, of the expected
    // kind, and present on the console too.
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("***???*** C.f1:9*" + neu + "/differs", 0), 0u) << lines[i];
      EXPECT_NE(r.out.find(lines[i] + "\r\n"), std::string::npos) << lines[i];
    }
  }
}

// Answers a piped run cannot take as given stop it before the log is created: nothing is touched.
TEST_F(RunTest, AnswersThatCannotBeTakenStopBeforeTheLog) {
  struct Case {
    std::string name, input, reason;
  };
  // In the first case the path stands where the empty line for the notice belongs, and reading on
  // would shift the answers by one. In the last, the length is old_.size() + 1 + (255 -
  // old_.size()) = 256, just one character over the limit.
  const std::vector<Case> cases = {
      {"the notice's line left out", old_ + "\n" + neu + "\n", "a linha do aviso nao esta vazia"},
      {"input ends before the second answer", "\n" + old_ + "\n", "a entrada terminou antes da resposta"},
      {"the last answer without its line end", "\n" + old_ + "\n" + neu, "a entrada terminou antes da resposta"},
      {"no input at all", "", "a entrada terminou antes da resposta"},
      {"an answer of 256 characters", "\n" + old_ + "/" + std::string(255 - old_.size(), 'x') + "\n" + neu + "\n",
       "mais de 255 caracteres"},
  };
  Pair("f", "would be deleted");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutcome r = RunTool({.startDir = work, .answers = c.input});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("Resposta recusada"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(r.logExists);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Exists(old_ + "/f"));
  }
  // 255 characters of two bytes each are 255 characters: taken.
  const std::string accented = old_ + "/" + [] {
    std::string name;
    // The letter takes two bytes, so the name has 100 characters in 200 bytes. That stays below
    // the 255 bytes Linux commonly allows for one name, so the directory can be created.
    for (int i = 0; i < 100; ++i) name += "\xC3\xA9";
    return name;
  }();
  MakeDirs(accented);
  RunOutcome r = RunTool({.startDir = work, .answers = Answers(accented, neu)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A tolvarin.txt that leads to another file (a link, a second name, a file mounted over it) is
// refused before a byte of that file changes, whether the file is the second tree's or lies outside
// both trees. An earlier log of the directory's own is the control: it is emptied and the run
// deletes as usual.
TEST_F(RunTest, ALogThatLeadsIntoAnotherFileIsRefusedAndThatFileStaysWhole) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing and get both paths as
    // arguments. A failed ASSERT inside one returns from that lambda only; the test is marked as
    // failed but goes on.
    void (*make)(const std::string& log, const std::string& target);
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a file of the second tree",
       [](const std::string& log, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), log.c_str()), 0); }, true},
      {"a hard link to a file of the second tree",
       [](const std::string& log, const std::string& t) { ASSERT_EQ(link(t.c_str(), log.c_str()), 0); }, true},
      {"a symbolic link to a directory",
       [](const std::string& log, const std::string& t) {
         // Cutting the target at its last slash leaves the directory NEW.
         ASSERT_EQ(symlink(t.substr(0, t.rfind('/')).c_str(), log.c_str()), 0);
       },
       true},
      {"a dangling symbolic link into the second tree",
       [](const std::string& log, const std::string& t) {
         // The link names a file that does not exist yet. Opening the log with plain creation
         // would follow the link and make that file inside the second tree.
         ASSERT_EQ(symlink((t + ".new").c_str(), log.c_str()), 0);
       },
       true},
      {"a file of the second tree mounted over it",
       [](const std::string& log, const std::string& t) {
         // A bind mount of a file needs an existing file to be mounted on, so an empty one is
         // written first.
         WriteBytes(log, "");
         ASSERT_EQ(system(("mount --bind '" + t + "' '" + log + "'").c_str()), 0) << "needs root";
       },
       true},
      {"an earlier log of its own", [](const std::string& log, const std::string&) { WriteBytes(log, "old log"); },
       false},
  };
  const std::string target = neu + "/keep.txt";
  const std::string log = work + "/tolvarin.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair("f", "would be deleted");
    WriteBytes(target, "second tree's own bytes\n");
    c.make(log, target);
    // Should the program hang on one of these logs, timeout ends it after 20 seconds and the exit
    // code check fails instead of the whole test run standing still.
    RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .wrapper = {"timeout", "20"}});
    // Done in each round with its errors discarded, as only one case mounts anything. It must come
    // before the unlink at the end of the loop, because a mount point cannot be unlinked.
    system(("umount '" + log + "' 2>/dev/null").c_str());
    EXPECT_EQ(ReadBytes(target), "second tree's own bytes\n");
    EXPECT_FALSE(Exists(target + ".new"));
    if (c.refused) {
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_NE(r.err.find("Nao pode abrir: tolvarin.txt"), std::string::npos) << r.err;
      EXPECT_TRUE(Exists(old_ + "/f"));
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_FALSE(Exists(old_ + "/f"));
      EXPECT_EQ(r.log.rfind("Dir corrente: ", 0), 0u) << r.log;
    }
    // Removes the link or the name itself, not what it leads to, and clears the place for the next
    // case.
    unlink(log.c_str());
  }
}

// A tolvarin.txt that is no regular file is refused at once, like a log that cannot be created.
TEST_F(RunTest, ALogThatIsNoRegularFileIsRefused) {
  Pair("f", "would be deleted");
  for (const std::string kind : {"fifo", "directory", "link to /dev/null"}) {
    SCOPED_TRACE(kind);
    const std::string log = work + "/tolvarin.txt";
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    } else if (kind == "directory") {
      MakeDirs(log);
    } else {
      ASSERT_EQ(symlink("/dev/null", log.c_str()), 0);
    }
    // A run that waited at the log would be ended by timeout's own exit code, 124.
    RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .wrapper = {"timeout", "20"}});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("Nao pode abrir: tolvarin.txt"), std::string::npos) << r.err;
    EXPECT_TRUE(Exists(old_ + "/f"));
    if (kind == "directory") {
      rmdir(log.c_str());
    } else {
      unlink(log.c_str());
    }
  }
}

// A second run started in the directory of one still running is refused, and the first run's log
// loses nothing.
TEST_F(RunTest, ASecondRunInTheSameDirectoryIsRefused) {
  // The contents are "first run 0" to "first run 19": 11 bytes for the first ten and 12 for the
  // rest, which the size column at the end of the test depends on.
  for (int i = 0; i < 20; ++i) Pair("f" + std::to_string(i), "first run " + std::to_string(i));
  // The first run gets its answers and stops at the closing dialogs, its log open, until the
  // rest of its input comes.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    // From here to the exec the child only rearranges descriptors. The read end becomes standard
    // input, and the child's copy of the write end is closed, since holding it would keep the
    // child from ever seeing the end of its input.
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // A new session has no controlling terminal, so the program in the background is cut off from
    // the terminal of the test run.
    setsid();
    if (chdir(work.c_str()) != 0) _exit(126);
    execl(TOLVARIN_EXE, TOLVARIN_EXE, static_cast<char*>(nullptr));
    // Reached only if the exec fails. Unlike exit, _exit skips the cleanup handlers and buffers
    // inherited from the test process.
    _exit(127);
  }
  close(in[0]);
  const std::string answers = Answers(old_, neu);
  // The write end stays open after this. Closing it now would give the first run an end of input,
  // and it could finish before the second one starts.
  ASSERT_EQ(write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  const std::string log = work + "/tolvarin.txt";
  // The sweep is over once every pair's line is in the log; the run then waits at its first
  // closing dialog.
  auto deletions = [&] {
    const std::string text = ReadBytes(log);
    size_t n = 0;
    for (size_t at = text.find(" Ficheiro igual eliminado "); at != std::string::npos;
         at = text.find(" Ficheiro igual eliminado ", at + 1)) {
      ++n;
    }
    return n;
  };
  // Looks every 25 ms and gives up after 400 rounds, about 10 seconds.
  for (int wait = 0; wait < 400 && deletions() < 20; ++wait) usleep(25000);
  // Leaves time for the lines that follow the last deletion. If one arrived after the copy below
  // was taken, the comparison would blame the second run for it.
  usleep(300000);
  const std::string before = ReadBytes(log);
  ASSERT_NE(before.find("Ficheiro igual eliminado"), std::string::npos) << before;

  RunOutcome second = RunTool({.startDir = work, .answers = Answers(old_, neu)});
  EXPECT_EQ(second.exitCode, 2) << second.err;
  // Exit code 2 also stands for a refused param1, and OLD may be gone by now as the first run
  // emptied it. The message is what proves that the log was the reason.
  EXPECT_NE(second.err.find("Nao pode abrir: tolvarin.txt"), std::string::npos) << second.err;
  EXPECT_EQ(ReadBytes(log), before) << "the second run changed the first run's log";

  // The three empty lines answer the closing dialogs the first run is waiting at, so it can end by
  // itself with code 0.
  ASSERT_EQ(write(in[1], "\n\n\n", 3), 3);
  close(in[1]);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<std::string> lines = CrLfLines(ReadBytes(log));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), Header());
  EXPECT_EQ(lines.back().rfind("Vistos: Ficheiros: 20 ", 0), 0u) << lines.back();
  for (int i = 0; i < 20; ++i) {
    const std::string name = old_ + "/f" + std::to_string(i);
    // The expected line depends on the number: f7 holds "first run 7", 11 bytes, and f12 holds 12.
    // As in other tests, gone and logged must agree for each file.
    EXPECT_EQ(!Exists(name), HasLine(lines, (i < 10 ? "         11" : "         12") +
                                                   std::string(" Ficheiro igual eliminado ") + name))
        << name;
  }
}

// Standard streams closed at start act as the null device: the log holds its own lines only.
TEST_F(RunTest, ClosedStandardStreamsActAsTheNullDevice) {
  WriteBytes(old_ + "/only", "keeps the root");
  const std::vector<std::string> expected = {
      Header(), "         10 Ficheiro igual eliminado " + old_ + "/a",
      "         11 Ficheiro igual eliminado " + old_ + "/b"};
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{2}, std::vector<int>{1, 2}}) {
    SCOPED_TRACE("closed: " + ::testing::PrintToString(closed));
    Pair("a", "first pair");
    Pair("b", "second pair");
    RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .closedStreams = closed});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = r.logLines();
    ASSERT_EQ(lines.size(), 5u) << r.log;
    // Drops the time line and the summary. The two deletion lines are then sorted because the
    // listing order is open; the header at index 0 is left out of the sort.
    lines.resize(3);
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines, expected) << r.log;
    EXPECT_EQ(r.logLines()[3].rfind("Iniciado: ", 0), 0u) << r.log;
    EXPECT_FALSE(Exists(old_ + "/a"));
  }
  // No standard input is no answer.
  Pair("a", "first pair");
  // Takes away the log of the runs above, so that its absence after the next run shows that this
  // run created none.
  unlink((work + "/tolvarin.txt").c_str());
  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .closedStreams = {0}});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_FALSE(r.logExists);
  EXPECT_TRUE(Exists(old_ + "/a"));
}

// The copy's file name is "TolVARIN.Bin.x" and the title must read "Tolvarin": one capital, the
// rest in small letters. The log's name starts with a small t, so a mention of it cannot satisfy
// the search.
TEST_F(RunTest, CaptionIsTheProgramTitle) {
  std::string exe = tree / "TolVARIN.Bin.x";
  std::string copy = "cp " + std::string(TOLVARIN_EXE) + " " + exe;
  ASSERT_EQ(system(copy.c_str()), 0);

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .exe = exe});

  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Tolvarin"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("TolVARIN"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Checks counts and first positions against cmp on 40 pairs. The fixed seed makes each run of the
// test use the same files, so a failure can be repeated.
TEST_F(RunTest, DifferenceCountsAndPositionsAgreeWithCmp) {
  std::mt19937 gen(20261215);
  // The sizes sit one below, at and one above 30720 and 61440, with very small and longer files
  // beside them.
  const std::vector<size_t> sizes = {1, 2, 30719, 30720, 30721, 61439, 61440, 61441, 100000, 250000};
  std::map<std::string, std::pair<std::string, std::string>> expected;  // name -> (count, first)
  int identical = 0;
  for (size_t i = 0; i < 40; ++i) {
    size_t size = sizes[i % sizes.size()];
    std::string name = "pair" + std::to_string(i);
    std::string bytes = RandomBytes(size, static_cast<uint32_t>(i));
    WriteBytes(neu + "/" + name, bytes);
    // Differences at and around block boundaries, and a few anywhere.
    int flips = static_cast<int>(gen() % 6);
    for (int k = 0; k < flips; ++k) {
      // Even rounds aim at the last byte of a block or the first two of the next, for example
      // 30719, 30720 or 30721 counted from 0. For block 0 minus 1 the unsigned value wraps to the
      // largest one, and min brings it, like any position past the end, to the last byte.
      size_t pos = (k % 2 == 0) ? std::min(size - 1, (gen() % 9) * 30720 + gen() % 3 - 1) : gen() % size;
      // The mask lies between 1 and 255, so it always changes the byte it meets.
      bytes[pos] = static_cast<char>(bytes[pos] ^ (1 + gen() % 255));
    }
    WriteBytes(old_ + "/" + name, bytes);
    std::string a = neu + "/" + name, b = old_ + "/" + name;
    // The number of flips cannot decide this: two of them may hit the same position and cancel
    // each other. cmp -s returns 0 only for identical files.
    if (system(("cmp -s " + a + " " + b).c_str()) == 0) {
      ++identical;
      continue;
    }
    // cmp -l prints one line for each differing byte, so the number of lines is the count. Each
    // line starts with the position, counted from 1 as in the program's log, and stoll stops at
    // the blank after it.
    std::string count = oracle::Shell("cmp -l " + a + " " + b + " | wc -l");
    std::string first = oracle::Shell("cmp -l " + a + " " + b + " | head -n 1");
    expected[name] = {std::to_string(std::stoll(count)), Real(std::stoll(first)) + " de " + Real(static_cast<long long>(size))};
  }
  // Guards against a test without content: the generated set must hold both identical pairs and a
  // fair number that differ.
  ASSERT_GT(identical, 0);
  ASSERT_GT(expected.size(), 10u);

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const auto& [name, want] : expected) {
    std::string line = "***???*** Dif " + want.first + " " + neu + "/" + name + " pos " + want.second;
    EXPECT_TRUE(HasLine(r.logLines(), line)) << line;
    EXPECT_TRUE(Exists(old_ + "/" + name));
  }
  std::vector<std::string> log = r.logLines();
  // Together with the checks above this rules out surplus deletions: there are exactly as many as
  // cmp found identical pairs.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find(" Ficheiro igual eliminado ") != std::string::npos; }),
            identical);
}

// 1500 levels with only 64 descriptors: a walk that held one open for each level would run out
// long before the bottom.
TEST_F(RunTest, DeepTreeIsWalkedInFullWithFewDescriptors) {
  std::string rel;
  // Two characters a level make 3000, which leaves room below the 4096 bytes Linux allows for a
  // path handed to a system call.
  for (int i = 0; i < 1500; ++i) rel += "d/";
  Pair(rel + "f", "at the bottom");

  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .descriptorLimit = 64});

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string bottom = old_ + "/" + rel.substr(0, rel.size() - 1);
  EXPECT_TRUE(HasLine(r.logLines(), "         13 Ficheiro igual eliminado " + bottom + "/f"));
  EXPECT_TRUE(HasLine(r.logLines(), "Directorio vazio eliminado " + bottom));
  // All 1500 directories are counted as seen, but only the deepest was emptied by a file deletion
  // and logged as removed; the summary's last figure counts the one file.
  EXPECT_EQ(r.logLines().back(), Summary(1, 1500, "13", 0, 0, 1));
}

TEST_F(RunTest, ADirectoryIsRemovedRightAfterTheDeletionThatEmptiesIt) {
  // n empties with its last deletion; m keeps a read-only copy and never empties, whatever is
  // deleted around it.
  std::string bytes = "ten bytes!";
  for (int i = 0; i < 5; ++i) Pair("n/g" + std::to_string(i), bytes);
  for (int i = 0; i < 2; ++i) Pair("m/f" + std::to_string(i), bytes);
  Pair("m/keep", bytes);
  chmod((old_ + "/m/keep").c_str(), 0444);

  RunOutcome r = Run();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> log = r.logLines();
  // Searching backwards finds the last deletion inside n, whatever order the listing gave.
  auto lastOfN = std::find_if(log.rbegin(), log.rend(), [&](const std::string& l) {
    return l.find(" Ficheiro igual eliminado " + old_ + "/n/") != std::string::npos;
  });
  ASSERT_NE(lastOfN, log.rend()) << r.log;
  // On a reverse iterator minus 1 steps towards the end of the log, so this is the line right
  // after the deletion. It exists because the time line and the summary follow the deletions.
  EXPECT_EQ(*(lastOfN - 1), "Directorio vazio eliminado " + old_ + "/n") << r.log;
  // Exactly one removal: m is held by its read-only file, and OLD is held by m.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("Directorio vazio eliminado ", 0) == 0; }),
            1)
      << r.log;
  EXPECT_FALSE(Exists(old_ + "/n"));
  EXPECT_TRUE(Exists(old_ + "/m/keep"));
  // Five files in n and three in m make 8 files of 10 bytes, 80 in all. Seven are deleted, and the
  // kept copy is no error.
  EXPECT_EQ(log.back(), Summary(8, 2, "80", 0, 0, 7));
}

// Where io_uring is missing or refused, the run makes plain calls and gives, line for line and
// byte for byte, what it gives where the pair's calls go together, with no word about it: refused
// when the ring is made (ENOSYS, a kernel without io_uring), and refused at the first submission
// (EPERM, a filter that lets the ring be made).
TEST_F(RunTest, WhereIoUringIsRefusedTheRunIsTheSame) {
  const std::string big = RandomBytes(3 * 8 * 30720 + 7, 40);
  std::string differing = RandomBytes(1000, 41);
  auto make = [&] {
    for (const std::string& dir : {work, old_, neu}) {
      std::filesystem::remove_all(dir);
      MakeDirs(dir);
    }
    Pair("same/a", RandomBytes(100, 42));
    Pair("same/big", big);
    Pair("ro", RandomBytes(500, 43));
    chmod((old_ + "/ro").c_str(), 0444);
    WriteBytes(neu + "/diff", differing);
    differing[7] ^= 1;
    differing[700] ^= 1;
    WriteBytes(old_ + "/diff", differing);
    differing[7] ^= 1;
    differing[700] ^= 1;
    WriteBytes(neu + "/size", "four");
    WriteBytes(old_ + "/size", "three");
    WriteBytes(neu + "/missing", "m");
    Pair("empty", "");
    Pair("sub/deep/x", RandomBytes(30721, 44));
    WriteBytes(neu + "/dir", "d");
    MakeDirs(old_ + "/dir");
  };
  // The times aside, everything the run gives: its exit, its log, its console, its dialogs, and
  // what is left of the first tree.
  auto outcome = [&](std::vector<std::string> wrapper) {
    make();
    RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .wrapper = wrapper});
    const std::regex time(kDateTime);
    std::string left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(old_)) {
      left += e.path().string() + (e.is_directory() ? "/" : " " + ReadBytes(e.path().string())) + "\n";
    }
    return std::vector<std::string>{std::to_string(r.exitCode), std::regex_replace(r.log, time, "T"),
                                     std::regex_replace(r.out, time, "T"), std::regex_replace(r.err, time, "T"),
                                     left};
  };
  const std::vector<std::string> asIs = outcome({});
  EXPECT_EQ(asIs[0], "0") << asIs[3];
  EXPECT_NE(asIs[1].find("Ficheiro igual eliminado " + old_ + "/same/big"), std::string::npos) << asIs[1];
  EXPECT_EQ(outcome({WITHOUT_IO_URING}), asIs);
  EXPECT_EQ(outcome({WITHOUT_IO_URING, "--enter"}), asIs);
}

}  // namespace
