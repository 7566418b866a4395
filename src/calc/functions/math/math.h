#pragma once
// The math family of the function registry: the elementary functions computed here (ABS,
// SIGN, SQRT, EXP, LN, LOG, LOG10, POWER, MOD, QUOTIENT, DELTA, GESTEP, NOMINAL), the
// additive aggregates (SUM, SUMSQ, PRODUCT, SUMIF, SUMIFS), and its modules: rounding,
// array sums, integer and combinatorial functions.

#include <optional>
#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::math {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::math

namespace calc::math_aggregate {

// SUM, SUMSQ, PRODUCT, SUMIF and SUMIFS; nothing for any other name.
std::optional<value::Value> apply(std::string_view name, std::span<const value::Operand> operands,
                                  const sheet::Ctx& ctx);

}  // namespace calc::math_aggregate
