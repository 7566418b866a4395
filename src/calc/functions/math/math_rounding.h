#pragma once
// The rounding functions of the math family: ROUND, ROUNDUP, ROUNDDOWN, TRUNC, INT, EVEN,
// ODD, CEILING, FLOOR and MROUND. Decimal rounding works on the digits of the number as the
// worksheet shows it (15 significant digits), not on the binary value: ROUND(2.675, 2) is
// 2.68 because the number reads 2.675. The digits are cut and carried in a fixed buffer and
// the result is read back once, so nothing is allocated.

#include <optional>
#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::math_rounding {

// The value of one of the ten functions; nothing for any other name.
std::optional<value::Value> apply(std::string_view name, std::span<const value::Value> values, const sheet::Ctx& ctx);

// x rounded at decimal position d (digits after the point; negative to the left), halves
// away from zero. Zero, infinite and NaN x are returned unchanged.
double round_decimal_half_away(long long d, double x);
// x cut toward zero at `places` decimal places; with `away`, one unit of the last kept place
// further from zero when anything non-zero was cut.
double round_to(bool away, double x, double places);
// The number of digits before the point of |x| at 15 significant digits; 0 below 1 and for
// non-finite x.
int integer_digits(double x);

}  // namespace calc::math_rounding
