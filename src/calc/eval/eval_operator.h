#pragma once
// The worksheet operators on single values: + - * / ^, the join &, the six comparisons,
// unary minus and plus, and the postfix percent. Results that are not finite become #NUM!,
// subnormal results and −0 become 0, comparisons look at 15 significant digits, and the
// outermost addition or subtraction of a formula drops a cancellation residue.

#include <compare>
#include <string_view>

#include <tl/expected.hpp>

#include "calc/value/date_parse.h"
#include "calc/sheet/sheet.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"

namespace calc::eval_operator {

using engine_core::ast::BinOp;
using engine_core::ast::UnOp;
using value::Value;

// An operator at the formula's cell: on a sheet evaluated the Lotus way a text operand of an
// arithmetic operator is 0; then binary_in with the context's date settings. `final` is set
// only for the outermost operator of a formula, of a LET or LAMBDA body and of an array
// formula's root.
Value binary_at(BinOp op, const Value& left, const Value& right, const sheet::Ctx& ctx, bool final);
// The operator table. Numbers read from texts use `settings` (clock and date system).
Value binary_in(BinOp op, const Value& left, const Value& right, const date_parse::DateSettings& settings, bool final);
// The Lotus rule for one arithmetic operand; every other value is passed on as it is.
const Value& arith_operand(const Value& v, const sheet::Ctx& ctx);

// Unary minus and plus of an evaluated operand.
Value unary_at(UnOp op, const Value& v, const sheet::Ctx& ctx);
// The postfix percent (a year-less date text does not read here: no clock).
Value percent_at(const Value& v, const sheet::Ctx& ctx);

// The comparison operators' ordering: numbers (and an empty value against a number) at 15
// significant digits, everything else by `compare`.
std::weak_ordering compare_operator_values(const Value& left, const Value& right);
// The general ordering: numbers < texts < logicals < errors; an empty value is "" against a
// text, FALSE against a logical and 0 otherwise; texts compare without regard to case; NaN
// and any two errors are equal.
std::weak_ordering compare(const Value& left, const Value& right);
// Two texts in that ordering: by their full upper-case mappings, code point by code point.
std::weak_ordering compare_texts(std::string_view a, std::string_view b);

enum class PowerFailure : std::uint8_t { DivByZero, Undefined };

// The worksheet power of two numbers.
tl::expected<double, PowerFailure> power_number(double base, double exponent);
// The power of a non-negative base.
tl::expected<double, PowerFailure> pow_signed(double base, double exponent);
// The ^ operator as a value: #DIV/0! for 0 to a negative power, #NUM! for what is undefined.
Value power_value(double base, double exponent);
void power(double base, double exponent, Value& out);

}  // namespace calc::eval_operator
