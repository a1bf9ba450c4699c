// Paths under a double-byte ANSI code page (932, Japanese): the second byte of ソ, 表 and 能 is
// 0x5C, the backslash's byte, so a test for a separator that reads bytes finds one inside the
// character. CTest runs these tests in a Wine session whose code page is 932 (the Wine locale
// ja_JP.UTF-8, TOLVARIN_WINE_LOCALE); under any other code page they fail at once, saying so,
// rather than prove nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dialog_driver.h"
#include "lines.h"
#include "platform/path.h"
#include "win_files.h"

namespace {

const wchar_t So[] = L"\u30bd";     // ソ: 0x83 0x5C
const wchar_t Hyo[] = L"\u8868";    // 表: 0x95 0x5C
const wchar_t Nou[] = L"\u80fd";    // 能: 0x94 0x5C

std::string A(const std::wstring& wide) { return ListedForm(wide); }

class CodePage932 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 932u) << "run through CTest, which starts Wine with TOLVARIN_WINE_LOCALE=ja_JP.UTF-8";
  }
};

std::string Padded(size_t bytes) {
  const std::string count = std::to_string(bytes);
  return std::string(11 - count.size(), ' ') + count;
}

TEST_F(CodePage932, PathTextsGoByCharacters) {
  const std::string so = A(So), hyo = A(Hyo);
  ASSERT_EQ(so, "\x83\x5c");
  const std::string dir = "C:\\data\\" + so;
  EXPECT_FALSE(EndsInSeparator(dir));
  EXPECT_TRUE(EndsInSeparator(dir + "\\"));
  EXPECT_EQ(WithTrailingSeparator(dir), dir + "\\");
  EXPECT_EQ(JoinPath(dir, "report.txt"), dir + "\\report.txt");
  std::string_view parent, name;
  const std::string path = dir + "\\" + hyo;
  SplitAtLastSeparator(path, parent, name);
  EXPECT_EQ(parent, dir);
  EXPECT_EQ(name, hyo);
  std::string rootParent, rootName;
  ASSERT_TRUE(SplitRoot(dir + "\\", rootParent, rootName));
  EXPECT_EQ(rootParent, "C:\\data\\");
  EXPECT_EQ(rootName, so);
  EXPECT_TRUE(IsPlainRelativePath(so + "\\" + hyo));
  std::vector<std::string> names;
  ForEachName(so + "\\" + hyo + "\\x", [&](std::string_view n, std::string_view) {
    names.emplace_back(n);
    return true;
  });
  EXPECT_EQ(names, (std::vector<std::string>{so, hyo, "x"}));
}

// Roots and names that end in such a character. The first root data\ソ has a sibling
// data\ソreport-2024.txt, byte for byte the second tree's report-2024.txt, which the first tree
// lacks: a root without its separator would join to the sibling and delete it. The second root
// new\表 has a sibling new\表only.txt that is byte for byte the first tree's only.txt, whose true
// twin new\表\only.txt differs: a root without its separator would walk the sibling and delete
// only.txt. Files and a directory whose names end so are paired and deleted in the first tree
// only; the control pair goes too.
TEST_F(CodePage932, RootsAndNamesEndingInATrailByteBackslash) {
  WinTree tree;
  const std::wstring base = WideOf(tree.root());
  const std::wstring data = base + L"\\data", first = data + L"\\" + So;
  const std::wstring newDir = base + L"\\new", second = newDir + L"\\" + Hyo;
  const std::wstring work = base + L"\\work";
  for (const std::wstring& dir : {data, first, newDir, second, work, first + L"\\d" + Nou, second + L"\\d" + Nou}) {
    MakeDirWide(dir);
  }
  WriteWide(data + L"\\" + So + L"report-2024.txt", "the report");
  WriteWide(second + L"\\report-2024.txt", "the report");
  WriteWide(newDir + L"\\" + Hyo + L"only.txt", "the first tree's only.txt");
  WriteWide(second + L"\\only.txt", "its true twin differs");
  WriteWide(first + L"\\only.txt", "the first tree's only.txt");
  const std::vector<std::wstring> paired = {std::wstring(L"a") + So, std::wstring(L"b") + Hyo,
                                            std::wstring(L"c") + Nou, std::wstring(L"d") + Nou + L"\\e" + Hyo,
                                            L"plain.txt"};
  for (const std::wstring& rel : paired) {
    WriteWide(first + L"\\" + rel, "same bytes");
    WriteWide(second + L"\\" + rel, "same bytes");
  }

  const DriveOutcome outcome = DriveWholeRun(Backslashed(TOLVARIN_EXE), A(work), A(first), A(second));
  ASSERT_EQ(outcome.exitCode, 0) << Transcript(outcome);
  const std::vector<std::string> lines = CrLfLines(ReadBytes(A(work) + "\\tolvarin.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Dir param1: " + A(first) + "\\ * Dir param2: " + A(second) + "\\"), std::string::npos)
      << lines[0];
  for (const std::wstring& rel : paired) {
    EXPECT_TRUE(HasLine(lines, Padded(10) + " Ficheiro igual eliminado " + A(first + L"\\" + rel))) << JoinedLines(lines);
    EXPECT_FALSE(ExistsWide(first + L"\\" + rel)) << A(rel);
    EXPECT_TRUE(ExistsWide(second + L"\\" + rel)) << A(rel);
  }
  EXPECT_TRUE(HasLine(lines, "Directorio vazio eliminado " + A(first + L"\\d" + Nou))) << JoinedLines(lines);
  // The siblings outside both roots stay, and so does the first tree's file whose twin differs.
  EXPECT_TRUE(ExistsWide(data + L"\\" + So + L"report-2024.txt"));
  EXPECT_TRUE(ExistsWide(newDir + L"\\" + Hyo + L"only.txt"));
  EXPECT_TRUE(ExistsWide(first + L"\\only.txt"));
  EXPECT_TRUE(HasLine(lines, "***???*** Nao trata (nao acede a) " + A(first + L"\\report-2024.txt")))
      << JoinedLines(lines);
}

// The dialogs draw the program's own texts as they were written, though code page 932 has none of
// their accented letters (ª, º, ç, á): the prompts and the notice are read back wide.
TEST_F(CodePage932, TheDialogsShowTheirTextsAsWritten) {
  WinTree tree;
  const std::string work = tree / "work", old = tree / "old", neu = tree / "new";
  for (const std::string& dir : {work, old, neu}) MakeDirs(dir);
  const DriveOutcome outcome = DriveWholeRun(Backslashed(TOLVARIN_EXE), work, old, neu);
  ASSERT_EQ(outcome.exitCode, 0) << Transcript(outcome);
  ASSERT_GE(outcome.dialogs.size(), 3u);
  const auto shows = [&](size_t dialog, const std::wstring& text) {
    for (const DialogControl& control : outcome.dialogs[dialog].controls) {
      if (control.wideText.find(text) != std::wstring::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(shows(0, L"Indicar no 1\u00ba e no 2\u00ba parametros")) << Transcript(outcome);
  EXPECT_TRUE(shows(0, L"Aten\u00e7ao! O directorio indicado no 2\u00ba parametro ser\u00e1 sempre")) << Transcript(outcome);
  EXPECT_TRUE(shows(1, L"1\u00aa directoria a comparar")) << Transcript(outcome);
  EXPECT_TRUE(shows(2, L"2\u00aa directoria a comparar")) << Transcript(outcome);
}

}  // namespace
