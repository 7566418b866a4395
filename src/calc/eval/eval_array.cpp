#include "calc/eval/eval_array.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "calc/eval/applicators.h"
#include "calc/eval/array_bound.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/eval_operator.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/routes.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"
#include "calc/value/same_value.h"
#include "calc/value/stop.h"
#include "engine_core/reference/unicode.h"

namespace calc::eval_array {

namespace ast = engine_core::ast;
using lowered::Node;
using sheet::Ctx;
using value::Array;
using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

eval::Outcome<Array> refused_with(eval::Unsupported u) { return tl::make_unexpected(std::move(u)); }

// ---- Arguments evaluated once ----
//
// A call in an array formula evaluates its arguments as arrays to learn whether it spreads
// over them; when it does not, it is evaluated as an ordinary call, which evaluates its
// arguments again. Every level of a nested formula doubled the work below it (ABS nested 25
// deep took 40 s), so the arrays already computed are offered to that second evaluation: the
// same node evaluated in an equal context gives the same array. An argument the call keeps
// whole (a range or an array of a parameter that takes many values) is offered as the operand
// it evaluated to: ROW(A:C) under COMPLEX under STDEVA was built twice, a million values each.
struct Offered {
  const Node* node = nullptr;
  const Ctx* ctx = nullptr;
  const Array* array = nullptr;
  const Operand* operand = nullptr;
};

bool same_context(const Ctx& a, const Ctx& b) {
  if (&a == &b) return true;
  return a.now == b.now && a.cells == b.cells && a.names == b.names && a.delta == b.delta && a.scope == b.scope &&
         a.env == b.env && a.cell == b.cell && a.sheet == b.sheet && a.date1904 == b.date1904 &&
         a.text_counting == b.text_counting && a.entry == b.entry && a.array_context == b.array_context &&
         a.value_consumer == b.value_consumer && a.lambda_array == b.lambda_array && a.outer_array == b.outer_array &&
         a.marker == b.marker;
}

// The arrays on offer while one call is evaluated again; only the innermost offer is looked
// at, so that a lookup costs the same at any depth.
class Offer {
 public:
  explicit Offer(std::span<const Offered> items) : previous_(current_), items_(items) { current_ = this; }
  ~Offer() { current_ = previous_; }
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;

  static const Array* find(const Node& node, const Ctx& ctx) {
    const Offered* o = find_offered(node, ctx);
    return o ? o->array : nullptr;
  }
  static const Operand* find_operand(const Node& node, const Ctx& ctx) {
    const Offered* o = find_offered(node, ctx);
    return o ? o->operand : nullptr;
  }

 private:
  static const Offered* find_offered(const Node& node, const Ctx& ctx) {
    if (!current_) return nullptr;
    for (const Offered& o : current_->items_)
      if (o.node == &node && same_context(*o.ctx, ctx)) return &o;
    return nullptr;
  }

