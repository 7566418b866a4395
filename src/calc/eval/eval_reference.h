#pragma once
// Nodes evaluated to operands without giving up what they denote: a cell or range stays a
// reference, a union a list of areas, an array an array. Here too: the dynamic references
// (INDIRECT, OFFSET, INDEX, XLOOKUP and the ":" operator between computed references), the
// discovery of the areas a formula's dynamic references read, and the conditionals (IF,
// IFS, IFERROR, IFNA) that evaluate only the arguments they need.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "calc/eval/eval.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"
#include "engine_core/reference/reference.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::eval_reference {

using value::Area;
using value::Operand;
using value::Value;

// An area, or the worksheet value (an error) that stands where there is no reference.
using AreaOr = std::variant<Area, Value>;

// ---- Operands ----

eval::Outcome<Operand> eval_operand(const lowered::Node& node, const sheet::Ctx& ctx);
// The same, where an array computed as a stack with its pieces kept (`value::Stacked`) is
// handed on as it is: for a LET or LAMBDA binding, whose readers lay it out when they need it.
eval::Outcome<Operand> eval_operand_kept(const lowered::Node& node, const sheet::Ctx& ctx);
// A "_MEMO" call: the operand stored for its slot in this run, else its expression
// evaluated and stored. Refusals are never stored.
eval::Outcome<Operand> memo_operand(const lowered::Node& call, const sheet::Ctx& ctx);

// Whether the tree calls one of the 39 dynamic-array functions anywhere.
bool contains_applicator(const engine_core::ast::Expr& tree);
// Whether the value at the root of a formula is built as an array.
bool root_builds_array(const engine_core::ast::Expr& tree);

// ---- Dynamic references ----

// INDIRECT, OFFSET, INDEX, XLOOKUP or _RANGE (the name as lowering stores it); any other
// name gives #REF!.
eval::Outcome<AreaOr> dynamic_area(std::string_view name, std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// INDEX with 2 or 3 arguments as an operand: a reference picks from its area, an array
// from its values.
eval::Outcome<Operand> index_operand(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// INDEX's row and column positions (0: all), or the error they give.
eval::Outcome<std::variant<std::pair<std::uint64_t, std::uint64_t>, Value>> index_positions(
    std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<AreaOr> index_reference(const Area& area, std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// The operand of INDEX's first argument: IFERROR and IFNA there answer element by element.
eval::Outcome<Operand> shape_operand(const lowered::Node& node, const sheet::Ctx& ctx);
// A numeric argument of OFFSET or INDEX's area number, or the error it gives.
eval::Outcome<std::variant<double, Value>> reference_number(const lowered::Node& node, const sheet::Ctx& ctx);
// One end of the ":" operator reduced to one area.
eval::Outcome<AreaOr> join_end(const lowered::Node& node, const sheet::Ctx& ctx);
// A reference read from INDIRECT's text: its sheet resolved from the formula's sheet, its
// coordinates as written. Nothing when the sheet does not exist.
std::optional<Area> area_of_cell(const engine_core::reference::CellRef& ref, const sheet::Ctx& ctx);
std::optional<Area> range_area(const engine_core::reference::RangeRef& ref, const sheet::Ctx& ctx);
// Appends the areas the formula's dynamic references read with the current cell values;
// true when every one of them was determined.
bool dynamic_areas(const lowered::Node& node, const sheet::Ctx& ctx, std::vector<Area>& areas);
// The same for a formula whose lazy calls' arguments were left out of its order (`lazy_reads`):
// in the arguments taken, the cells and ranges written there are appended too.
bool dynamic_areas(const lowered::Node& node, const sheet::Ctx& ctx, std::vector<Area>& areas, bool lazy_reads);

// ---- Conditionals ----

eval::Outcome<Operand> if_operand(const lowered::Node& call, const sheet::Ctx& ctx);
eval::Outcome<Operand> ifs_operand(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> ifs_array(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<Operand> if_error_operand(std::string_view name, std::span<const lowered::Node> args,
                                        const sheet::Ctx& ctx);
// Whether an argument of SWITCH evaluates to more than one cell.
bool switch_argument_spreads(const lowered::Node& node, const sheet::Ctx& ctx);

}  // namespace calc::eval_reference

namespace calc::reference_union {

// _UNION (a parenthesised list of references) or _INTERSECT (the space operator).
eval::Outcome<value::Operand> operand(std::string_view name, std::span<const lowered::Node> args,
                                      const sheet::Ctx& ctx);
// The areas of a reference or union; an error scalar gives its error, anything else #VALUE!.
std::variant<std::vector<value::Area>, value::Value> areas_of(const value::Operand& operand);

}  // namespace calc::reference_union
