#include "calc/functions/financial/financial_extra.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_operator.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/functions/financial/financial_annuity.h"
#include "calc/functions/financial/financial_extra_cashflow.h"
#include "calc/functions/financial/financial_extra_rates.h"
#include "calc/functions/financial/financial_read.h"
#include "calc/functions/financial/financial_securities.h"
#include "calc/value/coerce.h"
#include "calc/value/date_calendar.h"
#include "engine_core/reference/unicode.h"

namespace calc::financial_extra {

bool is_dollar(std::string_view name) {
  return engine_core::unicode::ascii_iequal(name, "DOLLARDE") || engine_core::unicode::ascii_iequal(name, "DOLLARFR");
}

namespace {

using financial_annuity::num;
using financial_annuity::whole_power;
using financial_read::numbers;
using financial_read::refuse_logical;
using value::ErrorValue;
using value::ExcelError;
using value::Operand;
using value::Value;

Value refused() { return Value::error(ErrorValue::Num); }

// One argument of DOLLARDE or DOLLARFR.
functions::Read<double> dollar_argument(const Value& v, const sheet::Ctx& ctx) {
  switch (v.kind()) {
    case Value::Kind::Logical: return tl::make_unexpected(ExcelError::of(ErrorValue::Value));
    case Value::Kind::Error: return tl::make_unexpected(*v.as<ExcelError>());
    default: return functions::number_of(v, ctx);
  }
}

Value dollar(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  const auto d = dollar_argument(values[0], ctx);
  if (!d) return Value::error(d.error());
  const auto fraction = dollar_argument(values[1], ctx);
  if (!fraction) return Value::error(fraction.error());
  if (*fraction < 0) return refused();
  const double f = std::trunc(*fraction);
  if (f == 0) return Value::error(ErrorValue::Div0);
  if (!std::isfinite(f)) return refused();
  const double digits = std::ceil(std::log10(f));
  const double p = whole_power(10, static_cast<std::uint64_t>(digits));
  const double w = std::trunc(*d);
  return num(name == "DOLLARDE" ? w + (*d - w) * p / f : w + (*d - w) * f / p);
}

Value effect(std::span<const Value> values, const sheet::Ctx& ctx) {
  if (auto e = refuse_logical(values)) return *e;
  double x[2];
  if (auto e = numbers(values, x, ctx)) return *e;
  if (!(x[0] > 0)) return refused();
  const double n = std::trunc(x[1]);
  if (!(n >= 1)) return refused();
  if (n < 4294967295.0) {
    const Value p = eval_operator::power_value(1 + x[0] / n, n);
    if (const auto* q = p.as<double>()) return num(*q - 1);
    return p;
  }
  return num(std::pow(1 + x[0] / n, n) - 1);
}

Value pduration(std::span<const Value> values, const sheet::Ctx& ctx) {
  double x[3];
  if (auto e = numbers(values, x, ctx)) return *e;
  if (!(x[0] > 0) || !(x[1] > 0) || !(x[2] > 0)) return refused();
  const double s = std::log(x[0] + 1);
  if (s == 0) return Value::error(ErrorValue::Div0);
  return num((std::log(x[2]) - std::log(x[1])) / s);
}

Value rri(std::span<const Value> values, const sheet::Ctx& ctx) {
  double x[3];
  if (auto e = numbers(values, x, ctx)) return *e;
  const double nper = x[0], pv = x[1], fv = x[2];
  if (!(nper > 0)) return refused();
  if (pv == 0) return fv == 0 ? num(0) : refused();
  const double q = fv / pv;
  if (q < 0) return refused();
  const auto p = eval_operator::power_number(q, 1 / nper);
  return p ? num(*p - 1) : refused();
}

Value tbill(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  if (auto e = refuse_logical(values)) return *e;
  double x[3];
  if (auto e = numbers(values, x, ctx)) return *e;
  const double settlement = x[0], maturity = x[1], third = x[2];
  if (!(settlement >= 0) || !date_calendar::ymd_in(ctx.date1904, std::trunc(settlement))) return refused();
  if (!(maturity >= 0) || !date_calendar::ymd_in(ctx.date1904, std::trunc(maturity))) return refused();
  const auto days = financial_securities::bill_days(ctx.date1904, settlement, maturity);
  if (!days || !(third > 0)) return refused();
  const double d = *days;
  if (name == "TBILLPRICE") {
    const double price = (d * third / -360 + 1) * 100;
    return price < 0 ? refused() : num(price);
  }
  return num((100 - third) / third * 360 / d);
}

Value ispmt(std::span<const Value> values, const sheet::Ctx& ctx) {
  double x[4];
  if (auto e = numbers(values, x, ctx)) return *e;
  if (x[2] == 0) return Value::error(ErrorValue::Div0);
  return num(x[0] * ((x[1] - x[2]) * x[3]) / x[2]);
}

Value fvschedule(std::span<const Operand> operands, std::span<const Value> values, const sheet::Ctx& ctx) {
  if (values[0].kind() == Value::Kind::Logical) return Value::error(ErrorValue::Value);
  const auto principal = functions::number_of(values[0], ctx);
  if (!principal) return Value::error(principal.error());
  const Operand& schedule = operands[1];
  const auto* ref = schedule.as<Operand::Reference>();
  if (schedule.kind() == Operand::Kind::Scalar || (ref && ref->area.is_cell())) {
    if (values[1].kind() == Value::Kind::Logical) return Value::error(ErrorValue::Value);
    const auto rate = coerce::value_to_number_at(values[1], ctx.date_settings());
    if (!rate) return Value::error(rate.error());
    return num(*principal * (*rate + 1));
  }
  double running = *principal;
  std::optional<Value> failure;
  functions::visit_skipping_empty(schedule, ctx, [&](const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Empty:
      case Value::Kind::EmptyResult: break;
      case Value::Kind::Number: running *= 1 + *v.as<double>(); break;
      case Value::Kind::Error: failure = v; break;
      case Value::Kind::Text:
      case Value::Kind::Logical: failure = Value::error(ErrorValue::Value); break;
    }
    return failure ? value::Flow::Stop : value::Flow::Continue;
  });
  return failure ? *failure : num(running);
}

}  // namespace

