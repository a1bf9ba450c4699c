// Aside names: what a run writes, and what a later run reads back as its own kind of name and no
// other.
#include "first_tree/aside_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const AsideMaker Maker{4242, 0x1f3a};

TEST(AsideName, CarriesTheMakerTheCheckAndTheName) {
  const std::string aside = AsideName("report.txt", 255, Maker, 0);
  ASSERT_EQ(aside.rfind(".tolvarin-4242-1f3a-", 0), 0u) << aside;
  // Eight hex digits of check, a hyphen, the name.
  ASSERT_EQ(aside.size(), std::string(".tolvarin-4242-1f3a-").size() + 9 + 10) << aside;
  EXPECT_EQ(aside.substr(aside.size() - 11), "-report.txt");
  AsideParts parts;
  ASSERT_TRUE(ParseAsideName(aside, parts));
  EXPECT_TRUE(parts.maker == Maker);
  EXPECT_EQ(parts.rest, "report.txt");
  EXPECT_TRUE(AsideNameIsOf(parts, "report.txt"));
  EXPECT_FALSE(AsideNameIsOf(parts, "report.txt2"));
  EXPECT_FALSE(AsideNameIsOf(parts, "other.txt"));
}

TEST(AsideName, EachAttemptGivesAnotherNameThatIsStillTheEntrys) {
  std::set<std::string> seen;
  for (int attempt = 0; attempt < AsideAttempts; ++attempt) {
    const std::string aside = AsideName("a", 255, Maker, attempt);
    EXPECT_TRUE(seen.insert(aside).second) << aside;
    AsideParts parts;
    ASSERT_TRUE(ParseAsideName(aside, parts));
    EXPECT_TRUE(AsideNameIsOf(parts, "a")) << attempt;
  }
}

TEST(AsideName, ShortFormAndNoRoom) {
  const std::string longForm = AsideName("a.txt", 255, Maker, 0);
  const size_t longPrefix = longForm.size() - 5;
  EXPECT_EQ(AsideName("a.txt", longPrefix + 5, Maker, 0), longForm);
  const std::string shortForm = AsideName("a.txt", longPrefix, Maker, 0);
  EXPECT_EQ(shortForm.rfind(".tv-4242-1f3a-", 0), 0u) << shortForm;
  AsideParts parts;
  ASSERT_TRUE(ParseAsideName(shortForm, parts));
  EXPECT_TRUE(AsideNameIsOf(parts, "a.txt"));
  EXPECT_EQ(AsideName("a.txt", shortForm.size() - 5, Maker, 0), "");
}

// A cut aside name holds only the start of its name; the check tells which name that was, so two
// names that begin alike are never taken for each other, and a cut never ends inside a character.
TEST(AsideName, CutNamesAreToldByTheirCheck) {
  const std::string first = "photos-2024-summer-" + std::string(200, 'x') + "-a.jpg";
  const std::string second = "photos-2024-summer-" + std::string(200, 'x') + "-b.jpg";
  const std::string aside = AsideName(first, 100, Maker, 0);
  ASSERT_EQ(aside.size(), 100u);
  AsideParts parts;
  ASSERT_TRUE(ParseAsideName(aside, parts));
  EXPECT_TRUE(AsideNameIsOf(parts, first));
  EXPECT_FALSE(AsideNameIsOf(parts, second));

  const std::string accents = std::string(60, 'a') + "\xC3\xA7\xC3\xA3o";  // "çã" in UTF-8
  const std::string prefix = AsideName("x", 255, Maker, 0);
  const std::string cut = AsideName(accents, prefix.size() - 1 + 61, Maker, 0);
  ASSERT_TRUE(ParseAsideName(cut, parts));
  EXPECT_EQ(parts.rest, std::string(60, 'a'));
  EXPECT_TRUE(AsideNameIsOf(parts, accents));
}

// Names a user may give files: of the form, or nearly, but none an aside name of the entry they
// would be brought back to.
TEST(AsideName, NamesNoRunWritesAreNotOfTheForm) {
  const std::string real = AsideName("g", 255, Maker, 0);
  const std::string check = real.substr(std::string(".tolvarin-4242-1f3a-").size(), 8);
  for (const std::string& name : {
           std::string(".tolvarin-4000001-data.bin"),         // the earlier form
           std::string(".tolvarin-4242-1f3a-") + "g",          // no check
           ".tolvarin-4242-1F3A-" + check + "-g",              // capitals
           ".tolvarin-04242-1f3a-" + check + "-g",             // a leading zero
           ".tolvarin-4242-01f3a-" + check + "-g",
           ".tolvarin-4242-1f3a-" + check.substr(1) + "-g",    // seven digits
           ".tolvarin-4242-1f3a-" + check + "-",               // no name
           ".tolvarin-99999999999-1f3a-" + check + "-g",       // eleven digits
           ".tolvarin-4242-11112222333344445-" + check + "-g", // 65 bits
           ".tolvarin--1f3a-" + check + "-g",
           ".tolvarin-+4242-1f3a-" + check + "-g",
           ".tvx-4242-1f3a-" + check + "-g",
       }) {
    AsideParts parts;
    EXPECT_FALSE(ParseAsideName(name, parts)) << name;
  }
  AsideParts parts;
  ASSERT_TRUE(ParseAsideName(".tolvarin-4242-1f3a-0badc0de-g", parts));
  EXPECT_FALSE(AsideNameIsOf(parts, "g"));
}

}  // namespace
