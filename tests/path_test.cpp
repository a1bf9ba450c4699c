// Path texts of the host system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/path.h"

namespace {

TEST(PlainRelativePath, OnlyNamesBelowTheRoot) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},          {"a", true},      {"a/b", true},    {"a b/c.d", true}, {"..", false},
      {"a/../b", false},   {".", false},     {"a//b", false},  {"/a", false},     {"a/", false},
      {"a/./b", false},    {"..a/b..", true}};
  for (const auto& [path, plain] : cases) EXPECT_EQ(IsPlainRelativePath(path), plain) << path;
}

TEST(JoinPath, OneSeparatorBetweenDirectoryAndName) {
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("/new", "a"), "/new/a");
}

}  // namespace

namespace {

// Aside names are cut to the room a file system gives a name, where a character ends: NTFS, exFAT
// and SMB refuse a name that ends inside a UTF-8 character.
TEST(CutAtCharacter, NeverInsideAUtf8Character) {
  const std::string day = "\xE6\x97\xA5";  // three bytes
  struct Case {
    std::string name;
    size_t most;
    size_t cut;
  };
  const std::vector<Case> cases = {
      {"plain", 3, 3},         {"plain", 10, 5},          {day + day, 5, 3},      {day + day, 6, 6},
      {day + day, 4, 3},       {"a" + day, 3, 1},         {"a" + day, 4, 4},      {day, 2, 0},
      {"\xC3\xA9x", 1, 0},     {"\xC3\xA9x", 2, 2},       {"", 3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CutAtCharacter(c.name, c.most), c.cut) << c.name << " " << c.most;
}

}  // namespace

namespace {

// Only a name of the 8.3 form may be another entry's short name, and is looked for in its
// directory before it is used; letter case aside where the file system ignores it.
TEST(ShortNames, TheFormAndTheComparison) {
  const std::vector<std::pair<std::string, bool>> forms = {
      {"LONGFI~1.TXT", true}, {"f0001", true},        {"README", true},     {"a.b", true},
      {"longfilename.txt", false}, {"ABCDEFGHI", false}, {"a.bcde", false},  {"a.b.c", false},
      {"a b.txt", false},     {".hidden", false},      {"", false},
  };
  for (const auto& [name, fits] : forms) EXPECT_EQ(FitsShortNameForm(name), fits) << name;
  EXPECT_TRUE(SameIgnoringAsciiCase("README.TXT", "readme.txt"));
  EXPECT_FALSE(SameIgnoringAsciiCase("README.TXT", "readme.tx"));
  EXPECT_FALSE(SameIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));  // only ASCII letters fold
}

}  // namespace
