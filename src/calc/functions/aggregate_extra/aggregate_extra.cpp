#include "calc/functions/aggregate_extra/aggregate_extra.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>

#include "calc/eval/eval_array.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/functions/stats.h"
#include "calc/value/coerce.h"
#include "calc/value/quirks.h"

namespace calc::aggregate_extra {

using value::ErrorValue;
using value::ExcelError;
using value::Flow;
using value::Operand;
using value::Value;

namespace {

Value bad_number() { return Value::error(ErrorValue::Value); }
Value div0() { return Value::error(ErrorValue::Div0); }
Value num_error() { return Value::error(ErrorValue::Num); }

// Whether a referenced cell is left out before its value is looked at.
bool skipped(const value::CellId& id, const Skipping& s, const value::Sheets& cells) {
  if (s.ignore_nested && cells.is_aggregate_formula(id)) return true;
  if (s.hidden == HiddenRows::Keep) return false;
  const auto hidden = cells.row_hidden(id.sheet, id.row);
  if (!hidden) return false;
  return s.hidden == HiddenRows::SkipAll || *hidden == value::RowHidden::Filter;
}

// Every area of a reference or union operand, visited cell by cell with the skipping rules.
// The visitors pass over empty cells, so the runs of cells holding nothing are not visited:
// a whole column costs the cells its sheet holds.
template <class Visitor>
bool visit_referenced(const Operand& op, const Skipping& s, const value::Sheets& cells, Visitor&& visitor) {
  auto one = [&](const value::Area& area) {
    return cells.visit_held(area, [&](const value::CellId& id, const Value& v, std::uint64_t count) {
      if (count != 1 || skipped(id, s, cells)) return Flow::Continue;
      return visitor(v);
    });
  };
  if (const auto* r = op.as<Operand::Reference>()) return one(r->area);
  for (const value::Area& area : op.as<Operand::Union>()->areas)
    if (!one(area)) return false;
  return true;
}

bool total_less(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

// (−0 + Σx) / n and the squared deviations summed from −0, left to right.
double mean_of(std::span<const double> xs) {
  double sum = -0.0;
  for (double x : xs) sum += x;
  return sum / static_cast<double>(xs.size());
}

Value variance(std::span<const double> xs, bool sample, bool root) {
  const std::size_t n = xs.size();
  if (sample ? n < 2 : n < 1) return div0();
  const double mean = mean_of(xs);
  double squares = -0.0;
  for (double x : xs) squares += (x - mean) * (x - mean);
  const double v = squares / static_cast<double>(sample ? n - 1 : n);
  return stats::number_result(root ? std::sqrt(v) : v);
}

Value mode_of(std::span<const double> xs) {
  // Keys are the bit patterns read as unsigned integers; −0 shares the key of 0.
  thread_local std::map<std::uint64_t, std::pair<double, std::uint64_t>> counts;
  counts.clear();
  for (double x : xs) {
    const std::uint64_t key = x == 0 ? 0 : std::bit_cast<std::uint64_t>(x);
    auto [it, inserted] = counts.try_emplace(key, x, 0);
    ++it->second.second;
  }
  const std::pair<double, std::uint64_t>* best = nullptr;
  for (const auto& [key, entry] : counts)
    if (!best || entry.second >= best->second) best = &entry;  // ties: the largest key, met last
  if (!best || best->second < 2) return Value::error(ErrorValue::Na);
  return stats::number_result(best->first);
}

Value median_of(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) return num_error();
  if (n % 2 == 1) return stats::number_result(sorted[n / 2]);
  const double a = sorted[n / 2 - 1];
  const double b = sorted[n / 2];
  return stats::number_result(a + (b - a) * 0.5);
}

// The option's settings of AGGREGATE.
Skipping aggregate_skipping(int options) {
  Skipping s;
  s.ignore_errors = options == 2 || options == 3 || options == 6 || options == 7;
  s.ignore_nested = options < 4;
  s.hidden = options % 2 == 1 ? HiddenRows::SkipAll : HiddenRows::Keep;
  return s;
}

std::vector<double>& scratch() {
  thread_local std::vector<double> numbers;
  numbers.clear();
  return numbers;
}

Value subtotal(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  const auto f = functions::scalar_number(operands[0], ctx);
  if (!f) return Value::error(f.error());
  // The range is tested in doubles: 1E+300 saturated would pass for 9223372036854775807.
  const double t = std::trunc(*f);
  if (!(std::fabs(t) < 9223372036854775808.0)) return bad_number();
  const auto whole = static_cast<std::int64_t>(t);
  // 1 to 11 count hidden rows a filter leaves, 101 to 111 leave out every hidden row; nothing
  // else is a function number (201 is not 101 again).
  const std::int64_t h = whole > 100 ? whole - 100 : whole;
  if (h < 1 || h > 11) return bad_number();
  Skipping s;
  s.hidden = whole > 99 ? HiddenRows::SkipAll : HiddenRows::SkipFiltered;
  const auto refs = operands.subspan(1);
  if (h == 3) return Value::number(count_nonblank_operands(refs, s, ctx));
  // COUNT counts numbers: an error is not one, whatever the option.
  if (h == 2) s.ignore_errors = true;
  auto& numbers = scratch();
  if (auto e = collect_numeric_operands(refs, s, ctx, numbers)) return Value::error(*e);
  return reduce(static_cast<int>(h), numbers, 0);
}

Value aggregate(std::span<const Operand> operands, const sheet::Ctx& ctx) {
  const auto f = functions::scalar_number(operands[0], ctx);
  if (!f) return Value::error(f.error());
  const auto o = functions::scalar_number(operands[1], ctx);
  if (!o) return Value::error(o.error());
  const double number = std::trunc(*f);
  const double options = std::trunc(*o);
  if (!(number >= 1 && number <= 19) || !(options >= 0 && options <= 7)) return bad_number();
  const int num = static_cast<int>(number);
  Skipping s = aggregate_skipping(static_cast<int>(options));
  if (num == 2) s.ignore_errors = true;  // COUNT counts numbers: an error is not one
  auto refs = operands.subspan(2);
  double k = 0;
  if (num >= 14) {
    if (refs.size() < 2) return bad_number();
    const auto kv = functions::scalar_number(refs.back(), ctx);
    if (!kv) return Value::error(kv.error());
    k = *kv;
    refs = refs.first(refs.size() - 1);
  }
  // The functions of one value per call take references only; the k-th value and percentile
  // functions also take arrays, as in AGGREGATE(14, 6, range / (condition), k).
  if (num < 14)
    for (const Operand& op : refs)
      if (op.kind() == Operand::Kind::Array) return bad_number();
  if (num == 3) return Value::number(count_nonblank_operands(refs, s, ctx));
  if (num == 13)
    for (const Operand& op : refs)
      if (op.kind() == Operand::Kind::Union)
        return s.ignore_errors ? Value::error(ErrorValue::Na, value::kNoMatch) : bad_number();
  auto& numbers = scratch();
  if (auto e = collect_numeric_operands(refs, s, ctx, numbers)) return Value::error(*e);
  return reduce(num, numbers, k);
}

}  // namespace

std::optional<ExcelError> collect_numeric_operands(std::span<const Operand> operands, const Skipping& s,
                                                   const sheet::Ctx& ctx, std::vector<double>& out) {
  const value::Sheets& cells = functions::cells_of(ctx);
  const auto settings = ctx.date_settings();
  std::optional<ExcelError> error;
  auto take = [&](const Value& v) {
    if (const double* x = v.as<double>()) {
      out.push_back(*x);
    } else if (const auto* e = v.as<ExcelError>(); e && !s.ignore_errors) {
      error = *e;
      return Flow::Stop;
    }
    return Flow::Continue;
  };
  for (const Operand& op : operands) {
    switch (op.kind()) {
      case Operand::Kind::Scalar: {
        const Value v = functions::scalar(op, ctx);
        if (const auto* e = v.as<ExcelError>()) {
          if (s.ignore_errors) continue;
          return *e;
        }
        if (v.kind() == Value::Kind::Text) {
          const auto x = coerce::text_to_number_at(v.as<value::Text>()->view(), settings);
          if (x) {
            out.push_back(*x);
          } else if (!s.ignore_errors) {
            return ExcelError::of(ErrorValue::Value, value::kWrongKind);
          }
          continue;
        }
        const auto x = coerce::value_to_number_at(v, settings);
        if (x) out.push_back(*x);
        continue;
      }
      case Operand::Kind::Array:
        for (const Value& v : op.as<value::Array>()->cells())
          if (take(v) == Flow::Stop) return error;
        continue;
      default:
        if (!visit_referenced(op, s, cells, take)) return error;
    }
  }
  return std::nullopt;
}

double count_nonblank_operands(std::span<const Operand> operands, const Skipping& s, const sheet::Ctx& ctx) {
  const value::Sheets& cells = functions::cells_of(ctx);
  double count = 0;
  auto counted = [&](const Value& v) {
    if (!v.is_empty_kind() && !(s.ignore_errors && v.kind() == Value::Kind::Error)) ++count;
    return Flow::Continue;
  };
  for (const Operand& op : operands) {
    switch (op.kind()) {
      case Operand::Kind::Scalar:
        if (!functions::scalar(op, ctx).is_empty_kind()) ++count;
        continue;
      case Operand::Kind::Array:
        for (const Value& v : op.as<value::Array>()->cells()) counted(v);
        continue;
      default: visit_referenced(op, s, cells, counted);
    }
  }
  return count;
}

Value percentile(std::vector<double>& numbers, double p) {
  const std::size_t n = numbers.size();
  if (n == 0) return num_error();
  std::sort(numbers.begin(), numbers.end(), total_less);
  const double h = p * static_cast<double>(n + 1);
  if (!(h >= 1 && h <= static_cast<double>(n))) return num_error();
  const double i = std::floor(h);
  const auto at = static_cast<std::size_t>(i) - 1;
  if (h != i && at + 1 < n) return stats::number_result(numbers[at] + (h - i) * (numbers[at + 1] - numbers[at]));
  return stats::number_result(numbers[at]);
}

Value reduce(int number, std::vector<double>& xs, double k) {
  const std::size_t n = xs.size();
  switch (number) {
    case 1: return n == 0 ? div0() : stats::number_result(mean_of(xs));
    case 2: return Value::number(static_cast<double>(n));
    case 4:
    case 5: {
      if (n == 0) return Value::number(0);
      double r = xs[0];
      for (double x : xs) r = number == 4 ? std::fmax(r, x) : std::fmin(r, x);
      return stats::number_result(r);
    }
    case 6: {
      // No number gives 0, as PRODUCT does.
      if (n == 0) return Value::number(0);
      double p = 1;
      for (double x : xs) p *= x;
      return stats::number_result(p);
    }
    case 7: return variance(xs, true, true);
    case 8: return variance(xs, false, true);
    case 9: {
      quirks::AdditiveAccumulator acc;
      for (double x : xs) acc.add(x);
      return stats::number_result(acc.finish());
    }
    case 10: return variance(xs, true, false);
    case 11: return variance(xs, false, false);
    case 12: std::sort(xs.begin(), xs.end(), total_less); return median_of(xs);
    case 13: return mode_of(xs);
    case 14:
    case 15: {
      const double t = std::trunc(k);
      if (!(t >= 1 && t <= static_cast<double>(n))) return num_error();
      std::sort(xs.begin(), xs.end(), total_less);
      const auto i = static_cast<std::size_t>(t);
      return stats::number_result(number == 14 ? xs[n - i] : xs[i - 1]);
    }
    case 16: return stats::percentile(xs, k);
    case 17: return stats::percentile(xs, k * 0.25);
    case 18: return percentile(xs, k);
    default: return percentile(xs, k * 0.25);  // 19
  }
}

eval::Outcome<Value> aggregate_lazy(std::span<const lowered::Node> nodes, const sheet::Ctx& ctx) {
  sheet::Ctx arrays = ctx;
  arrays.lambda_array = 0;
  arrays.array_context = true;
  if (!arrays.outer_array) arrays.outer_array = eval_array::in_array_evaluation(ctx);
  functions::OperandBuf operands(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const bool data = i >= 2 && i + 1 < nodes.size();
    auto op = eval_reference::eval_operand(nodes[i], data ? arrays : ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    operands.items().push_back(std::move(*op));
  }
  return aggregate(operands.view(), ctx);
}

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value>,
               const sheet::Ctx& ctx) {
  return name == "SUBTOTAL" ? subtotal(operands, ctx) : aggregate(operands, ctx);
}

}  // namespace calc::aggregate_extra
