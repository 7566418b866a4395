#include "calc/functions/dynamic_array/applicator_mapping.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "calc/eval/applicators.h"
#include "calc/eval/array_bound.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/lowered.h"
#include "calc/functions/dynamic_array/applicator_sort_set.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"
#include "engine_core/reference/unicode.h"

namespace calc::applicator_mapping {

using value::Array;
using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

Array bad() { return applicators::refuse(ErrorValue::Value); }

// The LAMBDA argument that takes the wanted number of arguments, or nothing.
std::optional<eval_lambda::Lambda> function_arg(const lowered::Node& node, std::size_t params,
                                                const sheet::Ctx& ctx) {
  auto l = eval_lambda::lambda_at(node, ctx);
  if (!l || !l->takes(params)) return std::nullopt;
  return l;
}

std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    if (engine_core::unicode::is_continuation(c)) continue;
    n += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
  }
  return n;
}

// A MAKEARRAY count: a whole number of at least 1, TRUE, or text reading as one.
std::variant<std::uint64_t, Array> count_of(const Value& v) {
  if (v.is_error()) return Array::value_result(v);
  std::optional<double> x;
  if (const double* d = v.as<double>()) x = *d;
  if (const bool* b = v.as<bool>(); b && *b) x = 1;
  if (const auto* t = v.as<value::Text>()) x = coerce::text_to_number_at(t->view(), {});
  if (!x || !(*x >= 1) || std::trunc(*x) != *x) return bad();
  if (*x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*x);
}

}  // namespace

Array materialized(std::size_t rows, std::size_t columns, std::vector<Value> values, bool text_check) {
  if (text_check)
    for (const Value& v : values)
      if (const auto* t = v.as<value::Text>(); t && utf16_units(t->view()) > 255)
        return Array::scalar(Value::error(ErrorValue::Na));
  return Array::make(rows, columns, std::move(values));
}

eval::Outcome<Array> map(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() < 2) return bad();
  const auto fn = function_arg(args.back(), args.size() - 1, ctx);
  if (!fn) return bad();
  const sheet::Ctx actx = applicator_sort_set::array_context(ctx);
  std::vector<Array> arrays;
  // The whole shape, and the part of it the arguments store: past that part (whole columns
  // read only as far as the sheet is written) each row and column of an argument repeats.
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::size_t stored_rows = 0;
  std::size_t stored_columns = 0;
  bool one_shape = true;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    auto op = eval_reference::eval_operand(args[i], actx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    if (op->kind() == Operand::Kind::Scalar) return bad();
    auto a = eval_array::eval_array(args[i], actx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    if (!arrays.empty() && (a->full_rows() != arrays[0].full_rows() || a->full_columns() != arrays[0].full_columns()))
      one_shape = false;
    rows = std::max(rows, a->full_rows());
    columns = std::max(columns, a->full_columns());
    stored_rows = std::max(stored_rows, a->rows);
    stored_columns = std::max(stored_columns, a->columns);
    arrays.push_back(std::move(*a));
  }
  // Arguments of different shapes give #N/A past each one's end, which does not repeat: the
  // whole shape is computed. The tallest by the widest argument: one long column and one long
  // row ask for billions.
  if (!one_shape) {
    stored_rows = rows;
    stored_columns = columns;
  }
  if (auto big = eval_array::too_large(stored_rows, stored_columns)) return tl::make_unexpected(std::move(*big));
  if (auto big = eval_array::too_many(rows, columns)) return tl::make_unexpected(std::move(*big));
  std::vector<Operand> operands;
  operands.reserve(arrays.size());
  eval_lambda::Calls call(*fn, ctx);
  std::optional<eval::Outcome<Array>> failed;
  const Array out =
      eval_array::repeating(stored_rows, stored_columns, rows, columns, [&](std::size_t r, std::size_t c) {
        if (failed) return Value();
        operands.clear();
        for (const Array& a : arrays) {
          if (r >= a.full_rows() || c >= a.full_columns()) return Value::error(ErrorValue::Na);
          // g++ 12 at -O3 takes the moved-from temporary inside Operand::scalar for one whose text
          // was never built (-Wmaybe-uninitialized); every path through it constructs the value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
          operands.push_back(Operand::scalar(a.at(r, c)));
#pragma GCC diagnostic pop
        }
        auto answer = call(operands);
        if (!answer) {
          failed = tl::make_unexpected(std::move(answer.error()));
          return Value();
        }
        auto v = eval_lambda::one_cell(*answer);
        if (!v) {
          failed = bad();
          return Value();
        }
        return std::move(*v);
      });
  if (failed) return std::move(*failed);
  if (ctx.lambda_array != 0 && out.values)
    for (const Value& v : *out.values)
      if (const auto* t = v.as<value::Text>(); t && utf16_units(t->view()) > 255)
        return Array::scalar(Value::error(ErrorValue::Na));
  return out;
}

