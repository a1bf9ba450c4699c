#include "platform/clock.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The regional settings as read by LoadRegionalSettings. Function-local so that a caller running
// during static initialisation still finds the defaults of a run that loaded nothing.
struct RegionalSettings {
  std::string shortDate;         // picture of the short date, e.g. "dd-MM-yyyy"
  std::string timeSeparator = ":";
  bool hourLeadingZero = false;
  bool twelveHour = false;
  std::string morning = "AM";
  std::string afternoon = "PM";
  bool markerFirst = false;
  std::string decimalSeparator = ".";
};

RegionalSettings& Settings() {
  static RegionalSettings settings;
  return settings;
}

// One value of the user's regional settings; fallback when the system has none to give.
std::string LocaleText(LCTYPE type, const std::string& fallback) {
  const int size = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, nullptr, 0);
  if (size <= 0) return fallback;
  std::vector<char> buffer(static_cast<size_t>(size));
  const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer.data(), size);
  if (n <= 0) return fallback;
  return std::string(buffer.data(), static_cast<size_t>(n - 1));
}

SYSTEMTIME ToSystemTime(const LocalTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  // A picture with a weekday name needs the weekday of the date itself.
  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                            day{static_cast<unsigned>(t.day)}};
  if (date.ok()) st.wDayOfWeek = static_cast<WORD>(weekday{sys_days{date}}.c_encoding());
  return st;
}

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

void LoadRegionalSettings() {
  RegionalSettings read;
  read.shortDate = LocaleText(LOCALE_SSHORTDATE, std::string());
  read.timeSeparator = LocaleText(LOCALE_STIME, ":");
  read.hourLeadingZero = LocaleText(LOCALE_ITLZERO, "0") == "1";
  read.twelveHour = LocaleText(LOCALE_ITIME, "1") == "0";
  read.morning = LocaleText(LOCALE_S1159, std::string());
  read.afternoon = LocaleText(LOCALE_S2359, std::string());
  read.markerFirst = LocaleText(LOCALE_ITIMEMARKPOSN, "0") == "1";
  read.decimalSeparator = LocaleText(LOCALE_SDECIMAL, ".");
  // Numbers with the whole and fraction glued together would be misread. (Assigned as one
  // character: assigning the C string trips a false -Wrestrict in GCC 12.)
  if (read.decimalSeparator.empty()) read.decimalSeparator.assign(1, '.');
  Settings() = std::move(read);
}

LocalTime Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime now;
  now.year = st.wYear;
  now.month = st.wMonth;
  now.day = st.wDay;
  now.hour = st.wHour;
  now.minute = st.wMinute;
  now.second = st.wSecond;
  return now;
}

std::string ShortDateText(const LocalTime& t) {
  const SYSTEMTIME st = ToSystemTime(t);
  // The picture read at start-up, so that a change of the settings during the run does not give
  // the start and end times two different forms; the system's own when none could be read.
  const std::string& picture = Settings().shortDate;
  const DWORD flags = picture.empty() ? DATE_SHORTDATE : 0;
  const char* format = picture.empty() ? nullptr : picture.c_str();
  const int size = GetDateFormatA(LOCALE_USER_DEFAULT, flags, &st, format, nullptr, 0);
  if (size <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(size));
  const int n = GetDateFormatA(LOCALE_USER_DEFAULT, flags, &st, format, buffer.data(), size);
  if (n <= 0) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(n - 1));
}

std::string TimeText(const LocalTime& t) {
  const RegionalSettings& s = Settings();
  int hour = t.hour;
  if (s.twelveHour) {
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  std::string time = s.hourLeadingZero ? TwoDigits(hour) : std::to_string(hour);
  time += s.timeSeparator + TwoDigits(t.minute) + s.timeSeparator + TwoDigits(t.second);
  if (!s.twelveHour) return time;
  const std::string& marker = t.hour < 12 ? s.morning : s.afternoon;
  return s.markerFirst ? marker + " " + time : time + " " + marker;
}

const std::string& DecimalSeparator() { return Settings().decimalSeparator; }
