#include "calc/eval/functions_call.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "calc/eval/applicators.h"
#include "calc/eval/compat.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/lowered.h"
#include "calc/eval/routes.h"
#include "calc/sheet/volatiles.h"
#include "engine_core/reference/unicode.h"

namespace calc::functions {

using value::ErrorValue;

namespace {

// Name → family, built on first use; a name listed twice keeps the later family.
const std::unordered_map<std::string_view, const Family*>& name_map() {
  static const auto kMap = [] {
    std::unordered_map<std::string_view, const Family*> m;
    for (const Family& f : registry())
      for (std::string_view n : f.names) m[n] = &f;
    return m;
  }();
  return kMap;
}

Value error_of(ErrorValue kind, std::uint8_t detail) { return Value::error(kind, detail); }

bool is_trimrange_call(const engine_core::ast::Expr& e) {
  const auto* call = compat::unwrapped(e).as<engine_core::ast::Call>();
  return call && call->name.size() == 9 && engine_core::unicode::ascii_iequal(call->name, "trimrange");
}

// The functions that read each value of an array argument where it stands (a cash flow by
// its period, a sample by its position, a record by its row)
// and have no counted reader: an array computed from whole columns reaches them laid out
// over its whole shape, so that they answer as for the whole columns.
bool reads_values_in_place(std::string_view name) {
  static constexpr std::string_view kNames[] = {"CHISQ.TEST",
                                                "CHITEST",
                                                "DAVERAGE",
                                                "DCOUNT",
                                                "DCOUNTA",
                                                "DGET",
                                                "DMAX",
                                                "DMIN",
                                                "DPRODUCT",
                                                "DSTDEV",
                                                "DSTDEVP",
                                                "DSUM",
                                                "DVAR",
                                                "DVARP",
                                                "F.TEST",
                                                "FORECAST.ETS",
                                                "FORECAST.ETS.CONFINT",
                                                "FORECAST.ETS.SEASONALITY",
                                                "FORECAST.ETS.STAT",
                                                "FTEST",
                                                "FVSCHEDULE",
                                                "IRR",
                                                "MIRR",
                                                "NPV",
                                                "SERIESSUM",
                                                "T.TEST",
                                                "TTEST",
                                                "XIRR",
                                                "XNPV",
                                                "Z.TEST",
                                                "ZTEST"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

bool is_padded_array(const Operand& op) {
  const auto* a = op.as<value::Array>();
  return a && a->padded();
}

// The statistical tests that read values in place answer the first error their two arrays
// hold, the first array's before the second's, before they read anything else.
bool answers_the_first_error_of_two_arrays(std::string_view name) {
  static constexpr std::string_view kNames[] = {"CHISQ.TEST", "CHITEST", "F.TEST", "FTEST", "T.TEST", "TTEST"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The functions among them that read only the numbers of an array argument, in order, and
// skip every other value wherever it stands.
bool reads_only_numbers(std::string_view name) {
  static constexpr std::string_view kNames[] = {"F.TEST", "FTEST", "IRR", "MIRR", "NPV", "Z.TEST", "ZTEST"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The array's stored part and the first row and column past it: every value the whole shape
// holds, each first met in row order where the whole shape first holds it.
value::Array first_lines(const value::Array& a) {
  value::Array cut = a;
  cut.more_rows = std::min<std::uint32_t>(a.more_rows, 1);
  cut.more_columns = std::min<std::uint32_t>(a.more_columns, 1);
  return cut;
}

// The array cut to its stored part and the first row and column past it, when the cells past
// those hold no number and no error: what a function that reads only numbers (and stops at an
// error) reads of it is then all there. A comparison of whole columns is TRUE a million times
// over, which such a function once laid out to skip each.
std::optional<value::Array> without_repeats_unread(const value::Array& a) {
  const auto unread = [](const Value& v) { return !v.as<double>() && !v.is_error(); };
  const value::Pad past = a.pad();
  if (!std::all_of(past.below.begin(), past.below.end(), unread) ||
      !std::all_of(past.right.begin(), past.right.end(), unread) ||
      (a.more_rows && a.more_columns && !unread(past.corner)))
    return std::nullopt;
  return first_lines(a);
}

// The first value of the array laid out over its whole shape, in row order, that `pick`
// holds: the rows past its stored ones repeat the first of them, and so do the columns, so the
// stored part and the first row and column past it hold every value the whole shape holds,
// first ones first.
template <typename Pick>
std::optional<Value> first_laid_out(const value::Array& a, Pick pick) {
  const std::size_t rows = std::min<std::size_t>(a.full_rows(), a.rows + 1);
  const std::size_t columns = std::min<std::size_t>(a.full_columns(), a.columns + 1);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < columns; ++c) {
      Value v = a.at(r, c);
      if (pick(v)) return v;
    }
  return std::nullopt;
}

std::optional<value::ExcelError> first_error_laid_out(const value::Array& a) {
  const auto e = first_laid_out(a, [](const Value& v) { return v.is_error(); });
  if (!e) return std::nullopt;
  return *e->as<value::ExcelError>();
}

// The array cut as `without_repeats_unread` cuts it, when that part holds a value that XNPV
// (any value not a number) or XIRR (one neither a number nor empty) refuses: they read their
// arrays in order and stop at the first such value, which the cut keeps with every value
// before it (see `first_laid_out`), and that value decides the answer.
std::optional<value::Array> cut_at_a_refused_value(std::string_view name, const value::Array& a) {
  if (name != "XNPV" && name != "XIRR") return std::nullopt;
  const bool empty_reads = name == "XIRR";
  const auto refused = [empty_reads](const Value& v) {
    return !v.as<double>() && !(empty_reads && v.is_empty_kind());
  };
  if (!first_laid_out(a, refused)) return std::nullopt;
  return first_lines(a);
}

// What a function that reads an array in place is given of one computed from whole columns:
// the part of it that decides its answer where that part is known without laying the rest
// out, else nothing (the whole is laid out). An array past the layout limit is refused as
// before, whatever it holds.
std::optional<value::Array> cut_before_layout(std::string_view name, const value::Array& a) {
  if (std::uint64_t{a.full_rows()} * a.full_columns() > kMaxRepeatsLaidOut) return std::nullopt;
  if (reads_only_numbers(name))
    if (auto cut = without_repeats_unread(a)) return cut;
  // The tests answer the first error of their two arrays before they read anything else.
  if (answers_the_first_error_of_two_arrays(name) && first_error_laid_out(a)) return first_lines(a);
  return cut_at_a_refused_value(name, a);
}

// The number of values a function reading an operand in place sees in it: a union reads as
// one #VALUE!.
std::uint64_t size_read_in_place(const Operand& op) {
  if (const auto* a = op.as<value::Array>()) return std::uint64_t{a->full_rows()} * a->full_columns();
  if (const auto* r = op.as<Operand::Reference>()) return std::uint64_t{r->area.rows()} * r->area.columns();
  return 1;
}

// FORECAST.ETS and its siblings answer the first error of their values, then of their
// timeline, and #N/A when the two differ in size, before they read anything else of them. A
// series computed from whole columns beside one of another size is therefore given as its
// cut when it holds an error (which keeps its first one) and else as one number, in a shape
// still unlike the other's: it is not laid out a million values long to learn #N/A.
void stand_in_for_unequal_series(std::string_view name, std::span<Operand> operands) {
  if (!name.starts_with("FORECAST.ETS")) return;
  const std::size_t first = name == "FORECAST.ETS.SEASONALITY" || name == "FORECAST.ETS.STAT" ? 0 : 1;
  if (operands.size() < first + 2) return;
  if (size_read_in_place(operands[first]) == size_read_in_place(operands[first + 1])) return;
  for (std::size_t i = first; i < first + 2; ++i) {
    if (!is_padded_array(operands[i])) continue;
    const value::Array& a = *operands[i].as<value::Array>();
    if (first_error_laid_out(a)) {
      operands[i] = Operand(first_lines(a));
      continue;
    }
    const std::uint64_t other = size_read_in_place(operands[i == first ? first + 1 : first]);
    const std::size_t columns = other == 1 ? 2 : 1;
    operands[i] = Operand(value::Array::make(1, columns, std::vector<Value>(columns, Value::number(0))));
  }
}

// The refusal of the largest array computed from whole columns among the operands: what a
// function that answered `too_large_to_lay_out()` would have had to lay out.
eval::Unsupported too_large_operand(std::span<const Operand> operands) {
  std::uint64_t rows = 0, columns = 0;
  for (const Operand& op : operands)
    if (const auto* a = op.as<value::Array>();
        a && std::uint64_t{a->full_rows()} * a->full_columns() > rows * columns) {
      rows = a->full_rows();
      columns = a->full_columns();
    }
  if (auto refused = eval_array::too_large(rows, columns)) return std::move(*refused);
  return eval::Unsupported{"an array is larger than this engine builds at once"};
}

}  // namespace

const Family* family_of(std::string_view name) {
  const auto& m = name_map();
  const auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

std::uint8_t lazy_route(std::string_view name, std::span<const engine_core::ast::Expr> args) {
  const std::size_t n = args.size();
  if (name == "WEEKNUM" || name == "RANDBETWEEN") return kAdmittedArrays;
  if (name == "IF") return kIf;
  if ((name == "IFERROR" || name == "IFNA") && n == 2) return kIfError;
  if (name == "CHOOSE") return kChoose;
  if (name == "LOOKUP" && (n == 2 || n == 3)) return kLookup;
  if (name == "DATEDIF" && n == 3) return kDatedif;
  if ((name == "ISODD" || name == "ISEVEN") && n >= 1 && is_trimrange_call(args[0])) return kEvenOddOfTrimrange;
  if (name == "IFS") return kIfs;
  if (name == "SWITCH" && n >= 1) return kSwitch;
  if (name == "XOR") return kXor;
  if (name == "MODE" || name == "MODE.SNGL") return kMode;
  if (name == "MIRR" && n == 3) return kMirr;
  if (financial_extra::is_dollar(name) && n == 2) return kDollar;
  if (name == "SUMPRODUCT") return kSumproduct;
  if (name == "ROWS" || name == "COLUMNS") return kRowsColumns;
  if ((name == "ISFORMULA" || name == "FORMULATEXT") && n == 1) return kFormulaMetadata;
  if (name == "NOW" || name == "TODAY") return kNowToday;
  if (name == "AGGREGATE" && n >= 4) return kAggregateArrays;
  return kNoRoute;
}

std::vector<ArgCtx> arg_contexts(std::span<const engine_core::ast::Expr> args, const sig::Signature& signature) {
  std::vector<ArgCtx> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto p = signature.parameter_of(i);
    ArgCtx mode = kOwnContext;
    if (p) {
      const sig::Kind kind = signature.params[*p].kind;
      const auto* call = compat::unwrapped(args[i]).as<engine_core::ast::Call>();
      if (kind == sig::Kind::Numbers && call && applicators::materializes_lambda_array(call->name)) {
        mode = kLambdaArray;
      } else if (kind == sig::Kind::Numbers || kind == sig::Kind::Values) {
        mode = kCollection;
      }
    }
    out.push_back(mode);
  }
  return out;
}

sheet::Ctx argument_context(const lowered::CallInfo& info, std::size_t i, const sheet::Ctx& ctx) {
  sheet::Ctx c = ctx;
  const ArgCtx mode = i < info.arg_contexts.size() ? info.arg_contexts[i] : kOwnContext;
  if (mode == kLambdaArray) c.lambda_array = 1;
  if (mode == kCollection) c.value_consumer = 2;
  return c;
}

eval::Outcome<OperandBuf> call_operands(const lowered::CallInfo& info, const CallArgs& args, const sheet::Ctx& ctx) {
  OperandBuf buf(args.count);
  for (std::size_t i = 0; i < args.count; ++i) {
    const ArgCtx mode = i < info.arg_contexts.size() ? info.arg_contexts[i] : kOwnContext;
    auto op = mode == kOwnContext ? args.operand(i, ctx) : args.operand(i, argument_context(info, i, ctx));
    if (!op) return tl::make_unexpected(std::move(op.error()));  // the buffer goes back to the pool
    buf.items().push_back(std::move(*op));
  }
  return buf;
}

eval::Outcome<Value> apply_family(const Family* family, std::string_view name, std::span<const Operand> operands,
                                  const sheet::Ctx& ctx, std::uint64_t taken_whole) {
  if (!family) return error_of(ErrorValue::Name, value::kNoFunction);
  if ((!family->dispatch && !family->refusing) || (family->built && !family->built(name)))
    return eval::not_supported_yet(name);
  if (std::any_of(operands.begin(), operands.end(), is_padded_array) && reads_values_in_place(name)) {
    // An error in the arrays these tests read first is their answer: the whole columns an
    // array was computed from are not laid out to find it (a comparison of whole columns with
    // a short range holds #N/A past the range's rows, three million times over).
    if (answers_the_first_error_of_two_arrays(name))
      for (std::size_t i = 0; i < std::min<std::size_t>(operands.size(), 2); ++i) {
        // A single value is its own first error, or holds none and the next array's first error
        // is the answer. A reference is read as the function reads it.
        if (const auto* one = operands[i].as<Operand::Scalar>()) {
          if (one->value.is_error()) return one->value;
          continue;
        }
        const auto* a = operands[i].as<value::Array>();
        if (!a) break;
        if (auto e = first_error_laid_out(*a)) return Value::error(*e);
      }
    std::vector<Operand> whole(operands.begin(), operands.end());
    stand_in_for_unequal_series(name, whole);
    for (Operand& op : whole) {
      if (!is_padded_array(op)) continue;
      const value::Array* whole_shape = op.as<value::Array>();
      const auto cut = cut_before_layout(name, *whole_shape);
      auto a = laid_out(cut ? *cut : *whole_shape);
      if (!a) return tl::make_unexpected(too_large_operand(operands));
      op = Operand(std::move(*a));
    }
    return apply_family(family, name, whole, ctx, taken_whole);
  }
  ValueBuf values(operands.size());
  const value::Sheets* cells = nullptr;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const Operand& op = operands[i];
    const auto* ref =
        taken_whole != 0 && i < 64 && ((taken_whole >> i) & 1) != 0 ? op.as<Operand::Reference>() : nullptr;
    if (!ref || ref->area.size() < 2) {
      values.items().push_back(scalar(op, ctx));
      continue;
    }
    // The range's single value is the cell where it meets the formula's row or column, which
    // the function never reads: in a table that holds the formula itself it is the formula's
    // own cell, still holding the last run's outcome. A refusal met there refuses nothing;
    // the cells the function does read note their own.
    if (!cells) cells = &cells_of(ctx);
    const auto met = cells->take_refused_read();
    values.items().push_back(scalar(op, ctx));
    (void)cells->take_refused_read();
    cells->note_refusal(met);
  }
  auto result = family->refusing ? family->refusing(name, operands, values.view(), ctx)
                                 : eval::Outcome<Value>(family->dispatch(name, operands, values.view(), ctx));
  if (result)
    if (const auto* e = result->as<value::ExcelError>(); e && e->detail == value::kTooLarge)
      return tl::make_unexpected(too_large_operand(operands));
  return result;
}

eval::Outcome<Value> apply_operands(std::string_view name, std::span<const Operand> operands, const sheet::Ctx& ctx) {
  return apply_family(family_of(name), name, operands, ctx);
}

void lay_out_kept(std::string_view name, Operand& kept) {
  if (!is_padded_array(kept) || !reads_values_in_place(name)) return;
  const value::Array& whole = *kept.as<value::Array>();
  const auto cut = cut_before_layout(name, whole);
  if (auto a = laid_out(cut ? *cut : whole)) kept = Operand(std::move(*a));
}

bool omitted_argument_is_na(const lowered::CallInfo& info) {
  if (!info.has_missing_argument) return false;
  const std::string_view n = info.name;
  return n == "RANDBETWEEN" || n == "MROUND" || n == "GCD" || n == "LCM";
}

namespace {

// The arguments the function reads whole: those that meet no scalar-expecting parameter.
std::uint64_t taken_whole(const lowered::CallInfo& info) { return info.signature ? ~info.scalar_mask : 0; }

}  // namespace

eval::Outcome<Value> apply_lifted(const lowered::CallInfo& info, std::span<const Operand> operands,
                                  const sheet::Ctx& ctx) {
  if (omitted_argument_is_na(info)) return error_of(ErrorValue::Na, value::kNoDetail);
  if (info.route != kNoRoute) {
    if (const LiftedEvaluator lifted = lifted_evaluator(info.route)) {
      ValueBuf values(operands.size());
      for (const Operand& op : operands) values.items().push_back(scalar(op, ctx));
      return lifted(info.name, values.view(), ctx);
    }
    if (!info.family) return eval::refuse(fmt::format("{} is not evaluated element by element over arrays", info.name));
  }
  // A kept range (a lookup's table, SUMIF's sum range) is read whole here as in a call that is
  // not lifted: its single value is not what the function reads.
  return apply_family(info.family, info.name, operands, ctx, taken_whole(info));
}

std::optional<eval::Outcome<Value>> answer_before_arguments(const lowered::CallInfo& info, const sheet::Ctx& ctx) {
  const std::string_view name = info.name;
  if (info.is_lambda) return error_of(ErrorValue::Calc, value::kNoDetail);
  // LET, IFS and the dynamic-array functions have count rules but no signature.
  if (!info.signature) {
    if (info.arity) return error_of(*info.arity, value::kArgCount);
    return error_of(ErrorValue::Name, value::kNoDetail);
  }
  if (omitted_argument_is_na(info)) return error_of(ErrorValue::Na, value::kNoDetail);
  if (info.signature->volatility == sig::kRandom && !(ctx.env && ctx.env->has_random_source()))
    return eval::refuse(fmt::format("{} draws from a simulation's random source, and none was given", name));
  if (info.info_origin)
    return eval::refuse(
        "INFO(\"origin\") describes the window's scroll position, not the workbook, and is not evaluated");
  if (name == "INFO" && !(ctx.env && ctx.env->has_info_answers()))
    return eval::refuse("INFO answers from Excel's session, and no snapshot of it was taken");
  if (info.cell_filename && !(ctx.env && ctx.env->has_file_names()))
    return eval::refuse("CELL(\"filename\") answers from Excel's session, and no snapshot of it was taken");
  if (info.arity) return error_of(*info.arity, value::kArgCount);
  return std::nullopt;
}

eval::Outcome<Value> call(const lowered::CallInfo& info, const CallArgs& args, const sheet::Ctx& ctx) {
  const std::string_view name = info.name;
  if (auto answered = answer_before_arguments(info, ctx)) return std::move(*answered);

  const sheet::Ctx consumer = name == "IFNA" ? ctx.in_value_consumer() : sheet::Ctx{};
  const sheet::Ctx& c = name == "IFNA" ? consumer : ctx;

  if (info.route != kNoRoute) {
    if (info.route == kEvenOddOfTrimrange) return error_of(ErrorValue::Value, value::kWrongKind);
    if (info.route == kAdmittedArrays && args.node) {
      auto op = eval_array::admitted_operand(*args.node, c);
      if (!op) return tl::make_unexpected(std::move(op.error()));
      if (const auto* a = op->as<value::Array>()) return a->first();
      return scalar(*op, c);
    }
    const LazyEvaluator lazy = lazy_evaluator(info.route);
    if (!lazy) return eval::not_supported_yet(name);
    return lazy(name, args.nodes, args.count, c);
  }

  auto operands = call_operands(info, args, c);
  if (!operands) return tl::make_unexpected(std::move(operands.error()));
  if (info.draw_site && c.env) c.env->site = *info.draw_site;
  if (info.reads_position_only) {
    // The single values handed to the family are not what the call reads: a refusal held at
    // the cell it points to (a cell not computed yet in this run still holds the last run's)
    // does not refuse it. Refusals met by its arguments' own evaluation still do.
    const value::Sheets& cells = cells_of(c);
    const auto met = cells.take_refused_read();
    auto out = apply_family(info.family, name, operands->view(), c);
    (void)cells.take_refused_read();
    cells.note_refusal(met);
    return out;
  }
  return apply_family(info.family, name, operands->view(), c, taken_whole(info));
}

}  // namespace calc::functions
