#include "calc/value/decimal_input.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace calc::decimal_input {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parts of a decimal text: sign, mantissa digits and point, exponent.
struct Parts {
  bool negative = false;
  std::string_view mantissa;  // digits with at most one point
  std::string_view exponent;  // after "e"/"E", with its sign; empty when absent
};

// Checks the syntax [+-](digits[.digits*] | .digits)([eE][+-]digits)?.
std::optional<Parts> split(std::string_view text) {
  Parts p;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) p.negative = text[i++] == '-';
  const std::size_t start = i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  p.mantissa = text.substr(start, i - start);
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    p.exponent = text.substr(i + 1);
    std::size_t j = 0;
    if (j < p.exponent.size() && (p.exponent[j] == '+' || p.exponent[j] == '-')) ++j;
    if (j == p.exponent.size()) return std::nullopt;
    for (; j < p.exponent.size(); ++j)
      if (!is_digit(p.exponent[j])) return std::nullopt;
  }
  return p;
}

// The exponent as a signed 32-bit integer, or nothing when it does not fit.
std::optional<std::int32_t> exponent_of(std::string_view e) {
  if (e.empty()) return 0;
  if (e.front() == '+') e.remove_prefix(1);
  std::int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(e.data(), e.data() + e.size(), v);
  if (ec != std::errc() || ptr != e.data() + e.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> standard_reading(std::string_view text) {
  const auto parts = split(text);
  if (!parts) return std::nullopt;
  // from_chars takes no "+"; hand it the text after the sign and apply the sign afterwards.
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ptr != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range one way or the other: a value of at least 1 overflowed, a smaller one
    // underflowed. f is the index of the first significant digit among the mantissa's digits.
    std::int64_t before = -1, index = 0, f = -1;
    for (char c : parts->mantissa) {
      if (c == '.') {
        before = index;
        continue;
      }
      if (c != '0' && f < 0) f = index;
      ++index;
    }
    if (before < 0) before = index;
    const auto e = exponent_of(parts->exponent);
    const bool big = e ? (before - f - 1 + *e >= 0) : (parts->exponent.find('-') == std::string_view::npos);
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return parts->negative ? -v : v;
}

std::optional<double> extended_to_f64(decimal_scale::Extended x) {
  if (x.exponent < -1022 || x.exponent > 1023) return std::nullopt;
  std::uint64_t kept = x.significand >> 11;
  const std::uint64_t dropped = x.significand & 0x7FF;
  std::int32_t exponent = x.exponent;
  if (dropped > 0x400 || (dropped == 0x400 && (kept & 1))) {
    ++kept;
    if (kept == (std::uint64_t{1} << 53)) {
      if (exponent == 1023) return std::nullopt;
      ++exponent;
      kept = std::uint64_t{1} << 52;
    }
  }
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(exponent + 1023) << 52) | (kept & ((std::uint64_t{1} << 52) - 1));
  return std::bit_cast<double>(bits);
}

std::optional<double> parse(std::string_view text) {
  const auto first = standard_reading(text);
  if (!first) return std::nullopt;
  if (*first == 0 || !std::isfinite(*first)) return first;
  const auto parts = split(text);
  const auto exponent = exponent_of(parts->exponent);
  const std::int64_t e = exponent.value_or(0);

  // The mantissa's digits without the point: L of them, D before the point.
  std::int64_t length = 0, before = -1;
  for (char c : parts->mantissa) {
    if (c == '.') {
      before = length;
    } else {
      ++length;
    }
  }
  if (before < 0) before = length;
  // Strip leading and trailing zeros; the rest must fit in 64 bits.
  std::int64_t trailing = 0, leading_done = 0;
  std::uint64_t n = 0;
  {
    std::string_view m = parts->mantissa;
    std::int64_t last_nonzero = -1, index = 0;
    for (char c : m) {
      if (c == '.') continue;
      if (c != '0') last_nonzero = index;
      ++index;
    }
    trailing = length - 1 - last_nonzero;
    index = 0;
    for (char c : m) {
      if (c == '.') continue;
      if (index > last_nonzero) break;
      const unsigned d = static_cast<unsigned>(c - '0');
      if (leading_done || d != 0) {
        leading_done = 1;
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
      }
      ++index;
    }
  }
  const std::int64_t t = e + before - (length - trailing);
  if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  const auto ext = decimal_scale::from_decimal(n, static_cast<std::int32_t>(t));
  if (!ext) return std::nullopt;
  const auto r = extended_to_f64(*ext);
  if (!r) return first;
  return parts->negative ? -*r : *r;
}

}  // namespace calc::decimal_input
