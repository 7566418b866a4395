/*
 * Turns index and mode arguments into checked integers, then evaluates just the alternatives or
 * the row or column they lead to. CHOOSE takes a single index straight to one operand, and an
 * index array through a cell-by-cell merge of the alternatives it names. XLOOKUP checks its
 * arguments in a fixed order, builds one candidate list from the keys, and searches it once, or
 * once per lookup value in an array evaluation. Worksheet errors are returned as scalar operands
 * or array elements, whereas a failed evaluation ends the whole call.
 */
#include "calc/functions/lookup/lookup_selection.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "calc/value/coerce.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/functions/lookup/lookup_approximate.h"
#include "calc/functions/lookup/lookup_exact.h"
#include "calc/functions/lookup/lookup_returned.h"
#include "calc/eval/lowered.h"
#include "calc/value/quirks.h"
#include "calc/sheet/sheet.h"

namespace calc::lookup_selection {

using value::Array;
using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

// A number read from a value as CHOOSE's index and XLOOKUP's modes read it: empty 0, a
// logical 1 or 0, a text the number it reads as (#VALUE!, detail 1, when none), an error itself.
std::variant<double, Value> number_in(const Value& v) {
  if (v.is_error()) return v;
  const auto n = coerce::value_to_number(v);
  if (!n) return Value::error(ErrorValue::Value, value::kWrongKind);
  return *n;
}

// The alternative an index value selects (1 to count − 1), or the error it gives.
std::variant<std::size_t, Value> selected(const Value& index, std::size_t count) {
  const auto n = number_in(index);
  if (const auto* e = std::get_if<Value>(&n)) return *e;
  // The fraction is cut before the range test, so 2.9 selects alternative 2 and 0.9 becomes 0,
  // which is #VALUE!.
  const double k = std::trunc(std::get<double>(n));
  // The count includes the index argument itself: with 4 arguments the valid results are 1 to 3,
  // usable directly as positions in args. The negated comparison also refuses NaN, and testing in
  // double keeps the cast below within range.
  if (!(k >= 1) || k >= static_cast<double>(count)) return Value::error(ErrorValue::Value);
  return static_cast<std::size_t>(k);
}

// Sets both flags on a copy of an array result; scalars and references pass through untouched.
Operand marked(Operand op) {
  if (const auto* a = op.as<Array>()) {
    Array m = *a;
    m.first_cell_input = true;
    m.passed_on = true;
    return Operand::array(std::move(m));
  }
  return op;
}

// The element of an input of broadcasting at (row, column), or #N/A (detail 0) outside it.
const Value& broadcast_at(const Array& a, std::size_t row, std::size_t column) {
  static const Value kOutside = Value::error(ErrorValue::Na);
  // A single row or column is repeated along its own direction, so a 1 by 1 array fills any shape,
  // while a 2 by 1 array runs out at row 2.
  const std::size_t r = a.rows == 1 ? 0 : row;
  const std::size_t c = a.columns == 1 ? 0 : column;
  if (r >= a.rows || c >= a.columns) return kOutside;
  const auto cells = a.cells();
  const std::size_t k = r * a.columns + c;
  return k < cells.size() ? cells[k] : kOutside;
}

// CHOOSE for an index array, in three passes: read every index, evaluate the alternatives named,
// then fill the result. The result is as large as the largest of the index and those alternatives.
// With index {1,2} and a 3 by 1 first alternative it is 3 by 2: column 0 comes from alternative 1
// and column 1 from alternative 2.
eval::Outcome<Operand> choose_many(std::span<const lowered::Node> args, const Array& index, const sheet::Ctx& ictx) {
  const std::size_t count = args.size();
  const auto cells = index.cells();
  std::vector<std::variant<std::size_t, Value>> picks;
  picks.reserve(cells.size());
  // A bad index is kept as an error in its own place and spoils just the cells it governs.
  for (const Value& v : cells) picks.push_back(selected(v, count));

  // Each alternative some index names, once, in the order the names first appear.
  const sheet::Ctx choice = lookup_returned::whole_argument_context(ictx);
  std::vector<std::optional<Array>> chosen(count);
  std::size_t rows = index.rows;
  std::size_t columns = index.columns;
  for (const auto& p : picks) {
    const auto* k = std::get_if<std::size_t>(&p);
    if (!k || chosen[*k]) continue;
    auto a = eval_array::eval_array(args[*k], choice);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    rows = std::max(rows, a->rows);
    columns = std::max(columns, a->columns);
    chosen[*k] = std::move(*a);
  }
  // The size is checked before the reserve below allocates for it.
  if (auto refused = eval_array::too_large(rows, columns)) return tl::make_unexpected(std::move(*refused));

  std::vector<Value> out;
  out.reserve(rows * columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t ir = index.rows == 1 ? 0 : r;
      const std::size_t ic = index.columns == 1 ? 0 : c;
      // The index is broadcast too: a 1 by 2 index over a result 3 columns wide has no pick for
      // the third column, which becomes #N/A.
      if (ir >= index.rows || ic >= index.columns) {
        out.push_back(Value::error(ErrorValue::Na));
        continue;
      }
      const auto& p = picks[ir * index.columns + ic];
      if (const auto* e = std::get_if<Value>(&p)) {
        out.push_back(*e);
        continue;
      }
      // The dereference relies on the loop above having filled chosen for every pick that holds a
      // position.
      out.push_back(broadcast_at(*chosen[std::get<std::size_t>(p)], r, c).into_array_cell());
    }
  }
  return marked(Operand::array(Array::make(rows, columns, std::move(out))));
}