  static thread_local const Offer* current_;
  const Offer* previous_;
  std::span<const Offered> items_;
};

thread_local const Offer* Offer::current_ = nullptr;

Value na() { return Value::error(ErrorValue::Na); }

// An array of the same shape, element by element; the values past the stored ones of a
// padded array are computed once each.
template <class F>
Array map_values(const Array& a, F f) {
  if (a.stacked) {
    std::vector<Array> pieces;
    pieces.reserve(a.stacked->pieces.size());
    for (const Array& p : a.stacked->pieces) pieces.push_back(map_values(p, f));
    return value::Stacked::of(std::move(pieces), a.stacked->vertical);
  }
  const auto cells = a.cells();
  return repeating(a.rows, a.columns, a.full_rows(), a.full_columns(), [&](std::size_t r, std::size_t c) {
    const std::size_t i = r * a.columns + c;
    return r < a.rows && c < a.columns && i < cells.size() ? f(cells[i]) : f(a.at(r, c));
  });
}

// LET, a bound LAMBDA and an application hand on an array that, outside an array formula,
// is cut to its first value as a function's input.
eval::Outcome<Array> marked(eval::Outcome<Array> a) {
  if (a) {
    a->first_cell_input = true;
    a->passed_on = true;
  }
  return a;
}

eval::Outcome<Array> single(eval::Outcome<Value> v) {
  if (!v) return tl::make_unexpected(std::move(v.error()));
  return Array::value_result(std::move(*v));
}

// Stacks kept as pieces (`value::Stacked`) pass between the element by element steps below
// (operators, lifted calls) as they are: a whole column stacked between other pieces costs its
// written cells through them. `eval_array`, and so every other reader, lays them out.
eval::Outcome<Array> eval_kept(const Node& node, const Ctx& ctx);
eval::Outcome<Array> zip_kept(std::span<const Array> arrays, value::FnRef<Value(std::span<const Value>)> element,
                              Lead lead);
eval::Outcome<Array> lifted_call(const Node& node, const Ctx& ctx, Beside beside);

eval::Outcome<Array> laid_out(eval::Outcome<Array> a) {
  if (a && a->stacked) return applicator_shape::lay_out_stacked(*a);
  return a;
}

// An operand of an element by element step, stacks kept as pieces; outside an array formula
// an array a function hands on is cut to its first value.
eval::Outcome<Array> input_kept(const Node& node, const Ctx& ctx) {
  auto a = eval_kept(node, ctx);
  if (a) *a = Array::value_input(*a, in_array_evaluation(ctx));
  return a;
}

eval::Outcome<Array> call_array(const Node& node, const Ctx& ctx, Beside beside = {});

// Whether an operator with this value on its left and an error on its right gives that error:
// a comparison or a join whose left is no error, arithmetic whose left reads as a number
// without parsing text (a left error, or text that is no number, wins over the right's error).
bool gives_the_right_error(ast::BinOp op, const Value& left) {
  if (left.is_error()) return false;
  if (op >= ast::BinOp::Concat) return true;
  return left.kind() != Value::Kind::Text;
}

// A large array beside one error value on the operator's right, none of whose values holds
// that error back, is the error everywhere: computed once and repeated over the array's whole
// shape, so the operators after it (a chain over RANDARRAY(1048576) meeting `^ABS()`) do not
// compute a million copies each. Small arrays are laid out as before.
std::optional<Array> right_error_everywhere(ast::BinOp op, std::span<const Array, 2> sides, const Ctx& ctx) {
  const Array& left = sides[0];
  const Array& right = sides[1];
  if (!right.one_cell() || !right.first().is_error() || left.stacked || !left.values) return std::nullopt;
  const std::size_t rows = left.full_rows(), columns = left.full_columns();
  if (rows * columns <= kLaidOutWhole) return std::nullopt;
  if (!std::all_of(left.values->begin(), left.values->end(), [&](const Value& v) { return gives_the_right_error(op, v); }))
    return std::nullopt;
  const Value error = eval_operator::binary_at(op, left.first(), right.first(), ctx, false);
  return repeating(std::min<std::size_t>(rows, 1), std::min<std::size_t>(columns, 1), rows, columns,
                   [&](std::size_t, std::size_t) { return error; });
}

// Whether evaluating the node draws nothing and lifts no call: a literal, a cell or range
// reference, ROW or COLUMN of those.
bool plain_shape(const Node& node) {
  switch (node.kind()) {
    case ast::Expr::Kind::Number:
    case ast::Expr::Kind::Text:
    case ast::Expr::Kind::Bool:
    case ast::Expr::Kind::Error:
    case ast::Expr::Kind::Cell:
    case ast::Expr::Kind::Range: return true;
    case ast::Expr::Kind::Group: return plain_shape(node.children[0]);
    case ast::Expr::Kind::Call: {
      if (!node.call) return false;
      namespace u = engine_core::unicode;
      if (!u::ascii_iequal(node.call->name, "ROW") && !u::ascii_iequal(node.call->name, "COLUMN")) return false;
      return std::all_of(node.children.begin(), node.children.end(), [](const Node& c) {
        return c.kind() == ast::Expr::Kind::Cell || c.kind() == ast::Expr::Kind::Range;
      });
    }
    default: return false;
  }
}

// `input_kept` for one side of a broadcast whose other side is `other`: a call there learns the
// other side's shape (see `lift`), in an ordinary formula as in array evaluation.
eval::Outcome<Array> input_beside(const Node& node, const Ctx& ctx, const Array& other) {
  if (node.kind() != ast::Expr::Kind::Call || node.has(lowered::kTooDeep) || Offer::find(node, ctx))
    return input_kept(node, ctx);
  auto a = call_array(node, ctx, Beside(std::in_place, other.full_rows(), other.full_columns()));
  if (a) *a = Array::value_input(*a, in_array_evaluation(ctx));
  return a;
}

eval::Outcome<Array> memo_array(const Node& node, const Ctx& ctx) {
  const std::uint64_t slot = *node.call->memo_slot;
  volatiles::Env* env = ctx.env && slot < ctx.env->memo_slots ? ctx.env : nullptr;
  return volatiles::memoised(env, slot, ctx.cells, [&] { return eval_array(node.children[1], ctx); });
}

eval::Outcome<Array> call_array(const Node& node, const Ctx& ctx, Beside beside) {
  const lowered::CallInfo& info = *node.call;
  const std::size_t n = node.children.size();
  if (info.miscounted)
    if (auto answer = eval_call::miscounted(node, ctx)) return single(std::move(*answer));
  if (info.memo_slot && n == 2) return memo_array(node, ctx);
  if (info.is_let) return marked(eval_lambda::with_let_scope_array(node, ctx));
  if (info.admits_arrays) {
    auto op = admitted_operand(node, ctx, beside);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    return operand_to_array(*op, ctx);
  }
  if (eval_lambda::is_bound_lambda(node, ctx)) return marked(eval_lambda::apply_bound_lambda_array(node, ctx));
  if (info.applicator) {
    if (auto r = applicators::eval(node, ctx, true)) return std::move(*r);
  }
  if (info.is_dollar && n == 2) return financial_extra_rates::dollar_array(node, ctx);
  if (info.rejects_direct_array ||
      (!in_array_evaluation(ctx) && ctx.lambda_array == 0 && info.is_effect && info.slicer_argument))
    return Array::scalar(Value::error(ErrorValue::Value));
  if (info.even_odd_of_trimrange || info.collection_call == 0) return single(eval_call::registry_call(node, ctx));
  if (info.is_ifs && n >= 2) return eval_reference::ifs_array(node.children, ctx);
  if (info.returns_reference || info.operand_call != lowered::kNoClass) return operand_as_array(node, ctx);
  return lifted_call(node, ctx, beside);
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One argument of a lifted call: kept whole, or an array to be taken element by element.
struct LiftedArg {
  bool kept = false;
  Operand operand;
  // The context a kept argument was evaluated in.
  std::optional<Ctx> kept_in;
  Array array;
  // The argument's array as evaluated, before it was taken as an input, when it was.
  std::optional<Array> evaluated;
};

// An argument read as one value of a parameter that never spreads over arrays; `multi` is
// set when the argument's array held more than one value.
// A stack of whole columns is kept in its pieces: only its first value and its size count.
eval::Outcome<Value> one_value(const Node& arg, const Ctx& ctx, bool& multi, std::optional<Array>& evaluated) {
  auto a = eval_kept(arg, ctx);
  if (!a) return tl::make_unexpected(std::move(a.error()));
  evaluated = *a;
  multi = a->full_rows() * a->full_columns() > 1;
  const bool override_pending = ctx.marker != 0xFF;
  if (override_pending || ctx.lambda_array != 0) {
    if (multi && ctx.lambda_array != 0) return Value::error(ErrorValue::Value, value::kWrongKind);
    return a->top_left();
  }
  // Read again as an operand, so that a range meets the formula cell.
  Ctx plain = ctx;
  plain.lambda_array = 0;
  plain.array_context = false;
  plain.marker = 0xFF;
  const Offered offered[] = {{&arg, &ctx, &*a, nullptr}};
  const Offer offer(offered);
  auto op = eval_reference::eval_operand_kept(arg, plain);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  if (const auto* arr = op->as<Array>()) return arr->top_left();
  return functions::scalar(*op, plain);
}

// Whether every element of the lifted call is decided before it reads an array: an argument
// of one error value with only single values before it gives the same answer at every
// position, whatever the arrays after it hold (COMPLEX(0,#N/A,ROW(A:C)) is #N/A a million
// times over, and was computed a million times).
bool decided_by_an_error(const lowered::CallInfo& info, std::span<const LiftedArg> args) {
  if (info.route != functions::kNoRoute || !info.family || reads_past_an_error(info.name)) return false;
  if (std::any_of(args.begin(), args.end(), [](const LiftedArg& a) { return a.kept; })) return false;
  for (const LiftedArg& a : args) {
    if (a.array.full_rows() != 1 || a.array.full_columns() != 1) return false;
    if (a.array.first().is_error()) return true;
  }
  return false;
}

// Whether a call can be decided by an error argument at all (see `decided_by_an_error`): the
// check is made on the function and its signature, before any argument is read.
bool may_be_decided_by_an_error(const lowered::CallInfo& info, std::span<const Node> args) {
  if (info.route != functions::kNoRoute || !info.family || !info.signature || reads_past_an_error(info.name) ||
      info.draw_site || info.signature->volatility == sig::kRandom)
    return false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto p = info.signature->parameter_of(i);
    if (p && !lowered::scalar_expecting(info.signature->params[*p])) return false;
  }
  return true;
}

// ROW or COLUMN of a range, placed after an argument that decides every element of its call:
// only its shape counts, so it stands as an array of that shape without its numbers (ROW(A:C)
// laid out a million of them to be passed over). Nothing for any other node, and for a range
// small enough that the call's answer is laid out whole (`zip_shapes`), as every small array is.
std::optional<eval::Outcome<Array>> row_column_shape(const Node& whole, const Ctx& ctx) {
  const Node& node = whole.unwrapped();
  if (node.kind() != ast::Expr::Kind::Call || !node.call || node.call->miscounted || node.children.size() != 1 ||
      node.children[0].kind() != ast::Expr::Kind::Range)
    return std::nullopt;
  namespace u = engine_core::unicode;
  const bool row = u::ascii_iequal(node.call->name, "ROW");
  if (!row && !u::ascii_iequal(node.call->name, "COLUMN")) return std::nullopt;
  auto op = eval_reference::eval_operand(node.children[0], ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  const auto* r = op->as<Operand::Reference>();
  if (!r) return std::nullopt;
  const std::size_t count = row ? r->area.rows() : r->area.columns();
  if (count <= kLaidOutWhole) return std::nullopt;
  const Array first = Array::make(1, 1, {Value::number(static_cast<double>(row ? r->area.first_row : r->area.first_col) + 1)});
  return row ? first.padded_to(count, 1) : first.padded_to(1, count);
}

// Applies the family once per broadcast position of the array arguments.
eval::Outcome<Array> lift(const lowered::CallInfo& info, std::span<LiftedArg> args, const Ctx& ctx, Beside beside) {
  if (info.draw_site && ctx.env) ctx.env->site = *info.draw_site;
  // A draw per cell cannot be computed once for the cells past the written part: a random
  // call is lifted over the stored values alone.
  const bool draws = info.draw_site || (info.signature && info.signature->volatility == sig::kRandom);
  std::vector<Array> spread;
  for (const LiftedArg& a : args) {
    if (a.kept) continue;
    if (!draws) {
      spread.push_back(a.array);
      continue;
    }
    auto whole = laid_out(a.array);
    if (!whole) return whole;
    spread.push_back(whole->stored());
  }
  if (beside) {
    // The broadcast this array meets has at least its shape and the other side's.
    std::uint64_t rows = beside->first, columns = beside->second;
    for (const Array& a : spread) {
      rows = std::max<std::uint64_t>(rows, a.full_rows());
      columns = std::max<std::uint64_t>(columns, a.full_columns());
    }
    if (auto refused = too_many(rows, columns)) return refused_with(std::move(*refused));
  }
  for (LiftedArg& a : args)
    if (a.kept) functions::lay_out_kept(info.name, a.operand);
  functions::OperandBuf operands(args.size());
  std::optional<eval::Unsupported> refused;
  // A function given the same values gives the same answer: where an element's values are
  // the previous element's (the empty cells of a whole column stacked among other pieces, a
  // run of equal values) the answer is reused rather than computed again. A call that draws
  // answers each element afresh.
  std::vector<Value> last_picks;
  Value last_answer;
  bool have_last = false;
  auto out = zip_kept(
      spread,
      [&](std::span<const Value> picks) {
        if (refused) return Value();
        if (!draws && have_last &&
            std::equal(picks.begin(), picks.end(), last_picks.begin(), last_picks.end(), value::same_value))
          return last_answer;
        auto& ops = operands.items();
        ops.clear();
        std::size_t next = 0;
        for (const LiftedArg& a : args) ops.push_back(a.kept ? a.operand : Operand::scalar(picks[next++]));
        auto v = functions::apply_lifted(info, ops, ctx);
        if (!v) {
          refused = std::move(v.error());
          return Value();
        }
        if (!draws) {
          last_picks.assign(picks.begin(), picks.end());
          last_answer = *v;
          have_last = true;
        }
        return std::move(*v);
      },
      !draws && decided_by_an_error(info, args) ? Lead::Decided : Lead::Any);
  if (refused) return refused_with(std::move(*refused));
  return out;
}

}  // namespace

// The functions that came with the Analysis ToolPak take one number per numeric argument, as
// a value: a range there is the wrong kind of argument, while an array (E9:I9+0) lifts the
// call. WEEKNUM and RANDBETWEEN, of the same origin, admit references (`admits_arrays`).
bool cuts_reference(std::string_view name) {
  return is_one_of(name, {"ACCRINT",   "ACCRINTM",  "AMORDEGRC", "AMORLINC",   "BESSELI",  "BESSELJ",     "BESSELK",
                          "BESSELY",   "COUPDAYBS", "COUPDAYS",  "COUPDAYSNC", "COUPNCD",  "COUPNUM",     "COUPPCD",
                          "CUMIPMT",   "CUMPRINC",  "DELTA",     "DISC",       "DOLLARDE", "DOLLARFR",    "DURATION",
                          "EDATE",     "EFFECT",    "EOMONTH",   "ERF",        "ERFC",     "FACTDOUBLE",  "GESTEP",
                          "INTRATE",   "ISEVEN",    "ISODD",     "MDURATION",  "MROUND",   "NETWORKDAYS", "NOMINAL",
                          "ODDFPRICE", "ODDFYIELD", "ODDLPRICE", "ODDLYIELD",  "PRICE",    "PRICEDISC",   "PRICEMAT",
                          "QUOTIENT",  "RECEIVED",  "SERIESSUM", "SQRTPI",     "TBILLEQ",  "TBILLPRICE",  "TBILLYIELD",
                          "WORKDAY",   "YEARFRAC",  "YIELD",     "YIELDDISC",  "YIELDMAT"});
}

bool reads_stacks(std::string_view name) {
  return is_one_of(name, {"AVERAGE", "COUNT", "COUNTA", "MAX", "MIN", "PRODUCT", "SUM", "SUMSQ"});
}

bool reads_past_an_error(std::string_view name) {
  return is_one_of(name, {"AGGREGATE",
                          "ARRAYTOTEXT",
                          "COUNT",
                          "DB",
                          "DELTA",
                          "FORECAST.ETS",
                          "FORECAST.ETS.CONFINT",
                          "FORECAST.ETS.SEASONALITY",
                          "FORECAST.ETS.STAT",
                          "GESTEP",
                          "HYPERLINK",
                          "IFNA",
                          "IRR",
                          "LARGE",
                          "MIRR",
                          "MROUND",
                          "NOMINAL",
                          "NORM.DIST",
                          "NORM.S.DIST",
                          "NORMDIST",
                          "PERCENTILE",
                          "PERCENTILE.EXC",
                          "PERCENTILE.INC",
                          "QUARTILE",
                          "QUARTILE.EXC",
                          "QUARTILE.INC",
                          "QUOTIENT",
                          "SMALL",
                          "SUBTOTAL",
                          "VALUETOTEXT",
                          "VDB",
                          "WEEKDAY",
                          "XMATCH",
                          "XNPV",
                          "YEARFRAC"});
}

std::optional<eval::Unsupported> too_large(std::uint64_t rows, std::uint64_t columns) {
  // An array built whole has its whole shape, so a bound set below kMaxCells holds it too.
  if (rows <= kMaxCells && columns <= kMaxCells && rows * columns <= kMaxCells) return too_many(rows, columns);
  return eval::Unsupported{
      fmt::format("an array of {} rows by {} columns is larger than this engine builds at once", rows, columns)};
}

namespace {
std::atomic<std::uint64_t> g_most_elements{kMostElements};
}  // namespace

std::uint64_t most_elements() { return g_most_elements.load(std::memory_order_relaxed); }

std::uint64_t set_most_elements(std::uint64_t most) {
  return g_most_elements.exchange(std::min(most, kGridCells), std::memory_order_relaxed);
}

namespace {
std::atomic<bool> g_stacks_kept{true};
}  // namespace

bool stacks_kept() { return g_stacks_kept.load(std::memory_order_relaxed); }

bool set_stacks_kept(bool kept) { return g_stacks_kept.exchange(kept, std::memory_order_relaxed); }

std::optional<eval::Unsupported> too_many(std::uint64_t rows, std::uint64_t columns) {
  const std::uint64_t most = most_elements();
  // Each side is within the grid's reach or counted as past it, so the product cannot wrap.
  if (rows <= kGridCells && columns <= kGridCells && rows * columns <= most) return std::nullopt;
  return eval::Unsupported{
      fmt::format("an array of {} rows by {} columns has more than the {} values this engine computes in one array",
                  rows, columns, most)};
}

Array repeating(std::size_t rows, std::size_t columns, std::size_t full_rows, std::size_t full_columns,
                value::FnRef<Value(std::size_t, std::size_t)> cell) {
  std::vector<Value> out;
  out.reserve(rows * columns);
  value::StopCheck stop;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < columns; ++c) {
      stop.pass();
      out.push_back(cell(r, c));
    }
  Array a = Array::make(rows, columns, std::move(out));
  if (rows >= full_rows && columns >= full_columns) return a;
  value::Pad past;
  if (rows < full_rows)
    for (std::size_t c = 0; c < columns; ++c) past.below.push_back(cell(rows, c));
  if (columns < full_columns)
    for (std::size_t r = 0; r < rows; ++r) past.right.push_back(cell(r, columns));
  if (rows < full_rows && columns < full_columns) past.corner = cell(rows, columns);
  return a.padded_to(full_rows, full_columns, past);
}

