// The second tree is only ever read on Windows too, under what Wine can show here: the first tree
// given on drive Y:, a FUSE mirror (bindfs) of the directory that holds the second tree, so that
// the counterparts are the second tree's own files under other volume and file numbers; and a
// link of the host to a directory of the second tree inside the first. The mirror.sh fixture makes
// the mirror and the link; each run here judges the second tree byte for byte against a snapshot
// taken before it, and a control pair must still be deleted. Junctions, subst drives and shares
// of this machine need a real Windows (README).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "scenario_table.h"
#include "win_files.h"

namespace {

const std::string kMirrorDir = Backslashed(TOLVARIN_MIRROR_DIR);

using Snapshot = std::map<std::string, std::string>;  // relative path -> bytes, every name

void Collect(const std::string& root, const std::string& rel, Snapshot& into) {
  WIN32_FIND_DATAA data;
  const std::string dir = rel.empty() ? root : root + "\\" + rel;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    const std::string child = rel.empty() ? name : rel + "\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      into[child + "\\"] = "";
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) Collect(root, child, into);
    } else {
      into[child] = ReadBytes(root + "\\" + child);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

Snapshot Take(const std::string& root) {
  Snapshot s;
  Collect(root, "", s);
  return s;
}

std::string Padded(size_t bytes) {
  const std::string count = std::to_string(bytes);
  return std::string(11 - count.size(), ' ') + count;
}

// Runs Tolvarin.exe from work on the trees old and neu through its six dialogs; the log's lines.
std::vector<std::string> Sweep(const std::string& work, const std::string& old, const std::string& neu) {
  MakeDirs(work);
  DeleteFileA((work + "\\tolvarin.txt").c_str());
  const DriveOutcome outcome = DriveWholeRun(Backslashed(TOLVARIN_EXE), work, old, neu);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output << outcome.errors;
  EXPECT_EQ(outcome.dialogs.size(), 6u);
  return CrLfLines(ReadBytes(work + "\\tolvarin.txt"));
}

TEST(SecondTreeWin32, AFirstTreeOnAMirroredDriveNeverCostsTheSecondTree) {
  const std::string src = kMirrorDir + "\\src", neu = src + "\\new", old = src + "\\old";
  RemoveTree(neu);
  RemoveTree(old);
  WriteWithDirs(neu + "\\f", "one");
  WriteWithDirs(neu + "\\sub\\g", "two");
  MakeDirs(neu + "\\sub\\empty");
  WriteWithDirs(neu + "\\sub\\h", "three");
  // The control: a distinct tree beside the second, reached through the same mirrored drive.
  WriteWithDirs(old + "\\f", "one");
  WriteWithDirs(old + "\\sub\\g", "two");
  const Snapshot before = Take(neu);

  // The first answer names the second tree itself, through drive Y:.
  std::vector<std::string> lines = Sweep(kMirrorDir + "\\work", "Y:\\new", neu);
  EXPECT_TRUE(HasLine(lines, Padded(3) + " Ficheiros iguais " + neu + "\\f Y:\\new\\f")) << JoinedLines(lines);
  EXPECT_TRUE(HasLine(lines, Padded(3) + " Ficheiros iguais " + neu + "\\sub\\g Y:\\new\\sub\\g")) << JoinedLines(lines);
  EXPECT_EQ(Take(neu), before);

  // The first answer names the distinct tree through drive Y:: its copies go.
  lines = Sweep(kMirrorDir + "\\work", "Y:\\old", neu);
  EXPECT_TRUE(HasLine(lines, Padded(3) + " Ficheiro igual eliminado Y:\\old\\f")) << JoinedLines(lines);
  EXPECT_TRUE(HasLine(lines, Padded(3) + " Ficheiro igual eliminado Y:\\old\\sub\\g")) << JoinedLines(lines);
  EXPECT_FALSE(Exists(old + "\\f"));
  EXPECT_FALSE(Exists(old + "\\sub\\g"));
  EXPECT_EQ(Take(neu), before);
}

TEST(SecondTreeWin32, AHostLinkInTheFirstTreeIsNeverFollowed) {
  const std::string links = kMirrorDir + "\\links", neu = links + "\\new", old = links + "\\old";
  WriteWithDirs(neu + "\\a\\f", "same");
  WriteWithDirs(neu + "\\b\\f", "same");
  WriteWithDirs(neu + "\\c", "control");
  WriteWithDirs(old + "\\c", "control");
  const Snapshot before = Take(neu);

  std::vector<std::string> lines = Sweep(kMirrorDir + "\\work", old, neu);
  EXPECT_TRUE(HasLine(lines, "***???*** Nao trata (nao acede a) " + old + "\\a\\f")) << JoinedLines(lines);
  EXPECT_TRUE(HasLine(lines, Padded(7) + " Ficheiro igual eliminado " + old + "\\c")) << JoinedLines(lines);
  EXPECT_FALSE(Exists(old + "\\c"));
  EXPECT_EQ(Take(neu), before);
}

// A tolvarin.txt that leads elsewhere (mirror.sh makes each on the host: a link to a file of the
// second tree with one name, a second name of another, a link to its directory, a link to a name
// there that nothing holds, a FIFO, a link to /dev/null) or that the user marked read-only is
// refused like a log that cannot be created, before a byte of what it leads to changes, and no
// file is made where a link leads. A plain earlier log beside them is the control: it is emptied,
// and the run deletes its pair.
TEST(SecondTreeWin32, ALogThatLeadsElsewhereIsRefusedAndWhatItLeadsToStaysWhole) {
  const std::string logs = kMirrorDir + "\\logs", neu = logs + "\\new", old = logs + "\\old";
  const std::string keep = neu + "\\keep.txt", linked = neu + "\\linked.txt";
  const std::string readOnly = logs + "\\readonly\\tolvarin.txt";
  const std::string keepBytes = "second tree's own bytes\n";
  ASSERT_EQ(ReadBytes(keep), keepBytes);
  ASSERT_EQ(ReadBytes(linked), keepBytes);
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  WriteWithDirs(old + "\\f", "would be deleted");
  WriteWithDirs(neu + "\\f", "would be deleted");
  for (const std::string kind : {"symlink", "hardlink", "dirlink", "dangling", "fifo", "devnull", "readonly"}) {
    SCOPED_TRACE(kind);
    DriveOptions options;
    options.exe = Backslashed(TOLVARIN_EXE);
    options.startDir = logs + "\\" + kind;
    options.outputDir = logs + "\\" + kind + "-output";
    MakeDirs(options.outputDir);
    options.dialogTimeoutMs = 20000;
    DialogAnswer ok;
    options.answers = {ok, DialogAnswer{DialogAnswer::Ok, true, old}, DialogAnswer{DialogAnswer::Ok, true, neu}, ok};
    const DriveOutcome outcome = DriveProgram(options);
    EXPECT_EQ(outcome.exitCode, 2) << Transcript(outcome);
    EXPECT_NE(Transcript(outcome).find("********** Nao pode abrir: tolvarin.txt"), std::string::npos)
        << Transcript(outcome);
    EXPECT_EQ(ReadBytes(keep), keepBytes);
    EXPECT_EQ(ReadBytes(linked), keepBytes);
    EXPECT_FALSE(Exists(neu + "\\made-by-the-log.txt"));
    EXPECT_EQ(ReadBytes(readOnly), "the user's own log\n");
    EXPECT_TRUE(Exists(old + "\\f"));
  }
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  const std::string work = logs + "\\plain";
  WriteWithDirs(work + "\\tolvarin.txt", "an earlier log");
  const std::vector<std::string> lines = Sweep(work, old, neu);
  EXPECT_TRUE(HasLine(lines, Padded(16) + " Ficheiro igual eliminado " + old + "\\f")) << JoinedLines(lines);
  EXPECT_FALSE(Exists(old + "\\f"));
  EXPECT_EQ(ReadBytes(keep), keepBytes);
}

}  // namespace
