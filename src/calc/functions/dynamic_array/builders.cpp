// SEQUENCE, MUNIT, MMULT, MINVERSE and the regressions (LINEST, LOGEST, TREND, GROWTH).

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "calc/eval/applicators.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/lowered.h"
#include "calc/functions/dynamic_array/applicator_sort_set.h"
#include "calc/functions/dynamic_array/padded.h"
#include "calc/functions/dynamic_array/shaping.h"
#include "calc/functions/matrix.h"
#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"

namespace calc::applicator_shape {

namespace ast = engine_core::ast;
namespace ss = applicator_sort_set;
using value::Array;
using value::ErrorValue;
using value::Value;

namespace {

// An array argument of the matrix functions, evaluated in an array context.
eval::Outcome<Array> matrix_arg(const lowered::Node& arg, const sheet::Ctx& ctx) {
  return eval_array::eval_array(arg, ss::array_context(ctx));
}

// An argument's numbers by the matrix reader, or the error value that stopped it.
std::variant<std::vector<double>, Value> numbers_of(const Array& a) { return matrix::numbers(a); }

}  // namespace

eval::Outcome<Array> sequence(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.empty() || args.size() > 4) return refuse(ErrorValue::Value);
  double given[4] = {1, 1, 1, 1};
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto x = ss::number_arg(args, i, ctx, given[i]);
    if (!x) return tl::make_unexpected(std::move(x.error()));
    if (auto* e = std::get_if<Array>(&*x)) return std::move(*e);
    given[i] = std::get<double>(*x);
  }
  const auto counted = counts(given[0], given[1]);
  if (const auto* e = std::get_if<Array>(&counted)) return *e;
  const auto [rows, columns] = std::get<std::pair<std::uint32_t, std::uint32_t>>(counted);
  if (eval_array::too_large(rows, columns))
    return eval::refuse(fmt::format("SEQUENCE({},{}) is larger than this engine builds at once", rows, columns));
  std::vector<Value> out;
  out.reserve(std::size_t{rows} * columns);
  double x = given[2];
  for (std::size_t i = 0; i < std::size_t{rows} * columns; ++i) {
    out.push_back(Value::number(x));
    x += given[3];
  }
  return Array::make(rows, columns, std::move(out));
}

eval::Outcome<Array> munit(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 1) return refuse(ErrorValue::Value);
  auto k = int_arg(args, 0, ctx);
  if (!k) return tl::make_unexpected(std::move(k.error()));
  if (auto* e = std::get_if<Array>(&*k)) return std::move(*e);
  if (std::holds_alternative<Absent>(*k) || std::get<std::int64_t>(*k) <= 0) return refuse(ErrorValue::Value);
  const auto n = static_cast<std::uint64_t>(std::get<std::int64_t>(*k));
  if (eval_array::too_large(n, n))
    return eval::refuse(fmt::format("MUNIT({}) is larger than this engine builds at once", n));
  std::vector<Value> out(n * n, Value::number(0));
  for (std::uint64_t i = 0; i < n; ++i) out[i * n + i] = Value::number(1);
  return Array::make(n, n, std::move(out));
}

eval::Outcome<Array> mmult(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 2) return refuse(ErrorValue::Value);
  auto a = ss::padded_arg(args[0], ctx, false);
  if (!a) return tl::make_unexpected(std::move(a.error()));
  auto b = ss::padded_arg(args[1], ctx, false);
  if (!b) return tl::make_unexpected(std::move(b.error()));
  // The shapes are those of the whole references; an error cell of a 1 × 1 argument is data.
  const auto full = [](ss::PaddedRead& r) -> std::optional<Array> {
    if (auto* e = std::get_if<ss::Ending>(&r)) return Array::make(1, 1, {e->result.first()});
    const auto& p = std::get<ss::Padded>(r);
    if (p.rows == p.read.rows && p.columns == p.read.columns) return p.read;
    return std::nullopt;
  };
  std::optional<Array> x = full(*a);
  std::optional<Array> y = full(*b);
  const std::uint64_t ar = x ? x->rows : std::get<ss::Padded>(*a).rows;
  const std::uint64_t ac = x ? x->columns : std::get<ss::Padded>(*a).columns;
  const std::uint64_t br = y ? y->rows : std::get<ss::Padded>(*b).rows;
  const std::uint64_t bc = y ? y->columns : std::get<ss::Padded>(*b).columns;
  if (ac != br) return refuse(ErrorValue::Value);
  if (auto big = eval_array::too_large(ar, bc)) return tl::make_unexpected(std::move(*big));
  // Reading past the written part gives zeros; the whole shape is built only within bounds.
  const auto whole = [](const ss::PaddedRead& r, std::uint64_t rows, std::uint64_t cols) -> eval::Outcome<Array> {
    if (auto big = eval_array::too_large(rows, cols)) return tl::make_unexpected(std::move(*big));
    const auto& p = std::get<ss::Padded>(r);
    std::vector<Value> v;
    v.reserve(rows * cols);
    for (std::uint64_t i = 0; i < rows; ++i)
      for (std::uint64_t j = 0; j < cols; ++j) v.push_back(p.at(i, j));
    return Array::make(rows, cols, std::move(v));
  };
  if (!x) {
    auto w = whole(*a, ar, ac);
    if (!w) return tl::make_unexpected(std::move(w.error()));
    x = std::move(*w);
  }
  if (!y) {
    auto w = whole(*b, br, bc);
    if (!w) return tl::make_unexpected(std::move(w.error()));
    y = std::move(*w);
  }
  auto r = matrix::multiply(*x, *y);
  if (auto* e = std::get_if<Value>(&r)) return Array::value_result(std::move(*e));
  return std::get<Array>(std::move(r));
}

