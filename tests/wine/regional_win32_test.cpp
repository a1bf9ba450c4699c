// The date-time text and the decimal separator under the Windows user's regional settings. Each
// case sets the user's settings (SetLocaleInfoA, as the Regional Settings panel does), has the
// program read them, and puts the user's own back afterwards. The settings belong to the whole
// user, so CTest runs these tests alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/field_forms.h"
#include "platform/clock.h"

namespace {

// The settings a case sets; the time format sets the separator, the hour's leading zero, the
// 12/24-hour clock and the marker's place along with it.
struct Settings {
  std::string shortDate;
  std::string timeFormat;
  std::string morning = "AM";
  std::string afternoon = "PM";
  std::string decimal = ".";
};

std::string Get(LCTYPE type) {
  char buffer[256] = {};
  const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

bool Set(LCTYPE type, const std::string& value) {
  return SetLocaleInfoA(LOCALE_USER_DEFAULT, type, value.c_str()) != 0;
}

class RegionalWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (LCTYPE type : kKept) saved_.push_back(Get(type));
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) Set(kKept[i], saved_[i]);
    LoadRegionalSettings();
  }

  static ::testing::AssertionResult Use(const Settings& s) {
    if (!Set(LOCALE_SSHORTDATE, s.shortDate) || !Set(LOCALE_STIMEFORMAT, s.timeFormat) ||
        !Set(LOCALE_S1159, s.morning) || !Set(LOCALE_S2359, s.afternoon) ||
        !Set(LOCALE_SDECIMAL, s.decimal)) {
      return ::testing::AssertionFailure() << "SetLocaleInfoA failed (" << GetLastError() << ")";
    }
    LoadRegionalSettings();
    return ::testing::AssertionSuccess();
  }

 private:
  static constexpr LCTYPE kKept[] = {LOCALE_SSHORTDATE, LOCALE_STIMEFORMAT, LOCALE_S1159,
                                     LOCALE_S2359, LOCALE_SDECIMAL};
  std::vector<std::string> saved_;
};

struct DateTimeCase {
  Settings settings;
  LocalTime time;
  std::string expected;
};

TEST_F(RegionalWin32Test, DateTimeTextFollowsTheUsersSettings) {
  const Settings day{"dd-MM-yyyy", "H:mm:ss"};
  const Settings us{"M/d/yyyy", "h:mm:ss tt"};
  const std::vector<DateTimeCase> cases = {
      // The examples of the program's description: no leading zero on a 24-hour clock.
      {day, {2023, 12, 14, 13, 37, 5}, "14-12-2023 13:37:05"},
      {day, {2023, 12, 14, 9, 5, 7}, "14-12-2023 9:05:07"},
      {day, {2023, 12, 14, 0, 0, 0}, "14-12-2023"},
      {day, {2023, 12, 14, 0, 0, 1}, "14-12-2023 0:00:01"},
      {{"dd/MM/yyyy", "HH:mm:ss"}, {2024, 2, 29, 9, 5, 7}, "29/02/2024 09:05:07"},
      {{"yyyy.MM.dd", "H.mm.ss"}, {2023, 1, 2, 13, 37, 5}, "2023.01.02 13.37.05"},
      // A 12-hour clock: 12, 1, ..., 11, and the markers where the settings put them.
      {us, {2023, 12, 14, 13, 37, 5}, "12/14/2023 1:37:05 PM"},
      {us, {2023, 12, 14, 0, 30, 0}, "12/14/2023 12:30:00 AM"},
      {us, {2023, 12, 14, 12, 0, 0}, "12/14/2023 12:00:00 PM"},
      {us, {2023, 12, 14, 11, 59, 59}, "12/14/2023 11:59:59 AM"},
      {us, {2023, 12, 14, 0, 0, 0}, "12/14/2023"},
      {{"M/d/yyyy", "hh:mm:ss tt"}, {2023, 12, 14, 9, 5, 7}, "12/14/2023 09:05:07 AM"},
      {{"yyyy-MM-dd", "tt h:mm:ss", "da manh\xE3", "da tarde"}, {2023, 12, 14, 13, 37, 5},
       "2023-12-14 da tarde 1:37:05"},
      {{"dddd d MMMM yyyy", "H:mm:ss"}, {2023, 12, 14, 13, 37, 5}, "Thursday 14 December 2023 13:37:05"},
  };
  for (const DateTimeCase& c : cases) {
    ASSERT_TRUE(Use(c.settings));
    EXPECT_EQ(DateTimeText(c.time), c.expected) << c.settings.shortDate << " " << c.settings.timeFormat;
  }
}

TEST_F(RegionalWin32Test, SettingsAreTheOnesReadAtStartUp) {
  ASSERT_TRUE(Use({"dd-MM-yyyy", "H:mm:ss"}));
  // Changed after they were read: the run keeps the forms it started with.
  ASSERT_TRUE(Set(LOCALE_SSHORTDATE, "yyyy/MM/dd"));
  ASSERT_TRUE(Set(LOCALE_STIMEFORMAT, "h.mm.ss tt"));
  ASSERT_TRUE(Set(LOCALE_SDECIMAL, ","));
  EXPECT_EQ(DateTimeText({2023, 12, 14, 13, 37, 5}), "14-12-2023 13:37:05");
  EXPECT_EQ(DecimalSeparator(), ".");
}

TEST_F(RegionalWin32Test, TheDecimalSeparatorIsTheUsers) {
  ASSERT_TRUE(Use({"dd-MM-yyyy", "H:mm:ss", "AM", "PM", ","}));
  EXPECT_EQ(DecimalSeparator(), ",");
  EXPECT_EQ(GeneralForm(15e14), "1,5E15");
  EXPECT_EQ(GeneralForm(0.5), "0,5");
  EXPECT_EQ(GeneralForm(456789), "456789");
  // The real form keeps its full stop whatever the settings.
  EXPECT_EQ(RealForm(30720), " 3.07200000000000E+0004");
}

}  // namespace