bool in_array_evaluation(const Ctx& ctx) { return ctx.array_context || ctx.in_array_formula(); }

std::optional<eval::Outcome<Value>> single_value(const Node& whole, const Ctx& ctx) {
  const Node& node = whole.unwrapped();
  switch (node.kind()) {
    case ast::Expr::Kind::Number:
    case ast::Expr::Kind::Text:
    case ast::Expr::Kind::Bool:
    case ast::Expr::Kind::Error:
    case ast::Expr::Kind::Missing: return eval_call::eval_in(node, ctx);
    case ast::Expr::Kind::Cell:
    case ast::Expr::Kind::Range: {
      if (node.kind() == ast::Expr::Kind::Range && in_array_evaluation(ctx)) return std::nullopt;
      auto op = eval_reference::eval_operand(node, ctx);
      if (!op) return tl::make_unexpected(std::move(op.error()));
      return op->single_at(functions::cells_of(ctx), ctx.cell);
    }
    default: return std::nullopt;
  }
}

eval::Outcome<Value> first_value(const Node& node, const Ctx& ctx) {
  if (auto v = single_value(node, ctx)) return std::move(*v);
  auto a = eval_array(node, ctx);
  if (!a) return tl::make_unexpected(std::move(a.error()));
  return a->first();
}