eval::Outcome<Array> minverse(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 1) return refuse(ErrorValue::Value);
  auto a = matrix_arg(args[0], ctx);
  if (!a) return tl::make_unexpected(std::move(a.error()));
  auto r = matrix::inverse(*a);
  if (auto* e = std::get_if<Value>(&r)) return Array::value_result(std::move(*e));
  return std::get<Array>(std::move(r));
}

eval::Outcome<Array> regression(std::span<const lowered::Node> args, const sheet::Ctx& ctx, int mode) {
  if (args.empty() || args.size() > 4) return refuse(ErrorValue::Value);
  const bool logarithmic = mode == 1 || mode == 3;
  const bool fit_only = mode <= 1;
  auto ya = matrix_arg(args[0], ctx);
  if (!ya) return tl::make_unexpected(std::move(ya.error()));
  auto yr = numbers_of(*ya);
  if (auto* e = std::get_if<Value>(&yr)) return Array::value_result(std::move(*e));
  std::vector<double> y = std::get<std::vector<double>>(std::move(yr));
  const std::size_t n = y.size();
  if (logarithmic) {
    for (double& v : y) {
      if (!(v > 0)) return refuse(ErrorValue::Num);
      v = std::log(v);
    }
  }
  Array xa;
  if (args.size() >= 2) {
    auto a = matrix_arg(args[1], ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    xa = std::move(*a);
  } else {
    std::vector<Value> seq;
    for (std::size_t i = 0; i < n; ++i) seq.push_back(Value::number(static_cast<double>(i + 1)));
    xa = Array::make(n, 1, std::move(seq));
  }
  auto xr = numbers_of(xa);
  if (auto* e = std::get_if<Value>(&xr)) return Array::value_result(std::move(*e));
  const auto& xs = std::get<std::vector<double>>(xr);
  std::vector<double> x;
  std::size_t k = 0;
  if (xa.rows == n) {
    k = xa.columns;
    x = xs;
  } else if (xa.columns == n) {
    k = xa.rows;
    x.reserve(xs.size());
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < k; ++j) x.push_back(xs[j * n + i]);
  } else {
    return refuse(ErrorValue::Ref);
  }
  bool constant = true;
  const std::size_t const_at = fit_only ? 2 : 3;
  if (args.size() > const_at) {
    auto b = bool_arg(args[const_at], ctx);
    if (!b) return tl::make_unexpected(std::move(b.error()));
    if (auto* e = std::get_if<Array>(&*b)) return std::move(*e);
    constant = std::get<bool>(*b);
  }
  auto fit = matrix::regress(y, x, n, k, constant);
  if (auto* e = std::get_if<Value>(&fit)) return Array::value_result(std::move(*e));
  const auto& coef = std::get<std::vector<double>>(fit);
  const double intercept = constant ? coef[k] : 0.0;
  if (fit_only) {
    std::vector<Value> out;
    for (std::size_t j = k; j-- > 0;) out.push_back(Value::number(logarithmic ? std::exp(coef[j]) : coef[j]));
    out.push_back(Value::number(logarithmic ? std::exp(intercept) : intercept));
    return Array::make(1, k + 1, std::move(out));
  }
  std::vector<double> nx;
  if (args.size() >= 3) {
    auto a = matrix_arg(args[2], ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    auto r = numbers_of(*a);
    if (auto* e = std::get_if<Value>(&r)) return Array::value_result(std::move(*e));
    nx = std::get<std::vector<double>>(std::move(r));
  } else {
    nx = xs;  // known_x in its stored order
  }
  const std::size_t points = k == 0 ? 0 : nx.size() / k;
  // Fewer new values than variables leave no point: no cell can hold an empty array.
  if (points == 0) return refuse(ErrorValue::Ref);
  std::vector<Value> out;
  out.reserve(points);
  for (std::size_t p = 0; p < points; ++p) {
    double v = logarithmic ? (constant ? std::exp(intercept) : 1.0) : intercept;
    for (std::size_t j = 0; j < k; ++j) {
      if (logarithmic)
        v *= std::exp(coef[j] * nx[p * k + j]);
      else
        v += coef[j] * nx[p * k + j];
    }
    out.push_back(std::isfinite(v) ? Value::number(v) : Value::error(ErrorValue::Num, value::kNotFinite));
  }
  return Array::make(points, 1, std::move(out));
}

}  // namespace calc::applicator_shape
