// The field forms, literals and regional settings under the POSIX locales that the Linux program
// takes its settings from (pt_PT.UTF-8 and en_US.UTF-8 must be installed; scripts/test.sh makes
// them). The Windows build reads the settings of the Windows user instead: see
// wine/regional_win32_test.cpp.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/field_forms.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "regional_fixture.h"

namespace {

TEST_F(RegionalTest, GeneralFormUsesTheRegionalDecimalSeparator) {
  ASSERT_TRUE(UseLocale("pt_PT.UTF-8"));
  // Loading the settings must read the locale the process chose, not pick one of its own.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "pt_PT.UTF-8");
  EXPECT_EQ(DecimalSeparator(), ",");
  const std::vector<DoubleCase> cases = {
      {0.5, "0,5"},
      {123.25, "123,25"},
      {456789, "456789"},
      {0.00012, "0,00012"},
      {15e14, "1,5E15"},
      {1000000000000005, "1,00000000000001E15"},
      {0.00005, "5E-5"},
      {-1.5e-7, "-1,5E-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GeneralForm(c.value), c.expected) << "value " << c.value;
  }

  ASSERT_TRUE(UseLocale("C"));
  EXPECT_EQ(DecimalSeparator(), ".");
  EXPECT_EQ(GeneralForm(0.5), "0.5");
}

TEST_F(RegionalTest, RealFormIsAlways23CharactersWithAFullStop) {
  // A comma locale shows that the full stop does not follow the regional settings.
  ASSERT_TRUE(UseLocale("pt_PT.UTF-8"));
  const std::vector<DoubleCase> cases = {
      {1, " 1.00000000000000E+0000"},
      {100, " 1.00000000000000E+0002"},
      {30720, " 3.07200000000000E+0004"},
      {123456789, " 1.23456789000000E+0008"},
      {0, " 0.00000000000000E+0000"},
      {-0.0, " 0.00000000000000E+0000"},
      {-2.5, "-2.50000000000000E+0000"},
      {0.00123, " 1.23000000000000E-0003"},
      {-0.00123, "-1.23000000000000E-0003"},
      {999999999999999.9, " 1.00000000000000E+0015"},
      {1000000000000005, " 1.00000000000001E+0015"},
      {1.0 / 3, " 3.33333333333333E-0001"},
      {1.7976931348623157e308, " 1.79769313486232E+0308"},
      {5e-324, " 4.94065645841247E-0324"},
  };
  for (const auto& c : cases) {
    const std::string form = RealForm(c.value);
    EXPECT_EQ(form, c.expected) << "value " << c.value;
    EXPECT_EQ(form.size(), 23u) << "value " << c.value;
  }
}

struct DateTimeCase {
  const char* locale;
  LocalTime time;
  std::string expected;
};

TEST_F(RegionalTest, DateTimeTextFollowsTheRegionalFormatsAndDropsMidnight) {
  const std::vector<DateTimeCase> cases = {
      {"pt_PT.UTF-8", {2023, 12, 14, 13, 37, 5}, "14/12/2023 13:37:05"},
      {"pt_PT.UTF-8", {2023, 12, 14, 9, 5, 7}, "14/12/2023 09:05:07"},
      {"pt_PT.UTF-8", {2023, 12, 14, 0, 0, 0}, "14/12/2023"},
      {"pt_PT.UTF-8", {2023, 12, 14, 0, 0, 1}, "14/12/2023 00:00:01"},
      {"pt_PT.UTF-8", {2024, 2, 29, 23, 59, 59}, "29/02/2024 23:59:59"},
      {"en_US.UTF-8", {2023, 12, 14, 13, 37, 5}, "12/14/2023 01:37:05 PM"},
      {"en_US.UTF-8", {2023, 12, 14, 9, 5, 7}, "12/14/2023 09:05:07 AM"},
      {"en_US.UTF-8", {2023, 12, 14, 0, 0, 0}, "12/14/2023"},
      {"en_US.UTF-8", {2023, 12, 14, 0, 30, 0}, "12/14/2023 12:30:00 AM"},
      {"en_US.UTF-8", {2023, 12, 14, 12, 0, 0}, "12/14/2023 12:00:00 PM"},
      {"C", {2000, 1, 2, 3, 4, 5}, "01/02/00 03:04:05"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(UseLocale(c.locale));
    EXPECT_EQ(DateTimeText(c.time), c.expected) << "locale " << c.locale;
  }
}

struct LitCase {
  std::string cp1252;
  std::string utf8;
};

TEST_F(RegionalTest, LitTurnsWindows1252IntoUtf8UnderAUtf8Locale) {
  const std::vector<LitCase> cases = {
      {"Directorio inv\xE1lido", "Directorio inv\xC3\xA1lido"},
      {"1\xBA", "1\xC2\xBA"},
      {"1\xAA", "1\xC2\xAA"},
      {"\x80", "\xE2\x82\xAC"},                 // euro sign
      {"\x8C\x9C", "\xC5\x92\xC5\x93"},         // OE and oe ligatures
      {"\x99", "\xE2\x84\xA2"},                 // trade mark sign
      {"\x9F", "\xC5\xB8"},                     // Y with diaeresis
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
      {"plain ASCII ~\x7F", "plain ASCII ~\x7F"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const char* locale : {"C.UTF-8", "pt_PT.UTF-8"}) {
    ASSERT_TRUE(UseLocale(locale));
    for (const auto& c : cases) {
      EXPECT_EQ(Lit(c.cp1252), c.utf8) << "locale " << locale;
    }
  }
}

TEST_F(RegionalTest, LitLeavesBytesAloneUnderASingleByteLocale) {
  ASSERT_TRUE(UseLocale("C.UTF-8"));
  ASSERT_EQ(Lit("\xE1"), "\xC3\xA1");
  // Going back to a non-UTF-8 locale must undo the conversion, not keep the last decision.
  ASSERT_TRUE(UseLocale("C"));
  for (const char* text : {"Directorio inv\xE1lido", "1\xBA", "1\xAA", "\x80", "\x81\xFF"}) {
    EXPECT_EQ(Lit(text), text);
  }
}

TEST(FirstUseTest, SettingsApplyOnlyOnceLoaded) {
  // A fresh process is needed to see the state before any loading; the threadsafe style runs the
  // statement in a newly started copy of this binary instead of a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The locale is switched but not loaded: nothing may change until the program loads it.
        if (std::setlocale(LC_ALL, "pt_PT.UTF-8") == nullptr) std::exit(2);
        const bool separator_ok = DecimalSeparator() == ".";
        const bool lit_ok = Lit("inv\xE1lido") == "inv\xE1lido";
        std::exit(separator_ok && lit_ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "exit code 2 means pt_PT.UTF-8 is not installed; 1 means a setting took effect before "
         "it was loaded";
}

}  // namespace
