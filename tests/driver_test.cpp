// The run driver's rules for the program's title and for answers naming a drive.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "run/driver.h"

namespace {

TEST(ProgramTitle, FirstLetterKeptLaterLettersLoweredCutAtTheFirstFullStop) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tolvarin.exe", "Tolvarin"}, {"tolvarin", "tolvarin"}, {"TOLVARIN.EXE", "Tolvarin"},
      {"tOLV.a.b", "tolv"},         {".hidden", ""},          {"X", "X"}};
  for (const auto& [name, title] : cases) EXPECT_EQ(ProgramTitle(name), title) << name;
}

TEST(ProgramTitle, LaterLettersOutsideAsciiAreLoweredInTheUsersCharacterSet) {
  const std::string saved = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // "TÓLVARIN.EXE": the O with an acute accent lowered too; a first letter outside ASCII kept.
  EXPECT_EQ(ProgramTitle("T\xC3\x93LVARIN.EXE"), "T\xC3\xB3lvarin");
  EXPECT_EQ(ProgramTitle("\xC3\x89TOILE.EXE"), "\xC3\x89toile");
  setlocale(LC_ALL, saved.c_str());
}

TEST(DriveRule, OnlyATrailingColonGetsARoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"D:", "D:/"}, {"D:/", "D:/"}, {"/data", "/data"}, {"", ""}, {"a:b", "a:b"}, {":", ":/"}};
  for (const auto& [answer, entry] : cases) EXPECT_EQ(ApplyDriveRule(answer), entry) << answer;
}

}  // namespace
