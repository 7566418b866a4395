#pragma once
// A hand-filled workbook for evaluator tests: two sheets, a cell store, a volatile
// environment, and formulas parsed, lowered and evaluated at a chosen cell. Functions whose
// families are not built yet are answered by a small family of the tests' own, bound into
// the lowered trees, which also counts its calls so that a test can prove what was never
// evaluated.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/eval/eval.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/value/quirks.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"
#include "engine_core/reference/a1.h"
#include "engine_core/model/book_set.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"
#include "support.h"

namespace calc::testing {

using engine_core::entry::Entry;
using value::Area;
using value::Array;
using value::ErrorValue;
using value::Operand;
using value::Value;

// How often the test family ran each function, since the last reset.
inline std::map<std::string, int>& test_calls() {
  static std::map<std::string, int> calls;
  return calls;
}

// SUM, ABS, ROUND, LEN, SQRTPI and RAND, enough to see arguments arrive and results leave;
// VLOOKUP answers its lookup value, to show how that argument was read.
inline Value test_dispatch(std::string_view name, std::span<const Operand> operands, std::span<const Value> values,
                           const sheet::Ctx& ctx) {
  ++test_calls()[std::string(name)];
  const auto number = [&](std::size_t i) { return functions::number_of(values[i], ctx); };
  if (name == "SUM") {
    auto r = functions::fold_aggregate_numbers(operands, ctx, quirks::AdditiveAccumulator{}, functions::steps::Sum{});
    return r ? Value::number(r->finish()) : Value::error(r.error());
  }
  if (name == "ABS") {
    auto x = number(0);
    return x ? Value::number(std::fabs(*x)) : Value::error(x.error());
  }
  if (name == "ROUND") {
    auto x = number(0);
    auto d = number(1);
    if (!x) return Value::error(x.error());
    if (!d) return Value::error(d.error());
    const double f = std::pow(10.0, *d);
    return Value::number(std::round(*x * f) / f);
  }
  if (name == "LEN") {
    auto t = coerce::value_to_text(values[0]);
    return t ? Value::number(static_cast<double>(t->view().size())) : Value::error(t.error());
  }
  if (name == "SQRTPI") {
    auto x = number(0);
    return x ? Value::number(std::sqrt(*x * 3.141592653589793)) : Value::error(x.error());
  }
  if (name == "VLOOKUP") return values[0];
  if (name == "RAND") {
    auto u = ctx.env ? ctx.env->uniform() : std::nullopt;
    return u ? Value::number(*u) : Value::error(ErrorValue::Value, value::kNeedsInput);
  }
  return Value::error(ErrorValue::Name, value::kNoFunction);
}

inline constexpr std::string_view kTestNames[] = {"SUM", "ABS", "ROUND", "LEN", "SQRTPI", "VLOOKUP", "RAND"};
inline const functions::Family kTestFamily{"test", &test_dispatch, kTestNames};

// Binds the calls of the test family's names in a lowered tree to it.
inline void bind_test_family(const lowered::Node& node) {
  if (node.call) {
    for (std::string_view n : kTestNames)
      if (node.call->name == n) const_cast<lowered::CallInfo&>(*node.call).family = &kTestFamily;
  }
  for (const lowered::Node& c : node.children) bind_test_family(c);
}

// A uniform source whose numbers name their draw: trial, site and ordinal are readable back.
struct ScriptedSource final : volatiles::RandomSource {
  double uniform(std::uint64_t trial, const volatiles::Draw& d) const override {
    return static_cast<double>(trial % 10) / 10 + d.site / 100.0 + d.ordinal / 10000.0;
  }
};

class Workbook {
 public:
  Workbook() : books_(std::make_shared<engine_core::books::Books>()) {
    engine_core::books::Book book;
    book.name = "Book1.xlsx";
    book.sheets = {"Sheet1", "Sheet2"};
    books_->books.push_back(std::move(book));
    names_ = sheet::SheetNames::with_books(books_);
    test_calls().clear();
  }

  // Defines a workbook-scoped name before the names table is used.
  void define(const std::string& name, const std::string& definition) {
    auto tree = engine_core::parser::parse(definition);
    EXPECT_TRUE(tree.has_value()) << definition;
    books_->books[0].names.emplace(engine_core::unicode::upper(name), std::move(*tree));
  }

  void set(std::string_view a1, Value v, sheet::SheetId sheet = 0) {
    const auto ref = engine_core::reference::parse_a1(a1);
    ASSERT_TRUE(ref.has_value()) << a1;
    cells.set(sheet, ref->col, ref->row, std::move(v));
  }
  void set(std::string_view a1, double x, sheet::SheetId sheet = 0) { set(a1, Value::number(x), sheet); }

