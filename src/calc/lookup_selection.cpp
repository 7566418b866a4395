/*
 * Evaluates CHOOSE by working out the index first and then only the alternatives it selects. A
 * single index yields the chosen operand itself, while an array of indexes builds a new array cell
 * by cell. In that array a bad index spoils only its own cell, whereas a refusal ends the whole
 * call.
 */
#include "calc/lookup_selection.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "calc/coerce.h"
#include "calc/eval_array.h"
#include "calc/eval_reference.h"
#include "calc/lowered.h"
#include "calc/sheet.h"

namespace calc::lookup_selection {

using value::Array;
using value::ErrorValue;
using value::Value;

namespace {

// The alternative an index value selects (1-based), or the error it gives.
std::variant<std::size_t, Value> selected(const Value& index, std::size_t alternatives, const sheet::Ctx& ctx) {
  if (index.is_error()) return index;
  const auto n = coerce::value_to_number_at(index, ctx.date_settings());
  if (!n) return Value::error(n.error());
  const double k = std::trunc(*n);
  // Written as !(k >= 1) so that NaN is rejected too, before the cast. An index of 2.9 picks
  // alternative 2, and 0.9 truncates to 0 and gives #VALUE!.
  if (!(k >= 1) || k > static_cast<double>(alternatives)) return Value::error(ErrorValue::Value);
  return static_cast<std::size_t>(k);
}

}  // namespace

eval::Outcome<value::Operand> choose(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  // The index is args[0], so a 1-based choice k is directly args[k]. Without arguments this
  // subtraction would wrap around.
  const std::size_t alternatives = args.size() - 1;
  const auto chose = [&](const Value& v) -> eval::Outcome<value::Operand> {
    const auto k = selected(v, alternatives, ctx);
    if (const auto* e = std::get_if<Value>(&k)) return value::Operand::scalar(*e);
    // Only the chosen alternative is evaluated; a reference stays a reference.
    return eval_reference::eval_operand(args[std::get<std::size_t>(k)], ctx);
  };
  // An empty result means the index is not known to be a single value, and it is then evaluated as
  // an array.
  if (auto single = eval_array::single_value(args[0], ctx)) {
    if (!*single) return tl::make_unexpected(std::move(single->error()));
    return chose(**single);
  }
  auto index = eval_array::eval_array(args[0], ctx);
  if (!index) return tl::make_unexpected(std::move(index.error()));
  if (index->rows == 1 && index->columns == 1) return chose(index->first());
  // Checked before the result's memory is reserved.
  if (auto refused = eval_array::too_large(index->rows, index->columns)) return tl::make_unexpected(*refused);
  // Indexed by the 1-based choice, so slot 0 stays empty. A filled slot is reused, so an
  // alternative picked by many cells is evaluated once.
  std::vector<std::optional<Array>> chosen(alternatives + 1);
  std::vector<Value> out;
  out.reserve(index->rows * index->columns);
  const auto cells = index->cells();
  for (std::size_t r = 0; r < index->rows; ++r) {
    for (std::size_t c = 0; c < index->columns; ++c) {
      const auto k = selected(cells[r * index->columns + c], alternatives, ctx);
      if (const auto* e = std::get_if<Value>(&k)) {
        out.push_back(*e);
        continue;
      }
      auto& alt = chosen[std::get<std::size_t>(k)];
      if (!alt) {
        auto a = eval_array::eval_array(args[std::get<std::size_t>(k)], ctx);
        if (!a) return tl::make_unexpected(std::move(a.error()));
        alt = std::move(*a);
      }
      out.push_back(eval_array::broadcast_pick(*alt, r, c));
    }
  }
  return value::Operand::array(Array::make(index->rows, index->columns, std::move(out)));
}

eval::Outcome<value::Operand> xlookup(std::span<const lowered::Node>, const sheet::Ctx&) {
  return eval::not_supported_yet("XLOOKUP");
}

}  // namespace calc::lookup_selection
