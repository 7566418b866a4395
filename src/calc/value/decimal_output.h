#pragma once
// Rounding a number to the 15 significant digits the General format shows.

#include <cstddef>
#include <string>

namespace calc::decimal_output {

// Room for the plain text of any double.
inline constexpr std::size_t kPlainTextCapacity = 400;

// The shortest decimal digits that read back to x, written without an exponent ("1e21" is
// "1000000000000000000000", 1e-7 is "0.0000001"); a leading "-" for negatives.
std::string plain_text(double x);
// The same into `out`, which holds kPlainTextCapacity characters; gives the length.
std::size_t plain_text_into(double x, char* out);

// Rounds to 15 significant digits, halves away from zero, and gives the double nearest to
// that decimal. 0, infinities and NaN are returned unchanged; a subnormal becomes +0.
double round_general(double x);

}  // namespace calc::decimal_output