Value broadcast_pick(const Array& a, std::size_t row, std::size_t column) {
  const std::size_t rows = a.full_rows(), columns = a.full_columns();
  const std::size_t r = rows == 1 ? 0 : row;
  const std::size_t c = columns == 1 ? 0 : column;
  if (r < a.rows && c < a.columns) return a.cells()[r * a.columns + c];
  if (r < rows && c < columns) return a.at(r, c);
  return na();
}

namespace {

// The first row (or column) of the broadcast result from which every input supplies the same
// values, row after row: an input of one row repeats it; past a padded input's stored rows
// its pad repeats; past any other input's rows it reads #N/A.
std::size_t uniform_from(std::span<const Array> arrays, std::size_t full, bool rows) {
  std::size_t from = 0;
  for (const Array& a : arrays) {
    const std::size_t whole = rows ? a.full_rows() : a.full_columns();
    const std::size_t more = rows ? a.more_rows : a.more_columns;
    const std::size_t stored = rows ? a.rows : a.columns;
    from = std::max(from, more != 0 && whole == full ? stored : whole);
  }
  return std::min(from, full);
}

}  // namespace

namespace {

eval::Outcome<Array> zip_plain(std::span<const Array> arrays, value::FnRef<Value(std::span<const Value>)> element,
                               Lead lead) {
  std::size_t rows = 1, columns = 1;
  if (!arrays.empty()) {
    rows = columns = 0;
    for (const Array& a : arrays) {
      rows = std::max(rows, a.full_rows());
      columns = std::max(columns, a.full_columns());
    }
  }
  // Over whole columns or rows the result keeps their whole shape, but only the part the
  // inputs store is computed cell by cell; the rest repeats and is computed once.
  std::size_t stored_rows = arrays.empty() ? rows : uniform_from(arrays, rows, true);
  std::size_t stored_columns = arrays.empty() ? columns : uniform_from(arrays, columns, false);
  // Small results are laid out whole (`kLaidOutWhole`), as an ordinary array is.
  if (lead == Lead::Decided && rows * columns > kLaidOutWhole) {
    stored_rows = std::min<std::size_t>(stored_rows, 1);
    stored_columns = std::min<std::size_t>(stored_columns, 1);
  }
  if (lead == Lead::ErrorWins && !arrays.empty() && rows * columns > kLaidOutWhole) {
    // Where the first input gives an error the element is that error, whatever the others
    // hold: past its rows (columns) every cell reads #N/A, and a first input of one error
    // value gives it everywhere. That part repeats and is computed once, however large the
    // other inputs are.
    const Array& first = arrays[0];
    if (first.one_cell() && first.first().is_error()) {
      stored_rows = std::min<std::size_t>(stored_rows, 1);
      stored_columns = std::min<std::size_t>(stored_columns, 1);
    } else {
      if (first.full_rows() > 1 && first.full_rows() < rows) stored_rows = std::min(stored_rows, first.full_rows());
      if (first.full_columns() > 1 && first.full_columns() < columns)
        stored_columns = std::min(stored_columns, first.full_columns());
    }
  }
  if (auto refused = too_many(rows, columns)) return refused_with(std::move(*refused));
  if (auto refused = too_large(stored_rows, stored_columns)) return refused_with(std::move(*refused));
  functions::ValueBuf picks(arrays.size());
  return repeating(stored_rows, stored_columns, rows, columns, [&](std::size_t r, std::size_t c) {
    auto& p = picks.items();
    p.clear();
    for (const Array& a : arrays) p.push_back(broadcast_pick(a, r, c));
    return element(p);
  });
}

// The lines [begin, end) along the stacking of an array, all of it across.
Array lines_of(const Array& a, std::size_t begin, std::size_t end, bool vertical) {
  const std::size_t along = vertical ? a.full_rows() : a.full_columns();
  if (begin == 0 && end == along) return a;
  const Operand cut = vertical ? Operand(a).select_rectangle(begin, end, 0, a.full_columns())
                               : Operand(a).select_rectangle(0, a.full_rows(), begin, end);
  if (const auto* one = cut.as<Operand::Scalar>()) return Array::scalar(one->value);
  return *cut.as<Array>();
}

// Broadcasting over stacks kept as pieces: the result is cut along the stacking where any
// piece of an input ends, or an input of several lines does; each part is broadcast on its
// own from the inputs' lines there (an input of one line whole, #N/A past an input's end),
// and the parts are kept as the result's pieces. A whole column stacked among other pieces
// so costs its written cells in every step computed from it.
eval::Outcome<Array> zip_stacked(std::vector<Array> arrays, value::FnRef<Value(std::span<const Value>)> element,
                                 Lead lead, bool vertical) {
  const auto along_of = [&](const Array& a) { return vertical ? a.full_rows() : a.full_columns(); };
  const auto across_of = [&](const Array& a) { return vertical ? a.full_columns() : a.full_rows(); };
  std::size_t rows = 0, columns = 0;
  for (const Array& a : arrays) {
    rows = std::max(rows, a.full_rows());
    columns = std::max(columns, a.full_columns());
  }
  if (auto refused = too_many(rows, columns)) return refused_with(std::move(*refused));
  const std::size_t along = vertical ? rows : columns;
  std::vector<std::size_t> cuts{0, along};
  for (const Array& a : arrays) {
    if (along_of(a) > 1) cuts.push_back(along_of(a));
    if (!a.stacked) continue;
    std::size_t at = 0;
    for (const Array& p : a.stacked->pieces) cuts.push_back(at += along_of(p));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  const Value na = Value::error(ErrorValue::Na);
  std::vector<Array> parts;
  std::vector<Array> inputs(arrays.size());
  for (std::size_t k = 0; k + 1 < cuts.size() && cuts[k + 1] <= along; ++k) {
    const std::size_t begin = cuts[k], end = cuts[k + 1];
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      const Array& a = arrays[i];
      const std::size_t lines = along_of(a);
      if (lines == 1) {
        inputs[i] = a;
      } else if (begin >= lines) {
        // Past its end an input reads #N/A in every position across.
        const std::size_t across = across_of(a);
        value::Pad pad;
        (vertical ? pad.right : pad.below) = {na};
        inputs[i] = across == 1 ? Array::scalar(na)
                    : vertical  ? Array::scalar(na).padded_to(1, across, pad)
                                : Array::scalar(na).padded_to(across, 1, pad);
      } else if (a.stacked) {
        std::size_t at = 0;
        for (const Array& p : a.stacked->pieces) {
          const std::size_t n = along_of(p);
          if (begin < at + n) {
            inputs[i] = lines_of(p, begin - at, end - at, vertical);
            break;
          }
          at += n;
        }
      } else {
        inputs[i] = lines_of(a, begin, end, vertical);
      }
    }
    auto part = zip_plain(inputs, element, lead);
    if (!part) return part;
    parts.push_back(std::move(*part));
  }
  if (parts.size() == 1) return std::move(parts.front());
  return value::Stacked::of(std::move(parts), vertical);
}

eval::Outcome<Array> zip_kept(std::span<const Array> arrays, value::FnRef<Value(std::span<const Value>)> element,
                              Lead lead) {
  const auto stacked = std::find_if(arrays.begin(), arrays.end(), [](const Array& a) { return a.stacked != nullptr; });
  if (stacked == arrays.end()) return zip_plain(arrays, element, lead);
  // Stacks the other way are laid out: one direction is cut at a time.
  const bool vertical = stacked->stacked->vertical;
  std::vector<Array> inputs;
  inputs.reserve(arrays.size());
  for (const Array& a : arrays) {
    if (a.stacked && a.stacked->vertical != vertical) {
      auto whole = applicator_shape::lay_out_stacked(a);
      if (!whole) return whole;
      inputs.push_back(std::move(*whole));
    } else {
      inputs.push_back(a);
    }
  }
  return zip_stacked(std::move(inputs), element, lead, vertical);
}

}  // namespace

