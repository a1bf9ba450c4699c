// The Win32 back end of the platform services, and the sweep's rules on Windows paths, exercised
// in-process with the Windows file functions as the oracle.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "platform/charset.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/file_win32.h"
#include "platform/names_win32.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/textout.h"
#include "run/driver.h"
#include "sweep/compare.h"
#include "sweep/walker.h"
#include "counterpart_cases.h"
#include "first_tree_support.h"
#include "win_files.h"

namespace {

std::string Bytes(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return bytes;
}

std::string CurrentDir() {
  char buffer[MAX_PATH + 1] = {};
  GetCurrentDirectoryA(sizeof buffer, buffer);
  return buffer;
}

// Restores the current directory whatever a test left.
class InTree : public ::testing::Test {
 protected:
  void TearDown() override { SetCurrentDirectoryA(start_.c_str()); }
  // Deletes as the sweep does: the scratch tree is the first tree, with a second beside it.
  bool Delete(const std::string& path, const FileId& compared) {
    return DeleteAsTheSweepDoes(tree.root(), path, compared, second);
  }
  WinTree tree;
  SecondTreeBeside second;

 private:
  std::string start_ = CurrentDir();
};

TEST(WindowsPaths, BackslashesAndDriveRoots) {
  EXPECT_EQ(PathSeparator, '\\');
  const std::vector<std::pair<std::string, std::string>> joins = {
      {"C:\\", "C:\\a"}, {"C:\\OLD", "C:\\OLD\\a"}, {"C:\\OLD\\", "C:\\OLD\\a"}};
  for (const auto& [dir, joined] : joins) EXPECT_EQ(JoinPath(dir, "a"), joined) << dir;
  EXPECT_EQ(WithTrailingSeparator("D:\\NEW"), "D:\\NEW\\");
  EXPECT_EQ(WithTrailingSeparator("D:\\"), "D:\\");
  // The drive rule: only a last colon gets a backslash.
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"D:", "D:\\"}, {"D:\\", "D:\\"}, {"C:\\data", "C:\\data"}, {"", ""}, {"d:", "d:\\"}};
  for (const auto& [answer, entry] : answers) EXPECT_EQ(ApplyDriveRule(answer), entry) << answer;
}

TEST(WindowsPaths, CounterpartsKeepThePathBelowTheSecondRoot) {
  ExpectCounterparts({
      {"C:\\OLD\\", "D:\\NEW\\", "D:\\NEW\\fotos\\a.jpg", "C:\\OLD\\fotos\\a.jpg"},
      {"C:\\OLD\\", "D:\\", "D:\\x\\y", "C:\\OLD\\x\\y"},
      {"C:\\", "D:\\NEW\\", "D:\\NEW\\a", "C:\\a"},
  });
}

TEST(WindowsProcess, NamesItsOwnFileAndDescribesErrors) {
  const std::string path = ExecutablePath();
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  const std::string name = ExecutableName();
  EXPECT_EQ(path.substr(path.size() - name.size()), name);
  EXPECT_EQ(name.find('\\'), std::string::npos);
  EXPECT_EQ(ProgramTitle("Tolvarin.exe"), "Tolvarin");
  // Copied as "TÓLVARIN.EXE": every later letter lowered in the code page (1252 here), Ó too.
  EXPECT_EQ(ProgramTitle("T\xD3LVARIN.EXE"), "T\xF3lvarin");
  EXPECT_EQ(ProgramTitle("\xC9TOILE.EXE"), "\xC9toile");

  ASSERT_FALSE(ChangeDir("Z:\\no such directory\\at all"));
  const std::string description = ErrorDescription();
  EXPECT_NE(description.find(" (3)"), std::string::npos) << description;  // ERROR_PATH_NOT_FOUND
  EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << description;
  EXPECT_GT(description.size(), 4u);
}

TEST(WindowsCharset, LiteralsAreTheirWindows1252Bytes) {
  LoadLiteralEncoding();
  for (const char* text : {"Directorio inv\xE1lido", "1\xAA directoria", "Aten\xE7" "ao", "\x80\x81\xFF"}) {
    EXPECT_EQ(Lit(text), text);
  }
}

