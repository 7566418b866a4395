#pragma once
// Worksheet dates: serial numbers counting days from the origin of the workbook's date
// system, the time of day as the fraction.
//
// The 1900 system counts 1900 as a leap year: serial 60 is 29 February 1900, serial 1 is
// 1 January 1900, serial 0 is "day 0 of January 1900", the last date 2958465 (31 December
// 9999). The 1904 system starts at serial 0 = 1 January 1904, 1462 days later, and has no
// invented leap day.

#include <cstdint>
#include <optional>

namespace calc::date_calendar {

inline constexpr std::int64_t kLastSerial = 2958465;      // 31 December 9999, 1900 system
inline constexpr std::int64_t kLastSerial1904 = 2957003;  // 31 December 9999, 1904 system
inline constexpr std::int64_t kOffset1904 = 1462;         // days from the 1900 to the 1904 origin

struct Ymd {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  friend bool operator==(const Ymd&, const Ymd&) = default;
};

// Year, month and day of a serial; a time within about 0.43 seconds of midnight counts as
// the next day. Nothing for NaN, infinities, negative serials and serials after 9999.
std::optional<Ymd> ymd_in(bool date1904, double serial);

// The serial of a year, month and day, carrying months into years and days freely (day 0
// is the last day of the previous month); years 0 to 1899 mean 1900 to 3799. Nothing
// outside January 1900 to December 9999.
std::optional<double> date_in(bool date1904, double year, double month, double day);

// A start date moved by whole months (EDATE; EOMONTH with `end_of_month`). Nothing when the
// start or the result is no date.
std::optional<double> month_shift(bool end_of_month, bool date1904, double start, double months);

// Days in a month; February 1900 has 29.
std::int64_t month_length(std::int64_t year, std::int64_t month);

// Proleptic Gregorian day count from 1 January 1970, and back.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
Ymd civil_from_days(std::int64_t days);

}  // namespace calc::date_calendar
