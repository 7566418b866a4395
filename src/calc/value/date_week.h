#pragma once
// The day of the week of a serial, numbered as WEEKDAY's return types say.

#include <optional>

namespace calc::date_week {

// Return type 1: Sunday 1 to Saturday 7; 2: Monday 1 to Sunday 7; 3: Monday 0 to Sunday 6;
// 11 to 16: Monday to Saturday as day 1; 17: Sunday as day 1. Nothing for any other type
// and for a serial that is not finite.
std::optional<double> weekday(bool date1904, double serial, double return_type);

// 0 Sunday to 6 Saturday, from the serial truncated toward zero (no range test).
int day_of_week(bool date1904, double serial);

}  // namespace calc::date_week