// Wine leaves a listing's tag field as it found it for a host link (seen: 0 and 1), so only a tag
// Microsoft defines may make a reparse point an ordinary directory.
TEST(WindowsNames, OnlyMicrosoftsOwnNonLinkTagsAreWalkedThrough) {
  const DWORD reparse = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const struct {
    DWORD attributes;
    DWORD tag;
    bool link;
  } cases[] = {
      {reparse, IO_REPARSE_TAG_MOUNT_POINT, true},     // a junction
      {reparse, IO_REPARSE_TAG_SYMLINK, true},         // a directory symbolic link
      {reparse, 0xA000001Du, true},                    // a WSL symbolic link
      {reparse, 0, true},                              // Wine's host link
      {reparse, 1, true},                              // the same, another day
      {reparse, 0x00000123u, true},                    // a third party's tag
      {reparse, IO_REPARSE_TAG_DEDUP, false},          // a deduplicated folder
      {reparse, 0x9000601Au, false},                   // a folder of cloud files
      {FILE_ATTRIBUTE_DIRECTORY, 1, false},            // the tag means nothing without the mark
      {FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLinkToDirectory(c.attributes, c.tag), c.link) << std::hex << c.attributes << " " << c.tag;
  }
}

TEST_F(InTree, CurrentDirectoryIsFullAndEndsInABackslashOnlyAtARoot) {
  MakeDirs(tree / "sub");
  std::string here;
  ASSERT_TRUE(ChangeDir(tree / "sub\\"));
  ASSERT_TRUE(ReadCurrentDir(here));
  EXPECT_EQ(here, tree / "sub");
  ASSERT_TRUE(ChangeDir(".."));
  ASSERT_TRUE(ReadCurrentDir(here));
  EXPECT_EQ(here, tree.root());
  const std::string drive = tree.root().substr(0, 2);
  ASSERT_TRUE(ChangeDir(drive + "\\"));
  ASSERT_TRUE(ReadCurrentDir(here));
  EXPECT_EQ(here, drive + "\\");
  // Failures leave the current directory where it was.
  WriteBytes(tree / "file", "x");
  for (const std::string& bad : {std::string(), tree / "missing", tree / "file"}) {
    EXPECT_FALSE(ChangeDir(bad)) << bad;
    ASSERT_TRUE(ReadCurrentDir(here));
    EXPECT_EQ(here, drive + "\\") << bad;
  }
}

TEST_F(InTree, ListingShowsEveryEntryAndOutlivesAChangeOfDirectory) {
  MakeDirs(tree / "d");
  MakeDirs(tree / ".dotdir");
  for (const char* name : {"plain", "no extension", ".dotfile", "hidden", "system", "readonly"}) {
    WriteBytes(tree / name, name);
  }
  SetFileAttributesA((tree / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA((tree / "system").c_str(), FILE_ATTRIBUTE_SYSTEM);
  SetReadOnly(tree / "readonly");
  ASSERT_TRUE(ChangeDir(tree.root()));
  Listing listing;
  ASSERT_TRUE(OpenListing(listing));
  ListedEntry entry;
  std::set<std::string> names, directories;
  ASSERT_TRUE(NextListed(listing, entry));
  names.insert(entry.name);
  if (entry.isDirectory) directories.insert(entry.name);
  // The rest of the listing is the same directory's, wherever the process goes meanwhile.
  ASSERT_TRUE(ChangeDir(tree / "d"));
  while (NextListed(listing, entry)) {
    names.insert(entry.name);
    if (entry.isDirectory) directories.insert(entry.name);
  }
  CloseListing(listing);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "d", ".dotdir", "plain", "no extension",
                                          ".dotfile", "hidden", "system", "readonly"}));
  EXPECT_EQ(directories, (std::set<std::string>{".", "..", "d", ".dotdir"}));
}

