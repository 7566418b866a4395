#pragma once
// SORT, SORTBY, FILTER, UNIQUE, FREQUENCY and MODE.MULT, and the array-argument readers the
// other dynamic-array functions share with them: an argument read as an array, the rule by
// which a one-cell error argument ends the whole call, the areas and cells of a union, a
// transpose and a pick of rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "calc/eval/eval.h"
#include "calc/eval/routes.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::applicator_sort_set {

// The result that ends a call: an error as a single-value result or as a 1 × 1 array.
struct Ending {
  value::Array result;
  friend bool operator==(const Ending&, const Ending&) = default;
};
using ArrayRead = std::variant<value::Array, Ending>;

// The context array arguments are evaluated in: arrays kept, references read whole.
sheet::Ctx array_context(const sheet::Ctx& ctx);

// An optional number argument: `fallback` when absent or empty; else one value read as a
// number (empty 0, logicals 1 or 0, text read as a number or #VALUE!), an error value ending
// the call as a single value.
eval::Outcome<std::variant<double, value::Array>> number_arg(std::span<const lowered::Node> args, std::size_t i,
                                                             const sheet::Ctx& ctx, double fallback);

eval::Outcome<ArrayRead> array_arg(const lowered::Node& node, const sheet::Ctx& ctx);
// array_arg, with the ending error of a reference-like argument given as a single value.
eval::Outcome<ArrayRead> value_arg(const lowered::Node& node, const sheet::Ctx& ctx);
std::optional<value::Array> whole_call_error(const lowered::Node& node, const value::Array& array);
// The areas of a union argument; nothing when the argument is no union.
eval::Outcome<std::optional<std::vector<value::Area>>> union_rectangles(const lowered::Node& node,
                                                                       const sheet::Ctx& ctx);
// The values of every cell of a union argument, area after area, each row by row; nothing
// when the argument is no union. A union of more cells than an array holds is refused.
eval::Outcome<std::optional<std::vector<value::Value>>> union_cells(const lowered::Node& node, const sheet::Ctx& ctx);
value::Array transposed(const value::Array& array);
value::Array take_rows(const value::Array& array, std::span<const std::size_t> rows);

enum class Order : std::int8_t { Less = -1, Equal = 0, Greater = 1 };
// The cell order of SORT and SORTBY: numbers, texts (full Unicode lower case, then bytes),
// FALSE, TRUE, errors, empty values.
Order cmp_cells(const value::Value& a, const value::Value& b);
// UNIQUE's equality of two cells: texts fold ASCII letters only, errors compare by kind.
bool same_cell(const value::Value& a, const value::Value& b);
// The kept rows of UNIQUE over a work array, by hashing under `same_cell`; `exactly_once`
// keeps the rows that occur once. The last row stands for `last_repeats` equal rows (the
// rows past the written part of whole columns).
std::vector<std::size_t> unique_rows(const value::Array& work, bool exactly_once, std::size_t last_repeats = 1);

eval::Outcome<value::Array> sort(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> sortby(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> filter(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> unique(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> frequency(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Array> mode_mult(std::span<const lowered::Node> args, const sheet::Ctx& ctx);

}  // namespace calc::applicator_sort_set
