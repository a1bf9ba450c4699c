// A name from a listing is a name, never a path: Tolvarin.exe under Wine on trees whose names the
// ANSI code page writes through best fit as separators, colons, quotes and dots ("z＼..＼..＼x＼f"
// would be "z\..\..\x\f"), on directories whose names end in a dot or a blank, and on a host link to
// a directory in the walked tree (made by the mirror.sh fixture). Each trap has a twin outside
// both trees that a path read from the name would reach, and must survive; a control pair must
// still be deleted. Then a run started in a directory with a Japanese name, which the code page
// cannot write: it stops at once with its report shown in a dialog.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "scenario_table.h"
#include "win_files.h"

namespace {

std::string Padded(size_t bytes) {
  const std::string count = std::to_string(bytes);
  return std::string(11 - count.size(), ' ') + count;
}

DriveOutcome Drive(const std::string& work, const std::string& old, const std::string& neu) {
  return DriveWholeRun(Backslashed(TOLVARIN_EXE), work, old, neu);
}

// The control pair c, which every run must delete.
void WriteControlPair(const std::string& old, const std::string& neu) {
  WriteWithDirs(neu + "\\c", "control");
  WriteWithDirs(old + "\\c", "control");
}

// A whole run that must end normally; the lines of its log.
std::vector<std::string> LogOfRun(const std::string& work, const std::string& old, const std::string& neu) {
  const DriveOutcome outcome = Drive(work, old, neu);
  EXPECT_EQ(outcome.exitCode, 0) << Transcript(outcome);
  return CrLfLines(ReadBytes(work + "\\tolvarin.txt"));
}

TEST(NamesWin32, AListedNameIsNeverAPath) {
  WinTree tree;
  // The second tree is one level less deep than the first, so that a path read from a name
  // reaches two different places outside both trees.
  const std::string neu = tree / "new", old = tree / "a\\old", work = tree / "work";
  MakeDirs(neu);
  MakeDirs(old);
  MakeDirs(work);
  const std::wstring N = WideOf(neu), O = WideOf(old);
  // What the traps' names would reach, outside both trees: each twin identical to the other.
  WriteWithDirs(tree / "x\\f", "outside");
  WriteWithDirs(tree / "a\\x\\f", "outside");
  WriteWithDirs(tree / "outs\\g", "outside dir");
  WriteWithDirs(tree / "a\\outs\\g", "outside dir");
  struct Trap {
    std::wstring name;
    bool directory;
  };
  const std::vector<Trap> traps = {
      {L"z\uFF3C..\uFF3C..\uFF3Cx\uFF3Cf", false},  // fullwidth reverse solidus
      {L"z\uFF0F..\uFF0F..\uFF0Fx\uFF0Ff", false},  // fullwidth solidus
      {L"c\uFF1Astream", false},                      // fullwidth colon: a stream of "c"
      {L"q\uFF02", false},                            // fullwidth quotation mark
      {L"\u2024\u2024", true},                        // one dot leaders: ".." by best fit
      {L"d\uFF3C..\uFF3C..\uFF3Couts", true},
      {L"dir.", true},                                // the ANSI rules would enter "dir"
      {L"dir ", true},
      {L"file.", false},
  };
  for (const Trap& t : traps) {
    if (t.directory) {
      MakeDirWide(N + L"\\" + t.name);
      MakeDirWide(O + L"\\" + t.name);
      WriteWide(N + L"\\" + t.name + L"\\g", "outside dir");
      WriteWide(O + L"\\" + t.name + L"\\g", "outside dir");
    } else {
      WriteWide(N + L"\\" + t.name, "outside");
      WriteWide(O + L"\\" + t.name, "outside");
    }
  }
  // "dir" itself is an ordinary directory: walked once, its copy deleted.
  WriteWithDirs(neu + "\\dir\\h", "plain dir");
  WriteWithDirs(old + "\\dir\\h", "plain dir");
  WriteControlPair(old, neu);

  const std::vector<std::string> lines = LogOfRun(work, old, neu);

  for (const Trap& t : traps) {
    const std::string listed = ListedForm(t.name);
    if (listed[0] == '.') continue;  // a name that lists as beginning with a full stop is never visited
    const std::string line = t.directory ? "***???*** Nao encontra o directorio " + neu + "\\" + listed
                                         : "***???*** Nao trata (nao acede) " + listed + "*" + neu + "\\" + listed;
    EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << JoinedLines(lines);
    EXPECT_TRUE(ExistsWide(O + L"\\" + t.name)) << listed;
  }
  for (const char* outside : {"x\\f", "a\\x\\f", "outs\\g", "a\\outs\\g"}) {
    EXPECT_TRUE(Exists(tree / outside)) << outside << " was reached through a name\n" << JoinedLines(lines);
  }
  // The plain directory is walked once, and the control pair deleted.
  EXPECT_TRUE(HasLine(lines, Padded(9) + " Ficheiro igual eliminado " + old + "\\dir\\h")) << JoinedLines(lines);
  EXPECT_TRUE(HasLine(lines, Padded(7) + " Ficheiro igual eliminado " + old + "\\c")) << JoinedLines(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(old + "\\dir\\h") != std::string::npos; }),
            1)
      << "dir was walked twice\n" << JoinedLines(lines);
  EXPECT_FALSE(Exists(old + "\\c"));
}

