#pragma once
// The integer and combinatorial functions of the math family: GCD and LCM over any number
// of arguments (on unsigned 64-bit integers, numbers 0 to 2^53), and FACT, FACTDOUBLE,
// COMBIN and MULTINOMIAL computed in doubles.

#include <optional>
#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::math_integer {
// GCD and LCM; nothing for any other name.
std::optional<value::Value> apply(std::string_view name, std::span<const value::Operand> operands,
                                  const sheet::Ctx& ctx);
}  // namespace calc::math_integer

namespace calc::math_combinatorial {
// FACT, FACTDOUBLE, COMBIN and MULTINOMIAL; nothing for any other name.
std::optional<value::Value> apply(std::string_view name, std::span<const value::Operand> operands,
                                  std::span<const value::Value> values, const sheet::Ctx& ctx);
}  // namespace calc::math_combinatorial
