#include "platform/clock.h"

#include <chrono>
#include <locale.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

// Function-local so that a caller running during static initialisation still sees ".".
std::string& CachedSeparator() {
  static std::string separator = ".";
  return separator;
}

// strftime only needs the calendar fields, but weekday and day-of-year names can appear in a
// regional format, so those are derived from the date. The calendar arithmetic is done without
// mktime: mktime would move a time that falls in a daylight-saving gap, and the text must show the
// fields exactly as given.
struct tm ToTm(const LocalTime& t) {
  struct tm fields {};
  fields.tm_year = t.year - 1900;
  fields.tm_mon = t.month - 1;
  fields.tm_mday = t.day;
  fields.tm_hour = t.hour;
  fields.tm_min = t.minute;
  fields.tm_sec = t.second;
  fields.tm_isdst = -1;

  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                            day{static_cast<unsigned>(t.day)}};
  if (date.ok()) {
    const sys_days when{date};
    fields.tm_wday = static_cast<int>(weekday{when}.c_encoding());
    fields.tm_yday = static_cast<int>((when - sys_days{date.year() / January / 1}).count());
  }
  return fields;
}

std::string Format(const char* format, const LocalTime& t) {
  const struct tm fields = ToTm(t);
  // strftime reports 0 both for "did not fit" and for an empty result; growing a few times tells
  // the two apart without assuming a maximum length for any locale's format.
  for (std::size_t size = 64; size <= 4096; size *= 4) {
    std::vector<char> buffer(size);
    const std::size_t length = strftime(buffer.data(), buffer.size(), format, &fields);
    if (length > 0) return std::string(buffer.data(), length);
  }
  return std::string();
}

}  // namespace

void LoadRegionalSettings() {
  const struct lconv* conventions = localeconv();
  // A locale without a decimal point of its own would otherwise glue whole and fraction together.
  const char* point = ".";
  if (conventions != nullptr && conventions->decimal_point != nullptr &&
      conventions->decimal_point[0] != '\0') {
    point = conventions->decimal_point;
  }
  // Built first and moved in: assigning the C string in place trips a false -Wrestrict in GCC 12
  // at -O3.
  CachedSeparator() = std::string(point);
}

LocalTime Now() {
  const time_t seconds = time(nullptr);
  struct tm fields {};
  localtime_r(&seconds, &fields);
  LocalTime now;
  now.year = fields.tm_year + 1900;
  now.month = fields.tm_mon + 1;
  now.day = fields.tm_mday;
  now.hour = fields.tm_hour;
  now.minute = fields.tm_min;
  now.second = fields.tm_sec;
  return now;
}

std::string ShortDateText(const LocalTime& t) { return Format("%x", t); }

std::string TimeText(const LocalTime& t) { return Format("%X", t); }

const std::string& DecimalSeparator() { return CachedSeparator(); }