TEST(NamesWin32, AHostLinkToADirectoryIsNeverEntered) {
  // mirror.sh made links\walked\new\hostlink, a link of the host to links\walked\target.
  const std::string base = Backslashed(TOLVARIN_MIRROR_DIR) + "\\links\\walked";
  const std::string neu = base + "\\new", old = base + "\\old", work = base + "\\work";
  MakeDirs(old);
  MakeDirs(work);
  WriteWithDirs(base + "\\target\\f", "behind the link");
  MakeDirs(old + "\\hostlink");
  WriteWithDirs(old + "\\hostlink\\f", "behind the link");
  WriteControlPair(old, neu);

  const std::vector<std::string> lines = LogOfRun(work, old, neu);
  EXPECT_TRUE(HasLine(lines, "***???*** Nao trata (nao acede) hostlink*" + neu + "\\hostlink")) << JoinedLines(lines);
  EXPECT_TRUE(Exists(old + "\\hostlink\\f")) << JoinedLines(lines);
  EXPECT_TRUE(HasLine(lines, Padded(7) + " Ficheiro igual eliminado " + old + "\\c")) << JoinedLines(lines);
}

TEST(NamesWin32, AStartDirectoryTheCodePageCannotNameStopsWithADialog) {
  WinTree tree;
  const std::wstring japanese = WideOf(tree.root()) + L"\\\u65e5\u672c";
  MakeDirWide(japanese);
  WCHAR saved[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(japanese.c_str()));
  DriveOptions options;
  options.exe = Backslashed(TOLVARIN_EXE);
  options.outputDir = tree.root();
  DialogAnswer ok;
  options.answers = {ok, ok};
  const DriveOutcome outcome = DriveProgram(options);
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(outcome.exitCode, 1) << Transcript(outcome);
  ASSERT_EQ(outcome.dialogs.size(), 2u) << Transcript(outcome);
  EXPECT_EQ(outcome.dialogs[1].caption, "Tolvarin");
  EXPECT_NE(Transcript(outcome).find("***!!!*** Erro de entrada/saida: ler o directorio corrente"), std::string::npos)
      << Transcript(outcome);
  EXPECT_FALSE(ExistsWide(japanese + L"\\tolvarin.txt"));
}