eval::Outcome<Array> zip_shapes(std::span<const Array> arrays, value::FnRef<Value(std::span<const Value>)> element,
                                Lead lead) {
  return laid_out(zip_kept(arrays, element, lead));
}

eval::Outcome<Array> operand_to_array(const Operand& operand, const Ctx& ctx) {
  switch (operand.kind()) {
    case Operand::Kind::Array: return *operand.as<Array>();
    case Operand::Kind::Scalar: return Array::scalar(operand.as<Operand::Scalar>()->value);
    case Operand::Kind::Reference: {
      const value::Area& area = operand.as<Operand::Reference>()->area;
      const value::Sheets& cells = functions::cells_of(ctx);
      if (in_array_evaluation(ctx) || area.is_cell()) {
        if (auto refused = too_many(area.rows(), area.columns())) return refused_with(std::move(*refused));
        value::Area readable = cells.readable(area);
        // A large part is cut again to the box of the cells it holds, found from the store, not
        // read cell by cell: one stray far cell stretches the sheet's extent over a whole
        // column, and a range such as B7:K222224 over a sheet written to row 40 would
        // otherwise be read two million empty cells long, in every evaluation.
        if (readable.size() > kMaxCells / 64) {
          const auto held = cells.held_bounds(readable);
          readable.last_row = held ? std::max(readable.first_row, held->last_row) : readable.first_row;
          readable.last_col = held ? std::max(readable.first_col, held->last_col) : readable.first_col;
        }
        if (auto refused = too_large(readable.rows(), readable.columns())) return refused_with(std::move(*refused));
        // A range is read as far as the sheet holds values in it and keeps its whole shape: the
        // cells past are empty.
        return cells.read(readable).padded_to(area.rows(), area.columns());
      }
      return Array::scalar(operand.single_at(cells, ctx.cell));
    }
    case Operand::Kind::Union: break;
  }
  return Array::scalar(Value::error(ErrorValue::Value));
}

