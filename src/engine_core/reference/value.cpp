#include "engine_core/reference/value.h"

#include <array>
#include <charconv>
#include <cmath>

#include "engine_core/reference/unicode.h"

namespace engine_core::value {

std::uint8_t kind_of_type(std::optional<std::string_view> type) {
  if (!type) return static_cast<std::uint8_t>(ValueKind::Number);
  if (*type == "b") return static_cast<std::uint8_t>(ValueKind::Bool);
  if (*type == "e") return static_cast<std::uint8_t>(ValueKind::Error);
  if (*type == "s" || *type == "str" || *type == "inlineStr") return static_cast<std::uint8_t>(ValueKind::Text);
  return static_cast<std::uint8_t>(ValueKind::Number);
}

std::optional<double> read_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here (a second sign must fail) and no hex form.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large is infinite; too small underflows to zero (from_chars leaves v unset).
    const bool huge = [&] {
      const auto e = text.find_first_of("eE");
      return e == std::string_view::npos || text.substr(e + 1).find('-') == std::string_view::npos;
    }();
    v = huge ? HUGE_VAL : 0.0;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  // "nan(chars)" is something from_chars accepts that no workbook means as a number.
  if (std::isnan(v) && text.find('(') != std::string_view::npos) return std::nullopt;
  return negative ? -v : v;
}

Scalar Scalar::from_file(std::string_view text, std::uint8_t kind) {
  switch (kind) {
    case 0: {
      if (auto v = read_decimal(unicode::trim(text)); v && std::isfinite(*v)) return number(*v);
      return Scalar::text(std::string(text));
    }
    case 1: return Scalar::text(std::string(text));
    case 2: {
      const std::string_view t = unicode::trim(text);
      return boolean(t == "1" || t == "TRUE" || t == "true");
    }
    default: return error(std::string(unicode::trim(text)));
  }
}

std::string plain_number_text(double v) {
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

std::string Scalar::text() const {
  switch (kind()) {
    case Kind::Empty: return {};
    case Kind::Number: return plain_number_text(std::get<Number>(v_).value);
    case Kind::Text: return std::get<Text>(v_).value;
    case Kind::Bool: return std::get<Bool>(v_).value ? "TRUE" : "FALSE";
    case Kind::Error: return std::get<Error>(v_).text;
  }
  return {};
}

}  // namespace engine_core::value

namespace engine_core::value {

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly `n` ASCII digits at the front of `text`.
std::optional<std::int64_t> digits(std::string_view& text, std::size_t n) {
  if (text.size() < n) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!unicode::is_ascii_digit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  text.remove_prefix(n);
  return v;
}

// A run of digits with an optional fraction ("2", "02.000244"), as a number; nothing when the
// text does not start with a digit.
std::optional<double> decimal_run(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && unicode::is_ascii_digit(static_cast<unsigned char>(text[n]))) ++n;
  if (n == 0) return std::nullopt;
  if (n < text.size() && (text[n] == '.' || text[n] == ',')) {
    std::size_t m = n + 1;
    while (m < text.size() && unicode::is_ascii_digit(static_cast<unsigned char>(text[m]))) ++m;
    if (m == n + 1) return std::nullopt;
    std::string copy(text.substr(0, m));
    copy[n] = '.';
    text.remove_prefix(m);
    return read_decimal(copy);
  }
  auto v = read_decimal(text.substr(0, n));
  text.remove_prefix(n);
  return v;
}