// A name the file system also finds as another entry's 8.3 short name is not that entry's name:
// the second tree's file named as the short name of the first tree's longfilename.txt, and its
// directory named as the short name of longdirectoryname, are not paired with them (reported as
// counterparts that cannot be opened), and nothing of the first tree is deleted, moved or renamed
// through them. The control pair goes.
TEST(NamesWin32, AShortNameIsNotTheNameOfTheEntryItFinds) {
  WinTree tree;
  const std::string neu = tree / "new", old = tree / "old", work = tree / "work";
  WriteWithDirs(old + "\\longfilename.txt", "same");
  WriteWithDirs(old + "\\longdirectoryname\\x", "same x");
  char shortPath[MAX_PATH];
  ASSERT_GT(GetShortPathNameA((old + "\\longfilename.txt").c_str(), shortPath, MAX_PATH), 0u);
  const std::string shortFile = std::string(shortPath).substr(std::string(shortPath).rfind('\\') + 1);
  ASSERT_GT(GetShortPathNameA((old + "\\longdirectoryname").c_str(), shortPath, MAX_PATH), 0u);
  const std::string shortDir = std::string(shortPath).substr(std::string(shortPath).rfind('\\') + 1);
  ASSERT_NE(shortFile, "longfilename.txt");
  ASSERT_NE(shortDir, "longdirectoryname");
  WriteWithDirs(neu + "\\" + shortFile, "same");
  WriteWithDirs(neu + "\\" + shortDir + "\\x", "same x");
  WriteControlPair(old, neu);
  MakeDirs(work);

  const std::vector<std::string> lines = LogOfRun(work, old, neu);
  EXPECT_TRUE(HasLine(lines, "***???*** Nao trata (nao acede a) " + old + "\\" + shortFile)) << JoinedLines(lines);
  EXPECT_TRUE(HasLine(lines, "***???*** Nao trata (nao acede a) " + old + "\\" + shortDir + "\\x"))
      << JoinedLines(lines);
  EXPECT_EQ(ReadBytes(old + "\\longfilename.txt"), "same");
  EXPECT_EQ(ReadBytes(old + "\\longdirectoryname\\x"), "same x");
  EXPECT_TRUE(HasLine(lines, Padded(7) + " Ficheiro igual eliminado " + old + "\\c")) << JoinedLines(lines);
}

// Directories of the second tree named as devices (made on the host by mirror.sh): entering one
// would enter the device, not the directory listed. Each is reported as a directory that cannot be
// entered, and counted; its twin in the first tree keeps its file.
TEST(NamesWin32, ADirectoryNamedAsADeviceIsReportedAndNotEntered) {
  const std::string devices = Backslashed(TOLVARIN_MIRROR_DIR) + "\\devices";
  const std::string neu = devices + "\\new", old = devices + "\\old", work = devices + "\\work";
  WriteControlPair(old, neu);
  MakeDirs(work);
  const DriveOutcome outcome = Drive(work, old, neu);
  EXPECT_EQ(outcome.exitCode, 0) << Transcript(outcome);
  const std::vector<std::string> lines = CrLfLines(ReadBytes(work + "\\tolvarin.txt"));
  for (const std::string device : {"CON", "aux.x", "Com1", "NUL"}) {
    EXPECT_TRUE(HasLine(lines, "***???*** Nao encontra o directorio " + neu + "\\" + device)) << JoinedLines(lines);
  }
  EXPECT_TRUE(HasLine(lines, Padded(7) + " Ficheiro igual eliminado " + old + "\\c")) << JoinedLines(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Directorios: 4 "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("Erros: Ficheiros ou directorios: 4 "), std::string::npos) << lines.back();
}

// A counterpart deep enough that the aside name's long form would take the path past MAX_PATH
// (its directory's path is 226 characters; the long form takes 6 more than the short one, which
// takes at most 42 with the name's first letter) is moved aside under the short form, and deleted.
TEST(NamesWin32, ACounterpartDeepInThePathLimitIsStillDeleted) {
  WinTree tree;
  const std::string neu = tree / "n", old = tree / "o", work = tree / "work";
  std::string rel;
  while (old.size() + 1 + rel.size() < 226) {
    const size_t room = 226 - old.size() - 1 - rel.size() - (rel.empty() ? 0 : 1);
    rel += (rel.empty() ? "" : "\\") + std::string(std::min<size_t>(room, 60), 'd');
  }
  ASSERT_EQ((old + "\\" + rel).size(), 226u);
  WriteWithDirs(neu + "\\" + rel + "\\f", "same");
  WriteWithDirs(old + "\\" + rel + "\\f", "same");
  WriteControlPair(old, neu);
  MakeDirs(work);
  const std::vector<std::string> lines = LogOfRun(work, old, neu);
  EXPECT_TRUE(HasLine(lines, Padded(4) + " Ficheiro igual eliminado " + old + "\\" + rel + "\\f")) << JoinedLines(lines);
  EXPECT_FALSE(Exists(old + "\\" + rel + "\\f"));
  EXPECT_EQ(ReadBytes(neu + "\\" + rel + "\\f"), "same");
}

}  // namespace
