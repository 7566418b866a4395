#pragma once
// The spreadsheet's reading of decimal number text: the exact decimal is rounded to a 64-bit
// significand in one or two scaling steps, then to 53 bits. This double rounding is what
// makes typed numbers match the workbook's bit for bit.

#include <optional>
#include <string_view>

#include "calc/value/decimal_scale.h"

namespace calc::decimal_input {

// Reads an optional sign, digits with an optional point and an optional exponent. Nothing
// when the text is not such a number; 0 and infinities (overflow) as the standard reading
// gives them.
std::optional<double> parse(std::string_view text);

// Rounds an extended number to a normal double (ties to even); nothing outside the normal
// range.
std::optional<double> extended_to_f64(decimal_scale::Extended x);

// The standard, correctly rounded reading of the same syntax (overflow gives an infinity,
// underflow a zero).
std::optional<double> standard_reading(std::string_view text);

}  // namespace calc::decimal_input