Value dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  if (name == "DDB" || name == "SYD") {
    if (name == "SYD") {
      double x[4];
      if (auto e = numbers(values, x, ctx)) return *e;
      return financial_depreciation::syd(x[0], x[1], x[2], x[3]);
    }
    double x[5];
    if (auto e = numbers(values, x, ctx, {0, 0, 0, 0, 2})) return *e;
    return financial_depreciation::ddb(x[0], x[1], x[2], x[3], x[4]);
  }
  if (name == "DOLLARDE" || name == "DOLLARFR") return dollar(name, values, ctx);
  if (name == "EFFECT") return effect(values, ctx);
  if (name == "PDURATION") return pduration(values, ctx);
  if (name == "RRI") return rri(values, ctx);
  if (name == "TBILLPRICE" || name == "TBILLYIELD") return tbill(name, values, ctx);
  if (name == "ISPMT") return ispmt(values, ctx);
  if (name == "FVSCHEDULE") return fvschedule(operands, values, ctx);
  return financial_extra_cashflow::mirr(operands[0], values, ctx, false, false);  // MIRR
}

}  // namespace calc::financial_extra

namespace calc::financial_extra_cashflow {

using value::ErrorValue;
using value::ExcelError;
using value::Operand;
using value::Value;

Value mirr(const Operand& flows_operand, std::span<const Value> values, const sheet::Ctx& ctx, bool finance_yields,
           bool reinvest_yields) {
  std::vector<double>& flows = financial_read::flow_list(0);
  std::optional<ExcelError> flows_error;
  functions::visit_skipping_empty(flows_operand, ctx, [&](const Value& v) {
    if (const auto* x = v.as<double>()) flows.push_back(*x);
    if (const auto* e = v.as<ExcelError>()) flows_error = *e;
    return flows_error ? value::Flow::Stop : value::Flow::Continue;
  });
  double rates[2];
  const bool yields[2] = {finance_yields, reinvest_yields};
  for (std::size_t i = 0; i < 2; ++i) {
    if (const auto* e = values[i + 1].as<ExcelError>()) {
      return Value::error(yields[i] && flows_error ? *flows_error : *e);
    }
    const auto r = functions::number_of(values[i + 1], ctx);
    if (!r) return Value::error(r.error());
    rates[i] = *r;
  }
  if (flows_error) return Value::error(*flows_error);
  const double finance = rates[0], reinvest = rates[1];
  if (reinvest == -1) return Value::error(ErrorValue::Div0);
  const std::size_t n = flows.size();
  const auto k = static_cast<std::uint64_t>(std::min<std::size_t>(n, 2147483647));
  if (!std::isfinite(financial_annuity::whole_power(1 + finance, k)) ||
      !std::isfinite(financial_annuity::whole_power(1 + reinvest, k))) {
    return Value::error(ErrorValue::Num);
  }
  if (n < 2 || std::none_of(flows.begin(), flows.end(), [](double v) { return v < 0; })) {
    return Value::error(ErrorValue::Div0);
  }
  double negative = 0, positive = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = flows[i];
    if (v < 0) negative += v / financial_annuity::whole_power(1 + finance, i);
    if (v > 0) positive += v * financial_annuity::whole_power(1 + reinvest, n - 1 - i);
  }
  if (negative >= 0) return Value::error(ErrorValue::Div0);
  const double q = positive / -negative;
  const double root = 1.0 / static_cast<double>(n - 1);
  if (q < 0) {
    if ((n - 1) % 2 == 0) return Value::error(ErrorValue::Num);
    return financial_annuity::num(-std::pow(-q, root) - 1);
  }
  return financial_annuity::num(std::pow(q, root) - 1);
}