TEST_F(InTree, OpenReadsOnlyRegularFilesAndKeepsThemFromDeletion) {
  MakeDirs(tree / "dir");
  WriteBytes(tree / "readonly", "r");
  SetReadOnly(tree / "readonly");
  InFile f;
  EXPECT_FALSE(OpenFileForReading(tree / "dir", f));
  EXPECT_FALSE(OpenFileForReading(tree / "missing", f));
  EXPECT_FALSE(OpenFileForReading("NUL", f));
  EXPECT_FALSE(OpenFileForReading(tree / "NUL", f));
  EXPECT_EQ(f.handle, -1);
  ASSERT_TRUE(OpenFileForReading(tree / "readonly", f));
  EXPECT_TRUE(f.readOnly);
  EXPECT_TRUE(CloseInFile(f));

  const std::string path = tree / "open";
  WriteBytes(path, "open");
  ASSERT_TRUE(OpenFileForReading(path, f));
  // Others may read and write it, but nobody deletes or renames it while it is open.
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_FALSE(MoveFileA(path.c_str(), (tree / "moved").c_str()));
  EXPECT_TRUE(CloseInFile(f));
  EXPECT_EQ(f.handle, -1);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

// The last look at a walked file before its twin is deleted: while it is held nobody writes to
// it, renames it or deletes it, and it is not held while somebody may write to it.
TEST_F(InTree, TheBarringOpenKeepsWritersAway) {
  const std::string path = tree / "walked";
  WriteBytes(path, "walked");
  auto writer = [&] {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  };
  InFile compared, held;
  ASSERT_TRUE(OpenFileForReading(path, compared));  // the comparison's own open stays compatible
  ASSERT_TRUE(OpenFileBarringWriters(path, held));
  EXPECT_EQ(held.id.size, 6);
  HANDLE w = writer();
  EXPECT_EQ(w, INVALID_HANDLE_VALUE);
  if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
  WriteBytes(tree / "other", "other!");
  EXPECT_FALSE(MoveFileExA((tree / "other").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "readers are welcome";
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  EXPECT_TRUE(CloseInFile(held));

  w = writer();
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(OpenFileBarringWriters(path, held)) << "a writer holds the file";
  EXPECT_EQ(held.handle, -1);
  CloseHandle(w);
  EXPECT_TRUE(CloseInFile(compared));
}

// The ANSI path rules drop a last name's trailing dots and blanks: "x." would open "x". Such
// names are refused rather than read as another file.
TEST_F(InTree, NamesTheAnsiRulesReadAsAnotherAreNotOpened) {
  WriteBytes(tree / "x", "the plain file");
  InFile f;
  for (const char* name : {"x.", "x ", "x. .", "x.."}) {
    EXPECT_FALSE(OpenFileForReading(tree / name, f)) << name;
    EXPECT_FALSE(OpenFileBarringWriters(tree / name, f)) << name;
    EXPECT_EQ(f.handle, -1);
  }
  for (const char* name : {"x", ".x", " x", "x.y"}) {
    if (!Exists(tree / name)) WriteBytes(tree / name, "ordinary");
    ASSERT_TRUE(OpenFileForReading(tree / name, f)) << name;
    EXPECT_TRUE(CloseInFile(f));
  }
}

// Bytes added at the end of path by another writer, which shares the file as the program does.
void AppendBytes(const std::string& path, const std::string& text) {
  HANDLE writer = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  CloseHandle(writer);
}

TEST_F(InTree, ReadsSizesAndEndsFollowTheFile) {
  const std::string path = tree / "f";
  const std::string bytes = Bytes(BlockSize + 5, 1);
  WriteBytes(path, bytes);
  InFile f;
  ASSERT_TRUE(OpenFileForReading(path, f));
  int64_t size = 0;
  ASSERT_TRUE(QueryFileSize(f, size));
  EXPECT_EQ(size, static_cast<int64_t>(bytes.size()));
  std::string read(BlockSize, '\0');
  size_t got = 0;
  bool atEnd = true;
  ASSERT_TRUE(TestFileEnd(f, atEnd));
  EXPECT_FALSE(atEnd);
  ASSERT_TRUE(ReadFileBytes(f, read.data(), BlockSize, got));
  EXPECT_EQ(got, BlockSize);
  EXPECT_EQ(read, bytes.substr(0, BlockSize));
  ASSERT_TRUE(ReadFileBytes(f, read.data(), BlockSize, got));
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(read.substr(0, 5), bytes.substr(BlockSize));
  // The short read found the end; bytes added by another writer after it show in the file's
  // identity, which every delete compares, not in the end test.
  ASSERT_TRUE(TestFileEnd(f, atEnd));
  EXPECT_TRUE(atEnd);
  const FileId id = f.id;
  AppendBytes(path, "xyz");
  ASSERT_TRUE(TestFileEnd(f, atEnd));
  EXPECT_TRUE(atEnd);
  EXPECT_TRUE(CloseInFile(f));
  EXPECT_FALSE(Delete(path, id));

  // A read that fills its buffer right at the size leaves the end to the end test, which asks the
  // system: bytes added meanwhile move the end. The read-only mark is the one the open saw.
  WriteBytes(path, bytes.substr(0, BlockSize));
  ASSERT_TRUE(OpenFileForReading(path, f));
  ASSERT_TRUE(ReadFileBytes(f, read.data(), BlockSize, got));
  EXPECT_EQ(got, BlockSize);
  ASSERT_TRUE(TestFileEnd(f, atEnd));
  EXPECT_TRUE(atEnd);
  AppendBytes(path, "xyz");
  ASSERT_TRUE(TestFileEnd(f, atEnd));
  EXPECT_FALSE(atEnd);
  ASSERT_TRUE(ReadFileBytes(f, read.data(), BlockSize, got));
  EXPECT_EQ(read.substr(0, got), "xyz");
  EXPECT_FALSE(f.readOnly);
  SetReadOnly(path);
  ASSERT_TRUE(TestFileEnd(f, atEnd));
  EXPECT_TRUE(atEnd);
  EXPECT_FALSE(f.readOnly);
  const FileId grown = f.id;
  EXPECT_TRUE(CloseInFile(f));
  EXPECT_FALSE(Delete(path, grown));
}

TEST_F(InTree, TextFilesTakeBytesAsTheyAreAndLetOthersOnlyRead) {
  ASSERT_TRUE(ChangeDir(tree.root()));
  WriteBytes(tree / "log.txt", "an earlier run's log, longer than the new one");
  OutFile log;
  ASSERT_TRUE(CreateTextFile("log.txt", log));
  const std::string first = "a\r\nb\n\x1A\xE1\r\n";
  ASSERT_TRUE(WriteToFile(log, first.data(), first.size()));
  EXPECT_EQ(log.length, static_cast<int64_t>(first.size()));
  EXPECT_EQ(ReadBytes(tree / "log.txt"), first);  // readable while open, written through
  HANDLE writer = CreateFileA((tree / "log.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // A line taken back: the next write goes where it began.
  const std::string ahead = "taken back\r\n";
  ASSERT_TRUE(WriteToFile(log, ahead.data(), ahead.size()));
  ASSERT_TRUE(TruncateOutFile(log, static_cast<int64_t>(first.size())));
  ASSERT_TRUE(WriteToFile(log, "z\r\n", 3));
  EXPECT_TRUE(CloseOutFile(log));
  EXPECT_EQ(log.handle, -1);
  EXPECT_EQ(ReadBytes(tree / "log.txt"), first + "z\r\n");
}

TEST_F(InTree, ConsoleBytesReachARedirectedOutputUnchanged) {
  const std::string path = tree / "console.txt";
  SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &plain, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  const std::string text = "line\r\n1 \x80\xE1\n";
  const bool written = WriteToConsole(text.data(), text.size()) && WriteToConsole("end\r\n", 5) && FlushConsole();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(file);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadBytes(path), text + "end\r\n");
}

}  // namespace