// "hh:mm", "hh:mm:ss" or "hh:mm:ss.fff", then an optional zone: the fraction of a day (1 for
// "24:00:00").
std::optional<double> time_of_day(std::string_view text) {
  const auto h = digits(text, 2);
  if (!h || text.empty() || text.front() != ':') return std::nullopt;
  text.remove_prefix(1);
  const auto m = digits(text, 2);
  if (!m) return std::nullopt;
  double s = 0;
  if (!text.empty() && text.front() == ':') {
    text.remove_prefix(1);
    const auto sec = decimal_run(text);
    if (!sec || *sec >= 61) return std::nullopt;  // a leap second reads as the next minute
    s = *sec;
  }
  if (text == "Z") {
    text = {};
  } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    text.remove_prefix(1);
    const auto zh = digits(text, 2);
    if (!zh) return std::nullopt;
    if (!text.empty() && text.front() == ':') text.remove_prefix(1);
    if (!text.empty() && !digits(text, 2)) return std::nullopt;
  }
  if (!text.empty() || *m > 59 || *h > 24 || (*h == 24 && (*m != 0 || s != 0))) return std::nullopt;
  return (static_cast<double>(*h * 3600 + *m * 60) + s) / 86400.0;
}

// "P[nD]T[nH][nM][nS]" (days, hours and minutes whole, seconds with a fraction; at least one
// part), as Excel writes time spans: the number of days.
std::optional<double> duration(std::string_view text) {
  if (text.empty() || text.front() != 'P') return std::nullopt;
  text.remove_prefix(1);
  double total = 0;
  bool any = false;
  bool in_time = false;
  const std::string_view date_units = "D";
  const std::string_view time_units = "HMS";
  std::size_t last = 0;  // units must come in order
  while (!text.empty()) {
    if (text.front() == 'T' && !in_time) {
      in_time = true;
      last = 0;
      text.remove_prefix(1);
      if (text.empty()) return std::nullopt;
      continue;
    }
    const auto v = decimal_run(text);
    if (!v || text.empty()) return std::nullopt;
    const std::string_view units = in_time ? time_units : date_units;
    const auto u = units.find(text.front());
    if (u == std::string_view::npos || u < last) return std::nullopt;
    last = u + 1;
    text.remove_prefix(1);
    static constexpr double kDay[] = {1.0, 24.0, 1440.0, 86400.0};
    total += *v / kDay[in_time ? u + 1 : 0];
    any = true;
  }
  if (!any || !std::isfinite(total)) return std::nullopt;
  return total;
}

}  // namespace

std::optional<double> iso_serial(std::string_view text, bool date1904) {
  text = unicode::trim(text);
  if (!text.empty() && text.front() == 'P') return duration(text);
  if (!text.empty() && text.front() == 'T') return time_of_day(text.substr(1));
  if (text.size() >= 3 && text[2] == ':') return time_of_day(text);

  std::string_view rest = text;
  const auto y = digits(rest, 4);
  if (!y || rest.empty() || rest.front() != '-') return std::nullopt;
  rest.remove_prefix(1);
  const auto m = digits(rest, 2);
  if (!m || rest.empty() || rest.front() != '-') return std::nullopt;
  rest.remove_prefix(1);
  const auto d = digits(rest, 2);
  if (!d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
  static constexpr int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*d > kLength[*m - 1] + (*m == 2 && leap(*y) ? 1 : 0)) return std::nullopt;
  double fraction = 0;
  if (!rest.empty()) {
    if (rest.front() != 'T' && rest.front() != ' ') return std::nullopt;
    const auto t = time_of_day(rest.substr(1));
    if (!t) return std::nullopt;
    fraction = *t;
  }

  // The 1900 system numbers 1 January 1900 as 1 and counts a 29 February 1900 (serial 60)
  // that never was. Excel writes the serials 0 and 1 as 30 and 31 December 1899 (counting from
  // 30 December 1899, as the serials from 61 on do), and reads them back so. The 1904 system
  // numbers 1 January 1904 as 0.
  std::int64_t serial = days_from_civil(*y, *m, *d);
  if (date1904) {
    serial -= days_from_civil(1904, 1, 1);
  } else if (*y < 1900) {
    serial -= days_from_civil(1899, 12, 30);
  } else {
    serial -= days_from_civil(1899, 12, 31);
    if (serial >= 60) ++serial;
  }
  if (serial < 0) return std::nullopt;
  return static_cast<double>(serial) + fraction;
}

}  // namespace engine_core::value
