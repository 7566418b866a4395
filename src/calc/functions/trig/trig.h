#pragma once
// The trigonometric and hyperbolic functions. The circular functions refuse arguments of
// 2^27 or more (their reduction is no longer meaningful there), the hyperbolic cosine and
// sine overflow at ln of the largest double, and the inverse hyperbolic functions, ASIN, ACOS,
// TANH and COTH use explicit formulas that match the worksheet's own digits.

#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::trig {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

enum class Circular { Sine, Cosine, Tangent };
value::Value circular(Circular f, double x);
double cosh_excel(double x);
double atanh_excel(double x);
double acoth_excel(double x);

}  // namespace calc::trig