eval::Outcome<Array> operand_as_array(const Node& node, const Ctx& ctx) {
  auto op = eval_reference::eval_operand(node, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  return operand_to_array(*op, ctx);
}

eval::Outcome<Array> array_literal(const Node& node, const Ctx& ctx) {
  if (node.constant) return *node.constant;
  const auto* literal = node.expr->as<ast::Array>();
  if (!literal) return eval::refuse("not an array literal");
  std::size_t columns = 0;
  for (const auto& row : literal->rows) columns = std::max(columns, row.size());
  const std::size_t rows = literal->rows.size();
  if (rows == 0 || columns == 0) return eval::refuse("empty array literal");
  if (auto refused = too_large(rows, columns)) return refused_with(std::move(*refused));
  std::vector<Value> out;
  out.reserve(rows * columns);
  std::size_t child = 0;
  for (const auto& row : literal->rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      auto v = eval_call::eval_in(node.children[child++], ctx);
      if (!v) return tl::make_unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    // A short row is padded.
    for (std::size_t c = row.size(); c < columns; ++c) out.push_back(na());
  }
  return Array::make(rows, columns, std::move(out));
}

std::optional<Array> constant_array(const Node& node) {
  if (node.kind() != ast::Expr::Kind::Array || node.has(lowered::kTooDeep)) return std::nullopt;
  for (const Node& c : node.children) {
    switch (c.kind()) {
      case ast::Expr::Kind::Number:
      case ast::Expr::Kind::Text:
      case ast::Expr::Kind::Bool:
      case ast::Expr::Kind::Error: break;
      default: return std::nullopt;
    }
    if (c.has(lowered::kTooDeep)) return std::nullopt;
  }
  // Literal values read nothing of the context they are evaluated in.
  auto built = array_literal(node, Ctx{});
  if (!built) return std::nullopt;
  return std::move(*built);
}

eval::Outcome<Array> eval_array(const Node& node, const Ctx& ctx) { return laid_out(eval_kept(node, ctx)); }

eval::Outcome<Array> eval_array_kept(const Node& node, const Ctx& ctx) { return eval_kept(node, ctx); }

namespace {

eval::Outcome<Array> eval_kept(const Node& node, const Ctx& ctx) {
  if (node.has(lowered::kTooDeep)) return eval::refuse(lowered::kTooDeepReason);
  if (const Array* done = Offer::find(node, ctx)) return *done;
  switch (node.kind()) {
    case ast::Expr::Kind::Name:
      // A name bound to a stack kept as pieces gives the pieces.
      if (!node.expr->as<ast::Name>()->ref.sheet) {
        auto bound = eval_lambda::bound_operand_kept(node, ctx);
        if (!bound) return tl::make_unexpected(std::move(bound.error()));
        if (*bound && (*bound)->kind() == Operand::Kind::Array) return *(*bound)->as<Array>();
      }
      return operand_as_array(node, ctx);
    case ast::Expr::Kind::Cell:
    case ast::Expr::Kind::Range:
    case ast::Expr::Kind::Array: return operand_as_array(node, ctx);
    case ast::Expr::Kind::Group: return eval_kept(node.children[0], ctx);
    case ast::Expr::Kind::Unary: {
      auto a = input_kept(node.children[0], ctx);
      if (!a) return a;
      if (node.expr->as<ast::Unary>()->op == ast::UnOp::Plus)
        return map_values(*a, [](const Value& v) { return v.is_empty_kind() ? Value::empty_result() : v; });
      return map_values(*a, [&](const Value& v) {
        return eval_operator::binary_at(ast::BinOp::Sub, Value::number(0), v, ctx, false);
      });
    }
    case ast::Expr::Kind::Percent: {
      auto a = input_kept(node.children[0], ctx);
      if (!a) return a;
      return map_values(*a, [&](const Value& v) {
        return eval_operator::binary_at(ast::BinOp::Div, v, Value::number(100), ctx, false);
      });
    }
    case ast::Expr::Kind::Binary: {
      // A side that lifts a call over arrays learns the other side's shape first, so that a
      // broadcast too large to hold is refused before that call computes a value (BETA.INV
      // over 44,901 rows beside a whole row's 16,384 columns). Only a side that draws nothing
      // and lifts nothing is evaluated out of its turn.
      const Node& l = node.children[0];
      const Node& r = node.children[1];
      std::optional<eval::Outcome<Array>> early;
      if (l.kind() == ast::Expr::Kind::Call && plain_shape(r)) {
        early = input_kept(r, ctx);
        if (!*early) return std::move(*early);
      }
      auto left = early ? input_beside(l, ctx, **early) : input_kept(l, ctx);
      if (!left) return left;
      auto right = early ? std::move(*early) : input_beside(r, ctx, *left);
      if (!right) return right;
      const auto op = node.expr->as<ast::Binary>()->op;
      const std::array<Array, 2> sides{std::move(*left), std::move(*right)};
      if (auto filled = right_error_everywhere(op, sides, ctx)) return std::move(*filled);
      return zip_kept(
          sides, [&](std::span<const Value> p) { return eval_operator::binary_at(op, p[0], p[1], ctx, false); },
          Lead::ErrorWins);
    }
    case ast::Expr::Kind::Call: return call_array(node, ctx);
    case ast::Expr::Kind::Apply: return marked(eval_lambda::apply_expr_array(node, ctx));
    default: {
      auto v = eval_call::eval_in(node, ctx);
      if (!v) return tl::make_unexpected(std::move(v.error()));
      return Array::scalar(std::move(*v));
    }
  }
}

}  // namespace

eval::Outcome<Array> array_result(const Node& root, const Ctx& ctx, bool final) {
  const Node* n = &root;
  if (n->has(lowered::kTooDeep)) return eval::refuse(lowered::kTooDeepReason);
  while (n->kind() == ast::Expr::Kind::Group) {
    n = &n->children[0];
    final = false;
  }
  if (const auto* b = n->expr->as<ast::Binary>(); b && (b->op == ast::BinOp::Add || b->op == ast::BinOp::Sub)) {
    // Stacks stay in their pieces here too (see below).
    auto left = input_kept(n->children[0], ctx);
    if (!left) return left;
    auto right = input_kept(n->children[1], ctx);
    if (!right) return right;
    if (left->full_rows() == 1 && left->full_columns() == 1 && right->full_rows() == 1 && right->full_columns() == 1)
      return Array::value_result(eval_operator::binary_at(b->op, left->first(), right->first(), ctx, final));
    const std::array<Array, 2> sides{std::move(*left), std::move(*right)};
    return zip_kept(
        sides, [&](std::span<const Value> p) { return eval_operator::binary_at(b->op, p[0], p[1], ctx, false); },
        Lead::ErrorWins);
  }
  // A stack kept as pieces stays so: the formula's cell reads its first value and its shape.
  auto op = eval_reference::eval_operand_kept(*n, ctx);
  if (!op) return tl::make_unexpected(std::move(op.error()));
  // Reading whole columns or rows stops at the sheet's cells, but a formula whose result is
  // such a reference, or is computed from one, fills its whole extent: the array keeps it
  // (`Array::full_rows`, `Array::at`), the cells past the sheet's are empty or computed once.
  return operand_to_array(*op, ctx);
}

// ---- Lifted calls ----

eval::Outcome<Array> eval_array_call(const Node& node, const Ctx& ctx, Beside beside) {
  return laid_out(lifted_call(node, ctx, beside));
}

namespace {

eval::Outcome<Array> lifted_call(const Node& node, const Ctx& ctx, Beside beside) {
  const bool apply = node.kind() == ast::Expr::Kind::Apply;
  const std::span<const Node> args = apply ? std::span<const Node>(node.children).subspan(1) : node.children;
  const lowered::CallInfo* info = node.call.get();
  // A call lifted over arrays applies its function once per element: a count outside the
  // signature would hand the function fewer values than it reads.
  if (info && info->miscounted)
    if (auto answer = eval_call::miscounted(node, ctx)) return single(std::move(*answer));
  const Ctx c = info && info->name == "IFNA" ? ctx.in_value_consumer() : ctx;
  const sig::Signature* s = info ? info->signature : nullptr;
  if (!s || s->returns_reference) {
    auto v = eval_call::eval_in(node, c);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    return Array::scalar(std::move(*v));
  }
  const bool whole = in_array_evaluation(c);
  bool forced = false;
  bool arrays_marked = false;
  // Whether the arguments read so far decide every element (`decided_by_an_error`), or can
  // still come to.
  bool decided = false;
  bool undecidable = !may_be_decided_by_an_error(*info, args);
  std::vector<LiftedArg> items(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !undecidable && !decided) {
      const Array& last = items[i - 1].array;
      if (last.full_rows() != 1 || last.full_columns() != 1)
        undecidable = true;
      else
        decided = last.first().is_error();
    }
    LiftedArg& item = items[i];
    if (decided)
      if (auto shape = row_column_shape(args[i], c)) {
        if (!*shape) return tl::make_unexpected(std::move(shape->error()));
        arrays_marked = arrays_marked || args[i].has(lowered::kComputedArray) || args[i].has(lowered::kBuildsArray);
        item.array = std::move(**shape);
        continue;
      }
    const auto p = s->parameter_of(i);
    const sig::Param* param = p ? &s->params[*p] : nullptr;
    if (param && !lowered::scalar_expecting(*param)) {
      item.kept_in.emplace(functions::argument_context(*info, i, c));
      auto op = info->reads_stacks ? eval_reference::eval_operand_kept(args[i], *item.kept_in)
                                   : eval_reference::eval_operand(args[i], *item.kept_in);
      if (!op) return tl::make_unexpected(std::move(op.error()));
      item.kept = true;
      item.operand = std::move(*op);
      continue;
    }
    arrays_marked = arrays_marked || args[i].has(lowered::kComputedArray) || args[i].has(lowered::kBuildsArray);
    // A lookup searches once per lookup value in an array formula, though it reads one value
    // of that parameter elsewhere.
    const bool searches_each =
        i == 0 && whole && c.lambda_array == 0 && param && !param->element_wise && info->searches_each_lookup_value;
    if (!param || param->element_wise || searches_each) {
      eval::Outcome<Array> a = Array();
      if (info->cuts_reference && param && param->kind == sig::Kind::Number) {
        // A range given to these functions directly is one wrong value, not an array. An
        // array is lifted over as any other: a stack kept as pieces stays so.
        auto op = eval_reference::eval_operand_kept(args[i], c);
        if (!op) return tl::make_unexpected(std::move(op.error()));
        const auto* ref = op->as<Operand::Reference>();
        if (ref && !ref->area.is_cell()) {
          item.array = Array::scalar(Value::error(ErrorValue::Value));
          forced = true;
          continue;
        }
        a = operand_to_array(*op, c);
      } else {
        a = eval_kept(args[i], c);
      }
      if (!a) return tl::make_unexpected(std::move(a.error()));
      if (a->first_cell_input && !whole) forced = true;
      item.array = Array::value_input(*a, whole);
      if (!info->cuts_reference) item.evaluated = std::move(*a);
      continue;
    }
    bool multi = false;
    auto v = one_value(args[i], c, multi, item.evaluated);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    forced = forced || multi;
    item.array = Array::scalar(std::move(*v));
  }
  const bool all_single = std::all_of(items.begin(), items.end(), [](const LiftedArg& a) {
    return a.kept || (a.array.full_rows() == 1 && a.array.full_columns() == 1);
  });
  if (!forced && all_single && !arrays_marked && !call_uses_array_frontend(node, c)) {
    // Most calls have a few arguments: their offer is kept on the stack.
    std::array<Offered, 8> few;
    std::vector<Offered> many;
    if (items.size() > few.size()) many.resize(items.size());
    const std::span<Offered> room = many.empty() ? std::span<Offered>(few) : std::span<Offered>(many);
    std::size_t n = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].evaluated)
        room[n++] = {&args[i], &c, &*items[i].evaluated, nullptr};
      else if (items[i].kept)
        room[n++] = {&args[i], &*items[i].kept_in, nullptr, &items[i].operand};
    const Offer offer(room.first(n));
    auto v = eval_call::eval_in(node, c);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    return Array::scalar(std::move(*v));
  }
  return lift(*info, items, c, beside);
}

}  // namespace