// An optional mode argument of XLOOKUP: the default when absent or left empty.
eval::Outcome<std::variant<std::int64_t, Value>> mode_at(std::span<const lowered::Node> args, std::size_t i,
                                                         std::int64_t default_value, const sheet::Ctx& ctx) {
  if (i >= args.size() || args[i].kind() == engine_core::ast::Expr::Kind::Missing) return default_value;
  auto v = eval_call::eval_in(args[i], ctx);
  if (!v) return tl::make_unexpected(std::move(v.error()));
  const auto n = number_in(*v);
  // An unreadable mode is a worksheet error for the caller to return, distinct from the failed
  // outcome above.
  if (const auto* e = std::get_if<Value>(&n)) return *e;
  return quirks::clamp_to<std::int64_t>(std::trunc(std::get<double>(n)), 0);
}

}  // namespace

// The result is a position in the full argument list, so 1 means the argument right after the
// index; an index that gives an error yields nothing.
std::optional<std::size_t> chosen_alternative(const Value& index, std::size_t count) {
  const auto k = selected(index, count);
  if (const auto* i = std::get_if<std::size_t>(&k)) return *i;
  return std::nullopt;
}

eval::Outcome<Operand> choose(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  const sheet::Ctx ictx = ctx.in_value_consumer();
  const auto one = [&](const Value& v) -> eval::Outcome<Operand> {
    const auto k = selected(v, args.size());
    if (const auto* e = std::get_if<Value>(&k)) return Operand::scalar(*e);
    // Only the chosen alternative is evaluated; a reference stays a reference.
    auto op = eval_reference::eval_operand(args[std::get<std::size_t>(k)], ictx);
    if (!op) return op;
    return marked(std::move(*op));
  };
  // The cheap path for an index known to be one value; an empty optional means the index must be
  // evaluated as an array, and a 1 by 1 array then rejoins the same path.
  if (auto single = eval_array::single_value(args[0], ictx)) {
    if (!*single) return tl::make_unexpected(std::move(single->error()));
    return one(**single);
  }
  auto index = eval_array::eval_array(args[0], ictx);
  if (!index) return tl::make_unexpected(std::move(index.error()));
  if (index->rows == 1 && index->columns == 1) return one(index->first());
  return choose_many(args, *index, ictx);
}

