#pragma once
// The forms the evaluator routes to a function family by name instead of through the
// registry: the lazy forms that evaluate only the arguments they need, the calls that return
// a reference, and the facts lowering asks of a family. They are declared here, below the
// families, so that the evaluator never includes a family; each is defined by its family.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "calc/eval/eval.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"

namespace calc::sheet {
struct Ctx;
}
namespace calc::lowered {
struct Node;
}

namespace calc::criteria {
// The cells SUMIF and AVERAGEIF read of their value range: the criteria range's shape placed at
// the value range's first cell, cut at the sheet's edge.
value::Area value_range_read(const value::Area& criteria_range, const value::Area& value_range);
}  // namespace calc::criteria

namespace calc::logical {
// SWITCH for the operand evaluator: element by element when the selector or a case value
// spreads over more than one cell, else the single chosen operand.
eval::Outcome<value::Operand> switch_result_operand(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// Whether an expression is a range of more than one cell, a single cell, or no range at all,
// as XOR reads its arguments; from the node's own kind and its children's shapes, for a
// bottom-up walk.
enum class RangeShape : std::uint8_t { Single = 0, Many = 1, None = 2 };
// The argument SWITCH evaluates for its result where nothing spreads: the result of the case
// matched, or the default; none when it answers without one (an error, no match).
eval::Outcome<const lowered::Node*> switch_taken(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
RangeShape xor_range_shape_of(const engine_core::ast::Expr& e, std::span<const RangeShape> children);
}  // namespace calc::logical

namespace calc::lookup_selection {
// CHOOSE with at least 2 arguments. A one-cell index evaluates only the chosen alternative,
// as an operand; an index array answers element by element, evaluating each alternative
// some element selects once, as an array, broadcast to the largest shape.
eval::Outcome<value::Operand> choose(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// The alternative (1 to count - 1) a one-cell index selects; none when it gives an error.
std::optional<std::size_t> chosen_alternative(const value::Value& index, std::size_t count);
// XLOOKUP with 3 to 6 arguments: the row (keys in a column) or column (keys in a row) of
// the return array at the match; the fallback argument is evaluated only when nothing matches.
eval::Outcome<value::Operand> xlookup(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
}  // namespace calc::lookup_selection

namespace calc::lookup_approximate {
// The cell of the table VLOOKUP or HLOOKUP reads, (row, column) from the table's top-left.
struct Pick {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const Pick&, const Pick&) = default;
};
// VLOOKUP, or HLOOKUP when the name is exactly "HLOOKUP", with 3 or 4 operands: the cell
// picked, or the error the lookup gives.
std::variant<Pick, value::Value> vlookup_pick(std::string_view name, std::span<const value::Operand> operands,
                                              const sheet::Ctx& ctx);
// Whether LOOKUP, VLOOKUP, HLOOKUP or XMATCH (exact names): in an array evaluation each
// searches once per value of an array of lookup values, one result for each, though elsewhere
// it reads one value there.
bool searches_each_lookup_value(std::string_view name);
// The position among the keys that LOOKUP's operands pick, or none when it answers without one.
std::optional<std::uint64_t> lookup_position(std::span<const value::Operand> operands, const sheet::Ctx& ctx);
}  // namespace calc::lookup_approximate

namespace calc::lookup_returned {
// The cell of a result range that LOOKUP reads at `index`, past the range's end too; none past
// the sheet's edge.
std::optional<value::Area> result_cell(const value::Area& result, std::uint64_t index);
// The context of an argument read whole as an array: no implicit intersection, the
// lambda-array mark cleared, the outer array-evaluation setting kept when there is one and
// else taken from the caller.
sheet::Ctx whole_argument_context(const sheet::Ctx& ctx);
}  // namespace calc::lookup_returned

namespace calc::lookup_reference {
// ROW (`row`) or COLUMN as an array: the row numbers of a reference down a column, or its
// column numbers along a row. Nothing where the single answer serves (no argument, or one
// written as a single cell): the family call gives it without building an array.
std::optional<eval::Outcome<value::Array>> row_column_array(const lowered::Node& node, const sheet::Ctx& ctx,
                                                            bool row);
// Whether an argument of ROWS or COLUMNS can have a shape, for one node, given the answer for
// each of its children in the order `engine_core::ast::Expr::children` lists them.
bool can_have_shape_from(const engine_core::ast::Expr& e, value::FnRef<bool(std::size_t)> child);
// ROWS (the name exactly "ROWS") or COLUMNS (any other name) from the argument's shape.
eval::Outcome<value::Value> rows_columns_lazy(std::string_view name, std::span<const lowered::Node> args,
                                              const sheet::Ctx& ctx);
}  // namespace calc::lookup_reference

namespace calc::statistical_mode {
// Evaluates every argument as an operand that keeps references, then MODE's rules through
// the registry. The first refusal is the call's.
eval::Outcome<value::Value> mode_lazy(std::string_view name, std::span<const lowered::Node> args,
                                      const sheet::Ctx& ctx);
}  // namespace calc::statistical_mode

namespace calc::financial_extra {
// DOLLARDE or DOLLARFR, without regard to ASCII case: the array evaluation treats their
// two-argument calls specially.
bool is_dollar(std::string_view name);
}  // namespace calc::financial_extra

namespace calc::financial_extra_rates {
eval::Outcome<value::Array> dollar_array(const lowered::Node& call, const sheet::Ctx& ctx);
}  // namespace calc::financial_extra_rates

namespace calc::financial_extra_cashflow {
eval::Outcome<value::Value> mirr_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
}  // namespace calc::financial_extra_cashflow

namespace calc::random {
// RANDARRAY([rows], [columns], [min], [max], [integer]); evaluates its own arguments.
eval::Outcome<value::Array> randarray(const lowered::Node& call, const sheet::Ctx& ctx);
}  // namespace calc::random

namespace calc::applicator_shape {
// TAKE, DROP or TRIMRANGE over a reference-like first argument.
bool slices_reference(std::string_view name, std::span<const engine_core::ast::Expr> args);
eval::Outcome<value::Operand> slice_reference(const lowered::Node& call, const sheet::Ctx& ctx);
eval::Outcome<value::Operand> transpose_operand(const lowered::Node& call, const sheet::Ctx& ctx);
// An array kept as stacked pieces (`value::Stacked`) laid out as VSTACK or HSTACK lays out its
// pieces (refused when too large to build); any other array as it is.
eval::Outcome<value::Array> lay_out_stacked(const value::Array& a);
}  // namespace calc::applicator_shape

namespace calc::applicator_sort_set {
bool may_yield_union(const engine_core::ast::Expr& e);
}  // namespace calc::applicator_sort_set

namespace calc::text_format {
// REGEXEXTRACT(text, pattern, [return mode], [case]): the first match, every match as a column
// (mode 1) or the first match's capturing groups as a row (mode 2); element by element over
// arrays of its arguments.
eval::Outcome<value::Array> regexextract_array(const lowered::Node& call, const sheet::Ctx& ctx);
}  // namespace calc::text_format

namespace calc::dynamic_array {
// The dynamic-array function of the call's canonical name (every one but ROW, COLUMN and
// RANDARRAY, which their own families answer), its argument count already checked.
eval::Outcome<value::Array> call(std::string_view name, const lowered::Node& call, const sheet::Ctx& ctx);
}  // namespace calc::dynamic_array
