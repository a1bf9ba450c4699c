#pragma once
// The forms in which numbers, dates and times appear in report lines.
#include <cstdint>
#include <string>

#include "platform/clock.h"

// text right-aligned in w characters: blanks before it when it is shorter, the text whole when not.
std::string Pad(const std::string& text, int w);

// Plain decimal, "-" before the first digit of a negative value.
std::string IntegerForm(int64_t value);

// value rounded half up to 15 significant digits, trailing zeros dropped; plain for values from
// 0.0001 up to below 10^15, otherwise one digit, the remaining digits and "E" with the exponent.
// The regional decimal separator separates the fraction.
std::string GeneralForm(double value);

// value rounded to a whole number (halves away from zero) in plain digits; the empty text for a
// value that rounds to 0; the general form from 10^18 up.
std::string HashForm(double value);

// Always 23 characters: sign place (blank or "-"), d.dddddddddddddd (15 significant digits, half
// up), "E", the exponent's sign and four digits. The full stop is fixed.
std::string RealForm(double value);

// The regional short date of t, then, unless t is exactly midnight, a blank and the regional time.
std::string DateTimeText(const LocalTime& t);