eval::Outcome<Operand> admitted_operand(const Node& node, const Ctx& ctx, Beside beside) {
  const lowered::CallInfo& info = *node.call;
  if (functions::omitted_argument_is_na(info)) return Operand::scalar(na());
  if (info.arity) return Operand::scalar(Value::error(*info.arity, value::kArgCount));
  // Reached without the call router: its refusal of a random call without a source is made here.
  if (info.signature && info.signature->volatility == sig::kRandom && !(ctx.env && ctx.env->has_random_source()))
    return eval::refuse(fmt::format("{} draws from a simulation's random source, and none was given", info.name));
  const bool whole = in_array_evaluation(ctx);
  const bool plain = !whole && ctx.lambda_array == 0;
  const bool check_marks = plain && ctx.value_consumer == 0;
  bool array_result = !plain || ctx.value_consumer == 2;
  bool rejected = false;
  std::vector<LiftedArg> items(node.children.size());
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    auto op = eval_reference::eval_operand(node.children[i], ctx);
    if (!op) return tl::make_unexpected(std::move(op.error()));
    if (const auto* a = op->as<Array>()) {
      if (check_marks && a->passed_on) rejected = true;
      if (!a->first_cell_input) array_result = true;
    } else if (op->kind() == Operand::Kind::Reference && whole) {
      array_result = true;
    }
    auto a = operand_to_array(*op, ctx);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    items[i].array = Array::value_input(*a, whole);
  }
  // An argument that holds a refused precedent's error ends the call with it.
  for (const LiftedArg& item : items)
    for (const Value& v : item.array.cells())
      if (const auto* e = v.as<value::ExcelError>(); e && e->detail == value::kNeedsInput) return Operand::scalar(v);
  if (rejected) return Operand::scalar(Value::error(ErrorValue::Value, value::kElementWise));
  // A result cut to its first value meets no broadcast at its whole shape.
  auto result = lift(info, items, ctx, array_result ? beside : Beside());
  if (!result) return tl::make_unexpected(std::move(result.error()));
  if (array_result) return Operand::array(std::move(*result));
  return Operand::scalar(result->first());
}

