/*
 * Turns a double into the shortest decimal text that reads back as the same value, picking plain
 * or exponent form by magnitude and then tidying the exponent that std::to_chars writes.
 */
#include "sim/literal_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace sim::pipeline {

std::string literal_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(x);
  // Zero is kept out of the small-number case, so it prints as 0 and not in exponent form.
  const bool exponent = magnitude >= 1e16 || (magnitude < 1e-4 && magnitude != 0);
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf.data(), res.ptr);
  if (exponent) {
    // to_chars writes "1.5e-05" and "1e+16": the exponent goes without its sign when
    // positive and without leading zeros.
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string power = text.substr(e + 1);
    const bool negative = !power.empty() && power[0] == '-';
    if (!power.empty() && (power[0] == '+' || power[0] == '-')) power.erase(0, 1);
    const std::size_t digits = power.find_first_not_of('0');
    // For 1e+16 the sign is already gone and "16" stays; for 1.5e-05 the digits "05" become "5"
    // and the remembered minus is put back, giving 1.5e-5.
    power = digits == std::string::npos ? "0" : power.substr(digits);
    if (mantissa.size() >= 2 && mantissa.compare(mantissa.size() - 2, 2, ".0") == 0)
      mantissa.resize(mantissa.size() - 2);
    return mantissa + "e" + (negative ? "-" : "") + power;
  }
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

}  // namespace sim::pipeline