  static value::CellPos at(std::string_view a1) {
    const auto ref = engine_core::reference::parse_a1(a1);
    EXPECT_TRUE(ref.has_value()) << a1;
    return {ref->col, ref->row};
  }
  static Area area(std::string_view a1, sheet::SheetId sheet = 0) {
    const auto colon = a1.find(':');
    const auto a = at(a1.substr(0, colon));
    const auto b = colon == std::string_view::npos ? a : at(a1.substr(colon + 1));
    return Area{a.col, a.row, b.col, b.row, sheet};
  }

  // The formula lowered for a cell of `sheet`, kept alive by the workbook.
  const lowered::Lowered& lower(const std::string& formula, sheet::SheetId sheet = 0) {
    auto tree = engine_core::parser::parse(formula);
    EXPECT_TRUE(tree.has_value()) << formula << ": " << (tree ? "" : tree.error().message);
    auto shared = std::make_shared<const engine_core::ast::Expr>(tree ? std::move(*tree) : engine_core::ast::Expr());
    kept_.push_back(std::make_unique<lowered::Lowered>(lowered::Lowered::build(std::move(shared), names_, sheet)));
    if (test_family) bind_test_family(kept_.back()->root);
    return *kept_.back();
  }

  sheet::Ctx ctx(std::string_view cell = "A1", Entry entry = Entry::Plain, sheet::SheetId sheet = 0) {
    sheet::Ctx c = sheet::Ctx::for_cell(cells, names_, sheet, at(cell), std::nullopt);
    c.entry = entry;
    c.env = &env;
    const auto pos = at(cell);
    env.start_step(value::CellId{pos.col, pos.row, sheet});
    return c;
  }

  // The value the cell shows.
  eval::Outcome<Value> value(const std::string& formula, std::string_view cell = "A1", Entry entry = Entry::Plain) {
    const auto& l = lower(formula);
    return eval::eval_formula_shaped(l.root, ctx(cell, entry), l.root.has(lowered::kBuildsArray));
  }
  eval::Outcome<Operand> operand(const std::string& formula, std::string_view cell = "A1", Entry entry = Entry::Plain) {
    const auto& l = lower(formula);
    return eval_reference::eval_operand(l.root, ctx(cell, entry));
  }
  eval::Outcome<Array> array(const std::string& formula, std::string_view cell = "A1", Entry entry = Entry::Plain) {
    const auto& l = lower(formula);
    return eval_array::eval_array(l.root, ctx(cell, entry));
  }

  sheet::SheetNames& names() { return names_; }
  // How the workbook counts text: UTF-16 code units or whole characters.
  // Call before any formula is lowered: the names table is made anew to take the setting.
  void set_text_counting(engine_core::merge::TextCounting counting) {
    books_->books[0].settings.text_counting = counting;
    names_ = sheet::SheetNames::with_books(books_);
  }

  sheet::Sheet cells;
  volatiles::Env env;
  // Off: every call reaches the engine's own registry, the test family stays unused.
  bool test_family = true;

 private:
  std::shared_ptr<engine_core::books::Books> books_;
  sheet::SheetNames names_;
  std::vector<std::unique_ptr<lowered::Lowered>> kept_;
};

// Shorthands for expected values.
inline Value num(double x) { return Value::number(x); }
inline Value txt(const char* s) { return Value::text(s); }
// The error values the case tables expect most often.
inline const Value kNa = err(ErrorValue::Na);
inline const Value kValue = err(ErrorValue::Value);
inline const Value kText = err(ErrorValue::Value, value::kWrongKind);
inline const Value kCalc = err(ErrorValue::Calc);
inline const Value kNum = err(ErrorValue::Num);
inline const Value kDomain = err(ErrorValue::Num, value::kDomain);
inline const Value kRef = err(ErrorValue::Ref);
inline const Value kDiv0 = err(ErrorValue::Div0);
inline Array arr(std::size_t rows, std::size_t columns, std::vector<Value> values) {
  return Array::make(rows, columns, std::move(values));
}

// Operands: a reference to an A1 area of a sheet, a single value.
inline Operand ref(std::string_view a1, sheet::SheetId sheet = 0) {
  return Operand::reference(Workbook::area(a1, sheet));
}
inline Operand scalar(Value v) { return Operand::scalar(std::move(v)); }

inline void expect_operand(const eval::Outcome<Operand>& got, const Operand& want, const std::string& what) {
  ASSERT_TRUE(got) << what << ": refused with " << got.error().reason;
  EXPECT_EQ(*got, want) << what;
}

}  // namespace calc::testing
