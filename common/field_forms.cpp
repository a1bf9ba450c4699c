#include "common/field_forms.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// A finite magnitude as d.dddddddddddddd x 10^exponent, rounded to 15 significant digits.
struct Digits15 {
  std::array<char, 15> digits{};
  int exponent = 0;
};

// The reports must read the same on every machine, so rounding is half up on the exact decimal
// value of the double rather than whatever the C library's rounding mode or half-even rule would
// give. The exact digits come from to_chars, which (unlike printf) ignores the regional decimal
// separator; 770 fraction digits are more than any double has, so to_chars never rounds and the
// 16th digit seen here is the true one.
Digits15 RoundTo15(double magnitude) {
  Digits15 result;
  result.digits.fill('0');
  if (magnitude == 0) return result;

  std::array<char, 800> buffer;
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                     std::chars_format::scientific, 770);
  const std::string_view text(buffer.data(), written.ptr - buffer.data());
  // text is "d.<770 digits>e<sign><digits>".
  const std::size_t e_at = text.find('e');
  int exponent = 0;
  {
    std::string_view exp_text = text.substr(e_at + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  }

  result.digits[0] = text[0];
  for (std::size_t i = 1; i < result.digits.size(); ++i) result.digits[i] = text[i + 1];
  const char sixteenth = text[result.digits.size() + 1];

  if (sixteenth >= '5') {
    int i = static_cast<int>(result.digits.size()) - 1;
    while (i >= 0 && result.digits[i] == '9') {
      result.digits[i] = '0';
      --i;
    }
    if (i >= 0) {
      ++result.digits[i];
    } else {
      // 9.99...9 carried into a new leading digit: 10.00...0 is 1.00...0 one decade higher.
      result.digits[0] = '1';
      ++exponent;
    }
  }
  result.exponent = exponent;
  return result;
}

std::string NonFiniteForm(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

}  // namespace

std::string Pad(const std::string& text, int w) {
  if (w <= 0 || static_cast<std::size_t>(w) <= text.size()) return text;
  std::string padded;
  padded.reserve(static_cast<std::size_t>(w));
  padded.append(static_cast<std::size_t>(w) - text.size(), ' ');
  padded += text;
  return padded;
}

std::string IntegerForm(int64_t value) {
  std::array<char, 24> buffer;
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), written.ptr);
}

std::string GeneralForm(double value) {
  if (!std::isfinite(value)) return NonFiniteForm(value);
  if (value == 0) return "0";

  const Digits15 rounded = RoundTo15(std::fabs(value));
  std::size_t significant = rounded.digits.size();
  while (significant > 1 && rounded.digits[significant - 1] == '0') --significant;
  const std::string_view digits(rounded.digits.data(), significant);
  const int exponent = rounded.exponent;

  std::string form = value < 0 ? "-" : "";
  if (exponent >= 0 && exponent <= 14) {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      form.append(digits);
      form.append(whole - digits.size(), '0');
    } else {
      form.append(digits.substr(0, whole));
      form += DecimalSeparator();
      form.append(digits.substr(whole));
    }
  } else if (exponent < 0 && exponent >= -4) {
    form += '0';
    form += DecimalSeparator();
    form.append(static_cast<std::size_t>(-exponent - 1), '0');
    form.append(digits);
  } else {
    form += digits[0];
    if (digits.size() > 1) {
      form += DecimalSeparator();
      form.append(digits.substr(1));
    }
    form += 'E';
    form += IntegerForm(exponent);
  }
  return form;
}

std::string HashForm(double value) {
  if (!std::isfinite(value)) return NonFiniteForm(value);
  // std::round already takes halves away from zero, and is exact on every double.
  const double whole = std::round(value);
  if (std::fabs(whole) >= 1e18) return GeneralForm(whole);
  if (whole == 0) return "";
  return IntegerForm(static_cast<int64_t>(whole));
}

std::string RealForm(double value) {
  constexpr int width = 23;
  if (!std::isfinite(value)) return Pad(NonFiniteForm(value), width);

  const Digits15 rounded = RoundTo15(std::fabs(value));
  std::string form;
  form.reserve(width);
  form += value < 0 ? '-' : ' ';
  form += rounded.digits[0];
  form += '.';
  form.append(rounded.digits.data() + 1, rounded.digits.size() - 1);
  form += 'E';
  form += rounded.exponent < 0 ? '-' : '+';
  const std::string exponent = IntegerForm(std::abs(rounded.exponent));
  form.append(4 - exponent.size(), '0');
  form += exponent;
  return form;
}

std::string DateTimeText(const LocalTime& t) {
  std::string text = ShortDateText(t);
  if (t.hour != 0 || t.minute != 0 || t.second != 0) {
    text += ' ';
    text += TimeText(t);
  }
  return text;
}
