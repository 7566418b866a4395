#pragma once
// The engineering radix and bit functions. The binary, octal and hexadecimal conversions
// work on fixed-width two's-complement words written with at most 10 digits (10, 30 and 40
// bits); BASE and DECIMAL handle any radix from 2 to 36 without sign; the bit functions work
// on whole numbers below 2^48.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::engineering {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

// A word of `bits` bits written in the radix with at most 10 digits; a 10-digit word with
// its top bit set is negative; the empty text is 0. #NUM! for any other text.
tl::expected<std::int64_t, value::ExcelError> parse_word(std::string_view text, int radix, int bits);
// The word's digits, a negative word as its 10-digit two's complement, else padded with
// zeros to `places` when given (not 0). #NUM! when the value does not fit or the digits
// exceed places.
value::Value format_word(std::int64_t value, int radix, int bits, int places);
// The optional places argument (values[1]): 0 when absent, else a whole number 1 to 10.
tl::expected<int, value::ExcelError> places(std::span<const value::Value> values, const sheet::Ctx& ctx);
// The digits of an unsigned integer in the radix (2 to 36), upper case; "0" for zero.
std::string base(std::uint64_t value, int radix);

}  // namespace calc::engineering