bool admits_arrays(std::string_view name) {
  return engine_core::unicode::ascii_iequal(name, "WEEKNUM") || engine_core::unicode::ascii_iequal(name, "RANDBETWEEN");
}

std::pair<bool, std::uint64_t> frontend_facts_of(const sig::Signature* signature,
                                                 std::span<const lowered::Facts> args) {
  bool dynamic = false;
  std::uint64_t mask = 0;
  if (!signature) return {false, 0};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto p = signature->parameter_of(i);
    if (!p || !lowered::scalar_expecting(signature->params[*p])) continue;
    if (i < 64) mask |= std::uint64_t{1} << i;
    dynamic = dynamic || (args[i] & lowered::kHasApplicator) != 0;
  }
  return {dynamic, mask};
}

std::pair<bool, std::uint64_t> frontend_facts(std::string_view name, std::span<const ast::Expr> args) {
  std::vector<lowered::Facts> facts;
  facts.reserve(args.size());
  for (const ast::Expr& a : args) facts.push_back(lowered::tree_facts(a));
  return frontend_facts_of(sig::lookup(name), facts);
}

const Operand* offered_operand(const Node& node, const Ctx& ctx) { return Offer::find_operand(node, ctx); }

bool lifts_to_array(const Node& whole, const Ctx& ctx) {
  const Node& node = whole.unwrapped();
  if (in_array_evaluation(ctx)) return true;
  if (node.has(lowered::kCollapsesTrimrange)) return false;
  if (node.has(lowered::kArrayLiteral)) return true;
  switch (node.kind()) {
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Binary:
    case ast::Expr::Kind::Percent: return node.has(lowered::kComputedArray) || node.has(lowered::kBuildsArray);
    case ast::Expr::Kind::Call:
      if (call_uses_array_frontend(node, ctx)) return true;
      if (node.call->is_dollar && node.children.size() == 2)
        return std::any_of(node.children.begin(), node.children.end(),
                           [](const Node& a) { return a.has(lowered::kHasApplicator); });
      return false;
    default: return false;
  }
}

bool exposes_computed_array(const ast::Expr& tree) {
  return (lowered::tree_facts(tree) & lowered::kComputedArray) != 0;
}

bool has_array_literal(const ast::Expr& tree) { return (lowered::tree_facts(tree) & lowered::kArrayLiteral) != 0; }

bool call_uses_array_frontend(const Node& node, const Ctx& ctx) {
  const lowered::CallInfo* info = node.call.get();
  if (!info) return false;
  if (info->frontend_dynamic) return true;
  if (!ctx.scope || !info->signature) return false;
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const auto p = info->signature->parameter_of(i);
    const bool scalar =
        i < 64 ? ((info->scalar_mask >> i) & 1) != 0 : p && lowered::scalar_expecting(info->signature->params[*p]);
    const Node& arg = node.children[i];
    if (scalar && arg.has(lowered::kMentionsName) && eval_lambda::contains_bound_array(*arg.expr, ctx)) return true;
  }
  return false;
}

}  // namespace calc::eval_array
