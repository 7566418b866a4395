#pragma once
// The spreadsheet's numeric habits: numbers compared at 15 significant digits, formula
// literals read back through its decimal conversion, and the residue of a cancelling
// addition or subtraction set to zero.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace calc::quirks {

// x rounded to 15 significant digits, as comparisons see it. An exact tie at the 16th digit
// goes away from zero between 1e14 and 2^54, to even elsewhere.
double round_significant(double x);

// A decimal number text cut toward zero to n significant digits, keeping its magnitude:
// further digits before the point become "0", further digits after it are dropped, an
// exponent part is kept as it is.
std::string truncate_significant(std::string_view text, std::size_t n);
// The same into `out`, which must hold text.size() characters; gives the length written.
std::size_t truncate_significant_into(std::string_view text, std::size_t n, char* out);

// A formula number literal as the spreadsheet would have read it from its 15-digit text.
double parse_precision(double x);

// The near-zero rule of one addition or subtraction: a finite non-zero result below 8 units
// in the last place of the larger operand becomes +0.
double cancel_near_zero(double result, double left, double right);

// A running sum whose finish applies the near-zero rule to its last addition.
struct AdditiveAccumulator {
  double sum = 0;
  double previous = 0;  // the sum before the last term
  double last = 0;      // the last term added

  void add(double term);
  double finish() const;
};

// A double converted to an integer type: truncated toward zero, saturated at the type's
// range, `if_nan` for NaN. Converting an out-of-range double directly is undefined.
template <class Int>
Int clamp_to(double x, Int if_nan) {
  static_assert(std::is_integral_v<Int>);
  if (std::isnan(x)) return if_nan;
  // The bounds as doubles: the lowest is exact (a power of two or 0); the highest rounds up
  // to a power of two, so compare with >=.
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::lowest());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (x <= lo) return std::numeric_limits<Int>::lowest();
  if (x >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

}  // namespace calc::quirks
