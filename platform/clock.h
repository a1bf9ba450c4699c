#pragma once
// The local clock and the regional settings that shape dates, times and decimal numbers.
#include <string>

struct LocalTime {
  int year = 0, month = 0, day = 0;        // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;    // hour 0..23
};

// Reads the regional settings of the process (date and time formats, decimal separator). The
// results of the functions below follow the settings read last.
void LoadRegionalSettings();

// The present local date and time, whole seconds.
LocalTime Now();

// The date of t in the regional short date format.
std::string ShortDateText(const LocalTime& t);

// The time of t (hours, minutes, seconds) in the regional time format.
std::string TimeText(const LocalTime& t);

// The regional decimal separator.
const std::string& DecimalSeparator();