namespace {

// A rate argument: its single value; an error that spreads over several cells is #VALUE!,
// and then an error among the values wins over it unless the rate is a function call (the
// flag).
eval::Outcome<std::pair<Value, bool>> rate_argument(const lowered::Node& node, const sheet::Ctx& ctx) {
  auto op = eval_reference::eval_operand(node, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  Value v = functions::scalar(*op, ctx);
  if (v.kind() != Value::Kind::Error) return std::pair(std::move(v), false);
  sheet::Ctx whole = ctx;
  whole.array_context = true;
  auto a = eval_array::eval_array(node, whole);
  if (!a) return tl::make_unexpected(std::move(a.error()));
  if (a->cells().size() < 2) return std::pair(std::move(v), false);
  return std::pair(Value::error(ErrorValue::Value), node.unwrapped().call == nullptr);
}

}  // namespace

eval::Outcome<Value> mirr_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  if (args.size() != 3) return Value::error(ErrorValue::Value, value::kArgCount);
  // The values: a reference stays one (its cells are visited), anything else is evaluated
  // as an array so that operators act on every element.
  Operand flows;
  if (args[0].unwrapped().has(lowered::kReferenceLike)) {
    auto op = eval_reference::eval_operand(args[0], ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    flows = std::move(*op);
  } else {
    sheet::Ctx whole = ctx;
    whole.array_context = true;
    auto a = eval_array::eval_array(args[0], whole);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    if (a->padded()) {
      // Over whole columns: every period in its place, as the whole columns hold them.
      auto all = functions::laid_out(*a);
      if (!all) return tl::make_unexpected(std::move(*eval_array::too_large(a->full_rows(), a->full_columns())));
      a = std::move(*all);
    }
    flows = Operand::array(std::move(*a));
  }
  if (const auto* s = flows.as<Operand::Scalar>(); s && s->value.kind() == Value::Kind::Error) return s->value;
  if (const auto* a = flows.as<value::Array>();
      a && a->cells().size() == 1 && a->cells()[0].kind() == Value::Kind::Error) {
    return a->cells()[0];
  }
  auto finance = rate_argument(args[1], ctx);
  if (!finance) return tl::make_unexpected(std::move(finance.error()));
  auto reinvest = rate_argument(args[2], ctx);
  if (!reinvest) return tl::make_unexpected(std::move(reinvest.error()));
  const Value values[3] = {Value(), finance->first, reinvest->first};
  return mirr(flows, values, ctx, finance->second, reinvest->second);
}

}  // namespace calc::financial_extra_cashflow

namespace calc::financial_extra_rates {

using value::Value;

namespace {

// Both arguments as arrays, combined position by position by the family's own rule.
eval::Outcome<value::Array> dollar_pairs(std::string_view name, std::span<const lowered::Node> args,
                                         const sheet::Ctx& ctx) {
  if (args.size() != 2) return value::Array::make(1, 1, {Value::error(value::ErrorValue::Value, value::kArgCount)});
  value::Array arrays[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto op = eval_reference::eval_operand(args[i], ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    auto a = eval_array::operand_to_array(*op, ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    arrays[i] = std::move(*a);
  }
  const functions::Family* family = functions::family_of(name);
  std::optional<eval::Unsupported> refusal;
  // A first argument of one error value is the answer wherever the second's values stand:
  // over a whole column that answer is computed once.
  const bool decided = arrays[0].full_rows() == 1 && arrays[0].full_columns() == 1 && arrays[0].first().is_error() &&
                       !eval_array::reads_past_an_error(name);
  auto result = eval_array::zip_shapes(
      arrays,
      [&](std::span<const Value> pair) {
        functions::OperandBuf operands(2);
        for (const Value& v : pair) operands.items().emplace_back(value::Operand::Scalar{v});
        auto v = functions::apply_family(family, name, operands.view(), ctx);
        if (!v) {
          if (!refusal) refusal = std::move(v.error());
          return Value();
        }
        return std::move(*v);
      },
      decided ? eval_array::Lead::Decided : eval_array::Lead::Any);
  if (refusal) return tl::make_unexpected(std::move(*refusal));
  return result;
}

}  // namespace

eval::Outcome<value::Array> dollar_array(const lowered::Node& call, const sheet::Ctx& ctx) {
  return dollar_pairs(call.call ? std::string_view(call.call->name) : std::string_view("DOLLARDE"), call.children, ctx);
}

eval::Outcome<Value> dollar_lazy(std::string_view name, std::span<const lowered::Node> args, const sheet::Ctx& ctx) {
  auto a = dollar_pairs(name, args, ctx);
  if (!a) return tl::make_unexpected(std::move(a.error()));
  return a->cells().empty() ? Value() : a->cells()[0];
}

}  // namespace calc::financial_extra_rates
