// The field forms on every build, Windows included: padding, integers, the number forms with a
// full stop for decimals, and the clock. The tests that switch POSIX locales are in
// field_forms_locale_test.cpp.
#include "common/field_forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "regional_fixture.h"

namespace {

struct TextCase {
  std::string text;
  // Signed, so that the cases can hand Pad a width below zero.
  int width;
  std::string expected;
};

// Blanks make up just the difference between width and length: "12" at width 11 gets nine in
// front. A width at or below the length, zero and negatives included, has to give the text back
// whole.
TEST(PadTest, RightAlignsWithoutEverCutting) {
  const std::vector<TextCase> cases = {
      {"abc", 5, "  abc"},
      {"abc", 3, "abc"},
      {"abcdef", 3, "abcdef"},
      {"", 4, "    "},
      {"", 0, ""},
      {"x", 0, "x"},
      {"x", -3, "x"},
      {"12", 11, "         12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pad(c.text, c.width), c.expected) << "text \"" << c.text << "\" width " << c.width;
  }
}

// The lowest int64_t is the case to keep: its magnitude is one more than the type can hold, so a
// form that negates first and prints afterwards would overflow.
TEST(IntegerFormTest, PlainDecimalOverTheWholeRange) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {1000, "1000"},
      {-100, "-100"},
      {1234567890123, "1234567890123"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(IntegerForm(value), expected);
}

// The plain form runs from 0.0001 up to but not including 1E15, judged on the rounded value.
// 999999999999999.9 grows to sixteen digits on rounding and so takes an exponent, while
// 9.999999999999999e-5 rounds up to 0.0001 and takes none. 100000000000000.5 is an exact half,
// which rounding to even would send down to 100000000000000.
TEST_F(RegionalTest, GeneralFormRoundsHalfUpTo15DigitsBeforeChoosingTheForm) {
  ASSERT_TRUE(UseLocale("C"));
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<DoubleCase> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {456789, "456789"},
      {123000, "123000"},
      {100000000000000, "100000000000000"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},
      {15e14, "1.5E15"},
      {-1e15, "-1E15"},
      {999999999999999.9, "1E15"},
      {1000000000000005, "1.00000000000001E15"},
      {100000000000000.5, "100000000000001"},
      {12345678901234568.0, "1.23456789012346E16"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {2.675, "2.675"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789.123456789, "123456789.123457"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {-0.0001, "-0.0001"},
      {9.999999999999999e-5, "0.0001"},
      {9.999999999999995e-5, "0.0001"},
      {9.99999999999999e-5, "9.99999999999999E-5"},
      {0.00005, "5E-5"},
      {-0.00005, "-5E-5"},
      {1.5e-7, "1.5E-7"},
      {1e100, "1E100"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {inf, "INF"},
      {-inf, "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GeneralForm(c.value), c.expected) << "value " << c.value;
  }
}

// Rounding comes before the test for zero, which is why 0.49 and -0.49 give nothing rather than
// "0" or "-0". Just below 1E18 the digits are the double's exact value: doubles there are 128
// apart, so 9.99999999999999e17 is stored and shown as 999999999999998976.
TEST_F(RegionalTest, HashFormRoundsHalvesAwayFromZeroAndLeavesZeroEmpty) {
  ASSERT_TRUE(UseLocale("C"));
  const std::vector<DoubleCase> cases = {
      {0.0, ""},
      {0.49, ""},
      {-0.49, ""},
      {0.5, "1"},
      {-0.5, "-1"},
      {1, "1"},
      {2.5, "3"},
      {-2.5, "-3"},
      {30720, "30720"},
      {456789, "456789"},
      {-456789, "-456789"},
      {123456789012.5, "123456789013"},
      {9.99999999999999e17, "999999999999998976"},
      {999999999999999872.0, "999999999999999872"},
      {1e18, "1E18"},
      {-1e18, "-1E18"},
      {1.5e18, "1.5E18"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashForm(c.value), c.expected) << "value " << c.value;
  }
  // Zero still takes up its column: the empty text is padded to eleven blanks.
  EXPECT_EQ(Pad(HashForm(0), 11), std::string(11, ' '));
}

TEST(ClockTest, NowMatchesTheLocalCalendarOfTheSystemClock) {
  // The reading is taken between two reads of the system clock and only compared when both fall
  // in the same second, so a second boundary in between cannot make the comparison wrong.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const LocalTime now = Now();
    const std::time_t after = std::time(nullptr);
    if (before != after) continue;
    // Copied at once, because localtime hands back storage that a later call may overwrite.
    const std::tm expected = *std::localtime(&before);
    // tm counts years from 1900 and months from 0, while LocalTime holds the calendar's own
    // numbers.
    EXPECT_EQ(now.year, expected.tm_year + 1900);
    EXPECT_EQ(now.month, expected.tm_mon + 1);
    EXPECT_EQ(now.day, expected.tm_mday);
    EXPECT_EQ(now.hour, expected.tm_hour);
    EXPECT_EQ(now.minute, expected.tm_min);
    EXPECT_EQ(now.second, expected.tm_sec);
    return;
  }
  // Reached only when a hundred tries in a row crossed a second; without it the test would pass
  // having compared nothing.
  FAIL() << "the system clock never held still for a comparison";
}

}  // namespace
