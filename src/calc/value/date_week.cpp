#include "calc/value/date_week.h"

#include <cmath>

#include "calc/value/quirks.h"

namespace calc::date_week {

int day_of_week(bool date1904, double serial) {
  double dow = std::fmod(std::trunc(serial) + (date1904 ? 5 : 6), 7.0);
  if (dow < 0) dow += 7;
  return quirks::clamp_to<int>(dow, 0);
}

std::optional<double> weekday(bool date1904, double serial, double return_type) {
  if (!std::isfinite(serial)) return std::nullopt;
  const int type = quirks::clamp_to<int>(std::trunc(return_type), -1);
  int base = 1, shift = 0;
  if (type == 1) {
    shift = 0;
  } else if (type == 2) {
    shift = 1;
  } else if (type == 3) {
    base = 0;
    shift = 1;
  } else if (type >= 11 && type <= 16) {
    shift = type - 10;
  } else if (type != 17) {
    return std::nullopt;
  }
  const int dow = day_of_week(date1904, serial);
  return static_cast<double>(((dow - shift) % 7 + 7) % 7 + base);
}

}  // namespace calc::date_week