eval::Outcome<Array> reduce(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool scan) {
  if (args.size() != 3) return bad();
  const auto fn = function_arg(args[2], 2, ctx);
  if (!fn) return bad();
  // REDUCE's accumulator is whatever the last call answered, an array as well as one value:
  // REDUCE(, rows, LAMBDA(a, r, VSTACK(a, r))) builds a table. SCAN's is one value a step.
  // An initial value left out (an empty first argument, not an empty cell) is no value at all:
  // the first element is the accumulator the function starts from, and SCAN shows it as is.
  bool seeded = args[0].kind() != engine_core::ast::Expr::Kind::Missing;
  // One value, or the array the last call built.
  eval_lambda::Calls::Answer acc = Value();
  if (seeded) {
    auto init = eval_array::eval_array(args[0], ctx);
    if (!init) return tl::make_unexpected(std::move(init.error()));
    if (scan) {
      acc = init->first();
    } else {
      acc = std::move(*init);
    }
  }
  auto data = eval_array::eval_array(args[1], applicator_sort_set::array_context(ctx));
  if (!data) return tl::make_unexpected(std::move(data.error()));
  // An array of one value counts as that value.
  const auto one_value = [](const eval_lambda::Calls::Answer& a) -> const Value* {
    if (const auto* v = std::get_if<Value>(&a)) return v;
    const Array& array = std::get<Array>(a);
    return array.one_cell() || array.cells().empty() ? &array.first() : nullptr;
  };
  eval_lambda::Calls call(*fn, ctx);
  std::vector<Value> out;
  if (scan) out.reserve(data->cells().size());
  std::array<Operand, 2> operands;
  for (const Value& v : data->cells()) {
    if (!seeded) {
      seeded = true;
      acc = v;
      if (scan) out.push_back(v);
      continue;
    }
    const Value* single = one_value(acc);
    operands[0] = single ? Operand::scalar(*single) : Operand::array(std::get<Array>(acc));
    operands[1] = Operand::scalar(v);
    auto answer = call(operands);
    if (!answer) return tl::make_unexpected(std::move(answer.error()));
    if (scan) {
      auto one = eval_lambda::one_cell(*answer);
      if (!one) return bad();
      out.push_back(*one);
      acc = std::move(*one);
    } else {
      acc = std::move(*answer);
    }
  }
  if (scan) return materialized(data->rows, data->columns, std::move(out), ctx.lambda_array != 0);
  if (const Value* single = one_value(acc)) return Array::value_result(*single);
  // An array built up by the calls is REDUCE's own result, free to spill.
  Array& built = std::get<Array>(acc);
  built.first_cell_input = false;
  built.passed_on = false;
  built.single_value = false;
  return std::move(built);
}

eval::Outcome<Array> by_axis(std::span<const lowered::Node> args, const sheet::Ctx& ctx, bool by_columns) {
  if (args.size() != 2) return bad();
  const auto fn = function_arg(args[1], 1, ctx);
  if (!fn) return bad();
  auto data = eval_array::eval_array(args[0], applicator_sort_set::array_context(ctx));
  if (!data) return tl::make_unexpected(std::move(data.error()));
  const Array& a = *data;
  const std::size_t lines = by_columns ? a.columns : a.rows;
  const std::size_t length = by_columns ? a.rows : a.columns;
  std::vector<Value> out;
  out.reserve(lines);
  eval_lambda::Calls call(*fn, ctx);
  for (std::size_t i = 0; i < lines; ++i) {
    std::vector<Value> line;
    line.reserve(length);
    for (std::size_t j = 0; j < length; ++j) line.push_back(a.cells()[by_columns ? j * a.columns + i : i * a.columns + j]);
    const Operand operand[1] = {
        Operand::array(by_columns ? Array::make(length, 1, std::move(line)) : Array::make(1, length, std::move(line)))};
    auto answer = call(operand);
    if (!answer) return tl::make_unexpected(std::move(answer.error()));
    auto v = eval_lambda::one_cell(*answer);
    if (!v) return bad();
    out.push_back(std::move(*v));
  }
  return by_columns ? materialized(1, lines, std::move(out), ctx.lambda_array != 0)
                    : materialized(lines, 1, std::move(out), ctx.lambda_array != 0);
}

eval::Outcome<Array> makearray(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 3) return bad();
  const auto fn = function_arg(args[2], 2, ctx);
  if (!fn) return bad();
  std::uint64_t n[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto v = eval_call::eval_in(args[i], ctx);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    auto c = count_of(*v);
    if (auto* e = std::get_if<Array>(&c)) return std::move(*e);
    n[i] = std::get<std::uint64_t>(c);
  }
  if (eval_array::too_large(n[0], n[1]))
    return eval::refuse(fmt::format("MAKEARRAY({},{}) is larger than this engine builds at once", n[0], n[1]));
  std::vector<Value> out;
  out.reserve(n[0] * n[1]);
  eval_lambda::Calls call(*fn, ctx);
  for (std::uint64_t r = 1; r <= n[0]; ++r)
    for (std::uint64_t c = 1; c <= n[1]; ++c) {
      const Operand operands[2] = {Operand::scalar(Value::number(static_cast<double>(r))),
                                   Operand::scalar(Value::number(static_cast<double>(c)))};
      auto answer = call(operands);
      if (!answer) return tl::make_unexpected(std::move(answer.error()));
      auto v = eval_lambda::one_cell(*answer);
      if (!v) return bad();
      out.push_back(std::move(*v));
    }
  return materialized(n[0], n[1], std::move(out), ctx.lambda_array != 0);
}

}  // namespace calc::applicator_mapping
