// Path texts of the host system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