eval::Outcome<Operand> xlookup(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  // In an array evaluation an array of lookup values searches once for each; elsewhere an array
  // constant there is read as its first value.
  const bool spreads = eval_array::in_array_evaluation(ctx) && ctx.lambda_array == 0;
  std::optional<Array> many;
  Value lookup_value;
  if (spreads) {
    auto a = eval_array::eval_array(args[0], ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    // The full shape counts a padded array's repeated part. A lone value takes the single search,
    // which can return a whole row or column instead of one cell.
    if (a->full_rows() * a->full_columns() > 1)
      many = std::move(*a);
    else
      lookup_value = a->first();
  } else {
    auto v =
        args[0].has(lowered::kArrayLiteral) ? eval_array::first_value(args[0], ctx) : eval_call::eval_in(args[0], ctx);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    lookup_value = std::move(*v);
  }
  // A lone error ends the call before any other argument is evaluated. In an array of lookup
  // values each error stays in its own element instead.
  if (!many && lookup_value.is_error()) return Operand::scalar(std::move(lookup_value));
  Operand arrays[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto op = eval_reference::shape_operand(args[i + 1], ctx);
    if (!op) return op;
    // The keys are checked before the return argument is evaluated, so when both are errors the
    // keys' error is the result.
    if (const auto* s = op->as<Operand::Scalar>(); s && s->value.is_error()) return std::move(*op);
    arrays[i] = std::move(*op);
  }
  const Operand& keys = arrays[0];
  const Operand& returned = arrays[1];
  if (keys.kind() == Operand::Kind::Union || returned.kind() == Operand::Kind::Union)
    return Operand::scalar(Value::error(ErrorValue::Na, value::kNoMatch));

  std::int64_t modes[2] = {0, 1};
  for (std::size_t i = 0; i < 2; ++i) {
    // Arguments 4 and 5 are the match and search modes, defaulting to 0 and 1.
    auto m = mode_at(args, 4 + i, modes[i], ctx);
    if (!m) return tl::make_unexpected(std::move(m.error()));
    if (const auto* e = std::get_if<Value>(&*m)) return Operand::scalar(*e);
    modes[i] = std::get<std::int64_t>(*m);
  }
  const auto [match_mode, search_mode] = modes;
  // Tested ahead of the range check, so that this mode ends as a refused evaluation and not as
  // #VALUE!.
  if (match_mode == lookup_exact::kRegexMatch) return tl::make_unexpected(lookup_exact::regex_match_refusal("XLOOKUP"));
  const Value bad = Value::error(ErrorValue::Value);
  if (match_mode < -1 || match_mode > 2) return Operand::scalar(bad);
  if (search_mode < -2 || search_mode > 2 || search_mode == 0) return Operand::scalar(bad);
  if (match_mode == 2 && (search_mode == 2 || search_mode == -2)) return Operand::scalar(bad);

  const auto [key_rows, key_columns] = keys.whole_shape();
  const auto [rows, columns] = returned.whole_shape();
  // A single key cell counts as a column, so the return argument must then have one row but may
  // have many columns.
  const bool keys_in_row = key_rows == 1 && key_columns > 1;
  if (key_rows >= 2 && key_columns >= 2) return Operand::scalar(bad);
  // The return argument must match the keys along their direction; its other extent is free. Keys
  // A1:A5 with C1:E5 agree on 5 rows, and a match at position 2 returns C3:E3.
  if (keys_in_row ? columns != key_columns : rows != key_rows) return Operand::scalar(bad);

  // Built once from whichever kind the keys are, and reused for every lookup value below.
  lookup_approximate::Candidates c;
  if (const auto* s = keys.as<Operand::Scalar>()) c = lookup_approximate::Candidates::of_value(s->value);
  if (const auto* a = keys.as<Array>()) c = lookup_approximate::Candidates::of_array(*a);
  if (const auto* r = keys.as<Operand::Reference>())
    c = lookup_approximate::Candidates::of_area(r->area, functions::cells_of(ctx));
  const bool fallback = args.size() >= 4 && args[3].kind() != engine_core::ast::Expr::Kind::Missing;
  if (!many) {
    const auto found = lookup_exact::xlookup_position(lookup_value, {&c, 1}, match_mode, search_mode);
    if (found) {
      const std::uint64_t p = *found;
      return keys_in_row ? returned.select_rectangle(0, rows, p, p + 1)
                         : returned.select_rectangle(p, p + 1, 0, columns);
    }
    if (!fallback) return Operand::scalar(Value::error(ErrorValue::Na, value::kNoMatch));
    // Reached only after a failed search, so an unused fallback is not evaluated; as an operand it
    // may be more than one value.
    return eval_reference::eval_operand(args[3], ctx);
  }
  // One value per lookup value, in its shape: the first cell of the row or column found, or
  // the fallback's first value (evaluated once, and only when some value is not found).
  std::optional<Array> otherwise;
  std::optional<eval::Unsupported> refused;
  auto out = eval_array::zip_shapes({&*many, 1}, [&](std::span<const Value> pick) -> Value {
    const Value& v = pick[0];
    // The callback can return only a Value, so a failed fallback is parked in refused; later
    // elements then do no work and the outcome is discarded after the loop.
    if (refused) return Value();
    if (v.is_error()) return v;
    if (const auto found = lookup_exact::xlookup_position(v, {&c, 1}, match_mode, search_mode)) {
      const std::uint64_t p = *found;
      const Operand cell =
          keys_in_row ? returned.select_rectangle(0, 1, p, p + 1) : returned.select_rectangle(p, p + 1, 0, 1);
      const Value x = cell.top_left(functions::cells_of(ctx));
      // An empty cell found is converted to the empty result value before it enters the array.
      return x.is_empty_kind() ? Value::empty_result() : x;
    }
    if (!fallback) return Value::error(ErrorValue::Na, value::kNoMatch);
    if (!otherwise) {
      auto f = eval_array::eval_array(args[3], ctx);
      if (!f) {
        refused = std::move(f.error());
        return Value();
      }
      otherwise = std::move(*f);
    }
    return otherwise->first();
  });
  // Checked before the array, whose elements are meaningless once the fallback has failed.
  if (refused) return tl::make_unexpected(std::move(*refused));
  if (!out) return tl::make_unexpected(std::move(out.error()));
  return Operand::array(std::move(*out));
}

}  // namespace calc::lookup_selection
