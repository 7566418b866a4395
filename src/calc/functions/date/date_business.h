#pragma once
// WORKDAY, WORKDAY.INTL, NETWORKDAYS and NETWORKDAYS.INTL: working days walked or counted
// past weekends and holidays.
//
// Holidays are sorted once per call and whole weeks are counted at once, so the cost grows
// with the weeks and the holidays, never with their product; the results are those of the
// day-by-day rule (`count_day_by_day`, kept for tests).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::date_business {

// Weekend flags, Monday (0) to Sunday (6).
using Mask = std::array<bool, 7>;

value::Value apply(std::string_view name, std::span<const value::Operand> operands,
                   std::span<const value::Value> values, const sheet::Ctx& ctx);

// Working days from the lower to the higher of two whole days inclusive, negated when
// start > end. `holidays` sorted ascending, without duplicates.
std::int64_t count_working(const Mask& mask, bool date1904, std::int64_t start, std::int64_t end,
                           std::span<const double> holidays);
// The same, one day at a time against an unsorted holiday list.
std::int64_t count_day_by_day(const Mask& mask, bool date1904, std::int64_t start, std::int64_t end,
                              std::span<const double> holidays);

// The whole day `days` working days from `start` (holidays sorted, unique), or nothing when
// the walk passes below 0, above `last`, or further than `max_distance` days from the start.
struct Walk {
  std::int64_t day = 0;
  bool beyond_distance = false;  // the walk needed more than max_distance days
  bool left_system = false;      // the walk passed below 0 or above `last`
};
Walk walk_working(const Mask& mask, bool date1904, std::int64_t start, std::int64_t days,
                  std::span<const double> holidays, std::int64_t last, std::int64_t max_distance);
// The same, one day at a time.
Walk walk_day_by_day(const Mask& mask, bool date1904, std::int64_t start, std::int64_t days,
                     std::span<const double> holidays, std::int64_t last, std::int64_t max_distance);

}  // namespace calc::date_business
