/*
 * Evaluates LOOKUP's arguments into operands and hands them to the search, reads single positions
 * out of a result operand, and reduces CHOOSE's operand to one value. An evaluation that cannot be
 * carried out comes back as the failed outcome, while worksheet errors travel as ordinary values.
 * The context built here for whole arguments also serves CHOOSE's array form.
 */
#include "calc/functions/lookup/lookup_returned.h"

#include <utility>

#include "calc/eval/eval_array.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/functions/lookup/lookup_approximate.h"
#include "calc/functions/lookup/lookup_selection.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "engine_core/reference/reference.h"

namespace calc::lookup_returned {

using value::Operand;
using value::Value;

sheet::Ctx whole_argument_context(const sheet::Ctx& ctx) {
  sheet::Ctx c = ctx;
  c.lambda_array = 0;
  // The caller's array_context is saved in outer_array before being overwritten; an outer_array
  // already set is kept, so nested calls still see the outermost setting.
  if (!c.outer_array) c.outer_array = ctx.array_context;
  c.array_context = true;
  return c;
}

eval::Outcome<Value> lookup_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  functions::OperandBuf operands(args.size());
  const sheet::Ctx whole = whole_argument_context(ctx);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only the lookup value is evaluated in the caller's own context; the table and result
    // arguments are taken whole.
    auto op = eval_reference::eval_operand(args[i], i == 0 ? ctx : whole);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    operands.items().push_back(std::move(*op));
  }
  return lookup_approximate::lookup(operands.view(), ctx);
}

std::optional<value::Area> result_cell(const value::Area& a, std::uint64_t index) {
  // One row of several columns is read rightwards, everything else downwards, a single cell
  // included: index 4 on B2:D2 is F2, but on B2 it is B6.
  const bool along_row = a.rows() == 1 && a.columns() > 1;
  const std::uint64_t col = a.first_col + (along_row ? index : 0);
  const std::uint64_t row = a.first_row + (along_row ? 0 : index);
  // Read on past the range, but never past the sheet's edge.
  if (col > engine_core::reference::kLastCol || row > engine_core::reference::kLastRow) return std::nullopt;
  return value::Area::cell(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row), a.sheet);
}

Value lookup_result_at(const Operand& result, std::uint64_t index, const sheet::Ctx& ctx) {
  switch (result.kind()) {
    case Operand::Kind::Scalar: return index == 0 ? result.as<Operand::Scalar>()->value : Value();
    case Operand::Kind::Array: {
      const value::Array& a = *result.as<value::Array>();
      // A padded array's full shape can exceed its stored cells, so the index is split by full
      // width: index 4 at width 3 is row 1, column 1.
      if (a.padded()) {
        // By the whole shape, row by row, the repeated part included.
        if (a.full_columns() == 0 || index >= a.full_rows() * a.full_columns()) return Value();
        return a.at(index / a.full_columns(), index % a.full_columns());
      }
      const auto cells = a.cells();
      return index < cells.size() ? cells[index] : Value();
    }
    case Operand::Kind::Reference: {
      const auto cell = result_cell(result.as<Operand::Reference>()->area, index);
      return cell ? functions::cells_of(ctx).read_one(*cell) : Value();
    }
    case Operand::Kind::Union: break;
  }
  return Value::error(value::ErrorValue::Na, value::kNoMatch);
}

eval::Outcome<Value> choose_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  auto op = lookup_selection::choose(args, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  auto top = op->into_array_top_left();
  // The first step settles arrays; whatever is still an operand is resolved against the formula
  // cell.
  if (auto* v = std::get_if<Value>(&top)) return std::move(*v);
  return std::get<Operand>(top).reference_scalar_at(functions::cells_of(ctx), ctx.cell,
                                                    eval_array::in_array_evaluation(ctx));
}

}  // namespace calc::lookup_returned
