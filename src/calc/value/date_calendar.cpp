#include "calc/value/date_calendar.h"

#include <algorithm>
#include <cmath>

#include "calc/value/quirks.h"
#include "engine_core/reference/value.h"

namespace calc::date_calendar {

namespace {

constexpr std::int64_t kDay0 = -25568;       // 1 January 1900 minus one day, from 1970
constexpr std::int64_t kMarch1900 = -25508;  // 1 March 1900, from 1970

// A 1900-system serial without time, 0 ≤ whole ≤ kLastSerial, as a calendar date.
Ymd split_whole(std::int64_t whole) {
  if (whole == 0) return {1900, 1, 0};
  if (whole == 60) return {1900, 2, 29};
  // Before the invented leap day serial 1 is 1 January 1900; after it everything is one
  // day behind the Gregorian count.
  return civil_from_days(whole < 60 ? whole + kDay0 : whole + kDay0 - 1);
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A number made whole: the tiny negatives of rounding count as 0, the rest is floored.
double whole_of(double v) {
  if (v >= -1.1920928955078125e-7 && v < 0) return 0;
  return std::floor(v);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  return engine_core::value::days_from_civil(y, m, d);
}

Ymd civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t month_length(std::int64_t year, std::int64_t month) {
  switch (month) {
    case 2: return (year == 1900 || is_leap(year)) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
  }
}

std::optional<Ymd> ymd_in(bool date1904, double serial) {
  if (!std::isfinite(serial) || serial < 0) return std::nullopt;
  const double t = std::trunc(serial);
  std::int64_t whole = quirks::clamp_to<std::int64_t>(t, 0);
  if (serial - t >= 0.9999949999) ++whole;
  if (date1904) whole += kOffset1904;
  if (whole > kLastSerial) return std::nullopt;
  return split_whole(whole);
}

std::optional<double> date_in(bool date1904, double year, double month, double day) {
  // Years far outside the calendar end in "no date" below; clamping keeps the products exact.
  const double y = std::isnan(year) ? -1e9 : std::clamp(whole_of(year), -1e12, 1e12);
  const std::int32_t m = quirks::clamp_to<std::int32_t>(whole_of(month), 0);
  const double dw = std::isnan(day) ? 32767 : whole_of(day);
  const std::int64_t d = (dw >= -32768 && dw <= 32767) ? static_cast<std::int64_t>(dw) : 32767;
  std::int64_t yi = static_cast<std::int64_t>(y);
  if (yi > 9999) return std::nullopt;
  if (m >= 32767) return std::nullopt;
  if (yi < 1900) yi += 1900;
  if (yi == 1900 && m == 2 && d == 29) {
    if (date1904) return std::nullopt;
    return 60.0;
  }
  const std::int64_t t = yi * 12 + m;
  if (t < 22801 || t > 120000) return std::nullopt;
  const std::int64_t cy = (t - 1) / 12;
  const std::int64_t cm = (t - 1) % 12 + 1;
  const std::int64_t first = days_from_civil(cy, cm, 1);
  std::int64_t serial = d - 1 + first - kDay0 + (first >= kMarch1900 ? 1 : 0);
  if (date1904) serial -= kOffset1904;
  if (serial < 0 || serial > kLastSerial) return std::nullopt;
  return static_cast<double>(serial);
}

std::optional<double> month_shift(bool end_of_month, bool date1904, double start, double months) {
  const double t = std::trunc(start);
  if (!std::isfinite(t) || t < 0 || std::isnan(months)) return std::nullopt;
  std::int64_t whole = quirks::clamp_to<std::int64_t>(t, 0);
  if (date1904) whole += kOffset1904;
  if (whole > kLastSerial) return std::nullopt;
  const Ymd from = split_whole(whole);
  // Month counts beyond a trillion leave the calendar either way; clamping keeps the sum exact.
  const std::int64_t shift = quirks::clamp_to<std::int64_t>(std::clamp(std::trunc(months), -1e12, 1e12), 0);
  const std::int64_t n = from.year * 12 + (from.month - 1) + shift;
  const std::int64_t ny = n >= 0 ? n / 12 : -((-n + 11) / 12);
  const std::int64_t nm = n - ny * 12 + 1;
  // A shift before January 1900 is no date (date_in would read the year as 1900 years later).
  if (ny < 1900) return std::nullopt;
  const std::int64_t length = month_length(ny, nm);
  const std::int64_t nd = end_of_month ? length : std::min(from.day, length);
  return date_in(date1904, static_cast<double>(ny), static_cast<double>(nm), static_cast<double>(nd));
}

}  // namespace calc::date_calendar
