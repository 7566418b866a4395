#pragma once
// Nodes evaluated to whole arrays: references read whole, operators applied element by
// element with broadcasting, array constants, and ordinary functions lifted over arrays
// (evaluated once per element when they receive arrays where they expect single values).
//
// No array built here holds more than kMaxCells values: a larger one is refused with a text
// instead of being allocated.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "calc/eval/eval.h"
#include "calc/eval/lowered.h"
#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::eval_array {

// The most values one array of the engine holds.
inline constexpr std::uint64_t kMaxCells = 4194304;
// The refusal of an array of rows × columns beyond the bound, or beyond the bound on a whole
// shape when that is set lower (array_bound.h), or nothing.
std::optional<eval::Unsupported> too_large(std::uint64_t rows, std::uint64_t columns);

// Whether references are read whole and arrays kept: a legacy array or dynamic-array
// formula, or a copy of the context made for an array-context argument.
bool in_array_evaluation(const sheet::Ctx& ctx);

eval::Outcome<value::Array> eval_array(const lowered::Node& node, const sheet::Ctx& ctx);
// The same, where a stack computed with its pieces kept (`value::Stacked`) is handed on as it
// is: for VSTACK and HSTACK, which take such a stack's pieces as their own.
eval::Outcome<value::Array> eval_array_kept(const lowered::Node& node, const sheet::Ctx& ctx);
// The root of a formula evaluated as an array; `final` marks the formula's outermost
// addition or subtraction.
// The array constant of an array literal node whose elements are all literal values (numbers,
// texts, logicals, errors), built as evaluation builds it; nothing for other nodes.
std::optional<value::Array> constant_array(const lowered::Node& node);
eval::Outcome<value::Array> array_result(const lowered::Node& root, const sheet::Ctx& ctx, bool final);
eval::Outcome<value::Array> operand_to_array(const value::Operand& operand, const sheet::Ctx& ctx);
eval::Outcome<value::Array> operand_as_array(const lowered::Node& node, const sheet::Ctx& ctx);
eval::Outcome<value::Array> array_literal(const lowered::Node& node, const sheet::Ctx& ctx);
// The node's value when its array is certainly one value (a literal, a cell, a range met by
// the formula cell outside array evaluation), found without building the array; nothing
// otherwise.
std::optional<eval::Outcome<value::Value>> single_value(const lowered::Node& node, const sheet::Ctx& ctx);
// The top-left value of the node's array, built only when it must be.
eval::Outcome<value::Value> first_value(const lowered::Node& node, const sheet::Ctx& ctx);

// The element an input of broadcasting supplies at (row, column): row 0 of a one-row
// array, column 0 of a one-column array, #N/A outside the array.
value::Value broadcast_pick(const value::Array& array, std::size_t row, std::size_t column);
// Broadcasting: the result has the largest row and column counts; an input of one row or
// column repeats it; a position outside an input reads #N/A. `element` receives one pick per
// input, in input order. With `Lead::ErrorWins` the element is the first input's value
// wherever that is an error (as every operator's is), which lets the part of the shape the
// first input does not reach be computed once. With `Lead::Decided` every element is the same
// whatever the inputs hold (a lifted call decided by an error among its arguments): a large
// result is computed once and repeats.
enum class Lead : std::uint8_t { Any, ErrorWins, Decided };
eval::Outcome<value::Array> zip_shapes(std::span<const value::Array> arrays,
                                       value::FnRef<value::Value(std::span<const value::Value>)> element,
                                       Lead lead = Lead::Any);

// An array of full_rows × full_columns whose rows from `rows` on repeat row `rows` and whose
// columns from `columns` on repeat column `columns` (whole columns and rows past their written
// part): `cell` is asked for the rows × columns stored values in row order, then once for each
// value past them.
value::Array repeating(std::size_t rows, std::size_t columns, std::size_t full_rows, std::size_t full_columns,
                       value::FnRef<value::Value(std::size_t, std::size_t)> cell);

// ---- Lifted calls ----

// The whole shape (rows, columns) of the other side of the broadcast a lifted call's array
// meets: the call is refused before it computes a value when the two together pass the bound
// on an array's size, as the broadcast would refuse them after.
using Beside = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

eval::Outcome<value::Array> eval_array_call(const lowered::Node& call, const sheet::Ctx& ctx, Beside beside = {});
// WEEKNUM and RANDBETWEEN, which take array arguments element by element.
eval::Outcome<value::Operand> admitted_operand(const lowered::Node& call, const sheet::Ctx& ctx, Beside beside = {});
bool admits_arrays(std::string_view name);
// The Analysis ToolPak's functions (EDATE, YEARFRAC, SQRTPI, PRICE and the like): a range
// given directly to a numeric argument in an array formula is one wrong value, not an array
// of its cells.
bool cuts_reference(std::string_view name);
// The aggregates that read every array argument through `value::visit_counted`, which walks a
// stack kept as pieces (`value::Stacked`) in place: their arguments are evaluated with stacks
// kept, so SUM over a computed stack of whole columns costs their written cells.
bool reads_stacks(std::string_view name);
// The functions whose answer, given an error in one argument, may still turn on the values of
// the arguments after it. Every other function answers the first error among its arguments,
// in argument order, before it reads the rest, so that a call lifted over arrays behind an
// argument of one error value is computed once.
bool reads_past_an_error(std::string_view name);
// (an argument meeting a scalar-expecting parameter calls a dynamic-array function, mask of
// the arguments i < 64 that meet such a parameter).
std::pair<bool, std::uint64_t> frontend_facts(std::string_view name, std::span<const engine_core::ast::Expr> args);
// The same from the arguments' lowered facts.
std::pair<bool, std::uint64_t> frontend_facts_of(const sig::Signature* signature, std::span<const lowered::Facts> args);
// Whether the node yields an array in this context.
bool lifts_to_array(const lowered::Node& node, const sheet::Ctx& ctx);
// The operand a call evaluated for its argument `node` in an equal context, while the call is
// evaluated again for its answer; nothing at any other time.
const value::Operand* offered_operand(const lowered::Node& node, const sheet::Ctx& ctx);
// Whether a computed array reaches a scalar-expecting parameter in the tree.
bool exposes_computed_array(const engine_core::ast::Expr& tree);
bool has_array_literal(const engine_core::ast::Expr& tree);
// Whether the call must be evaluated element by element over arrays.
bool call_uses_array_frontend(const lowered::Node& call, const sheet::Ctx& ctx);

}  // namespace calc::eval_array
