// The per-trial hot paths (reading texts as numbers, the decimal conversions, operators on
// numbers, visiting a sheet area) allocate nothing once warmed up.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "calc/value/coerce.h"
#include "calc/functions/criteria.h"
#include "calc/value/decimal_input.h"
#include "calc/value/decimal_output.h"
#include "calc/eval/eval_operator.h"
#include "calc/eval/functions.h"
#include "calc/eval/functions_call.h"
#include "calc/eval/lowered.h"
#include "calc/eval/worker.h"
#include "calc/value/quirks.h"
#include "calc/sheet/sheet.h"
#include "eval_support.h"
#include "family_support.h"
#include "lookup_support.h"
#include "model_support.h"

namespace {
thread_local std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The non-throwing form too (std::stable_sort's buffer takes it): every form that the
// replaced deletes free must come from malloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(n ? n : 1);
}
// The replacements pair with each other; the compiler cannot see that through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace calc {
namespace {

// Keeps an allocation from being optimised away.
std::atomic<int*> escaped{nullptr};
void benchmark_sink(int* p) { delete escaped.exchange(p); }

template <class F>
std::size_t allocations_of(F&& f) {
  f();  // warm up: one-time tables and per-thread caches
  const std::size_t before = allocations;
  f();
  return allocations - before;
}

// The allocations of a warm trial where a run makes it: on a worker, whose stack holds the
// deepest formula, so that the engine runs in place (from any other thread it moves to a thread
// of its own, which allocates).
std::size_t trial_allocations(const std::function<void()>& trial) {
  std::size_t n = 0;
  auto worker = worker::Thread::start([&] {
    trial();
    n = allocations_of(trial);
  });
  EXPECT_TRUE(worker.has_value());
  if (!worker) return 0;
  EXPECT_TRUE(worker->join().has_value());
  return n;
}

TEST(HotPaths, AllocateNothing) {
  // The counter sees allocations at all.
  ASSERT_GT(allocations_of([] { benchmark_sink(new int(1)); }), 0u);
  const date_parse::DateSettings settings{45000.0, true};
  for (const char* text : {"1234.5", "$1,234.50", "(12)", "12%", "1 1/2", "1/5/2024", "Jan 5, 2024", "10:30 pm",
                           "not a number", "12345678901234567890"})
    EXPECT_EQ(allocations_of([&] { (void)coerce::text_to_number_at(text, settings); }), 0u) << text;
  EXPECT_EQ(allocations_of([] { (void)decimal_input::parse("6.02214076e23"); }), 0u);
  EXPECT_EQ(allocations_of([] { (void)quirks::round_significant(0.1 + 0.2); }), 0u);
  EXPECT_EQ(allocations_of([] { (void)decimal_output::round_general(1.0 / 3); }), 0u);
  EXPECT_EQ(allocations_of([] { (void)quirks::parse_precision(1234.5678); }), 0u);

  sheet::Sheet store;
  for (std::uint32_t r = 0; r < 100; ++r) store.set(0, 0, r, value::Value::number(r));
  const sheet::SheetNames names;
  const auto ctx = sheet::Ctx::for_cell(store, names, 0, {1, 1}, std::nullopt);
  const value::Value three = value::Value::text("3"), four = value::Value::number(4);
  EXPECT_EQ(allocations_of([&] {
              (void)eval_operator::binary_at(engine_core::ast::BinOp::Mul, three, four, ctx, true);
              (void)eval_operator::binary_at(engine_core::ast::BinOp::Lt, three, four, ctx, false);
            }),
            0u);
  double total = 0;
  EXPECT_EQ(allocations_of([&] {
              store.visit({0, 0, 0, 99, 0}, [&](const value::Value& v) {
                if (const auto* n = v.as<double>()) total += *n;
                return value::Flow::Continue;
              });
            }),
            0u);
  EXPECT_GT(total, 0);
}

// A family that adds the single values it is handed.
value::Value add_values(std::string_view, std::span<const value::Operand>, std::span<const value::Value> values,
                        const sheet::Ctx&) {
  double total = 0;
  for (const auto& v : values)
    if (const auto* n = v.as<double>()) total += *n;
  return value::Value::number(total);
}
constexpr std::string_view kAddNames[] = {"ADD"};
const functions::Family kAdd{"add", &add_values, kAddNames};

// ADD(ADD(ADD(…, A1:A100, 1), A1:A100, 1), A1:A100, 1) nested ten levels deep.
struct Nested {
  const lowered::CallInfo* info;
  int depth = 0;
  eval::Outcome<value::Operand> operator()(std::size_t i, const sheet::Ctx& c) {
    if (i == 1) return value::Operand::reference({0, 0, 0, 99, 0});
    if (i == 2 || depth == 10) return value::Operand::scalar(value::Value::number(1));
    ++depth;
    auto inner = functions::call(*info, functions::CallArgs{nullptr, 3, *this}, c);
    --depth;
    if (!inner) return tl::make_unexpected(inner.error());
    return value::Operand::scalar(*inner);
  }
};

TEST(HotPaths, CallsReuseTheirArgumentLists) {
  sheet::Sheet store;
  for (std::uint32_t r = 0; r < 100; ++r) store.set(0, 0, r, value::Value::number(r));
  const sheet::SheetNames names;
  const auto ctx = sheet::Ctx::for_cell(store, names, 0, {1, 7}, std::nullopt);  // the reference meets A8
  lowered::CallInfo info;
  info.name = "ADD";
  info.family = &kAdd;
  info.signature = sig::lookup("SUM");
  info.arg_contexts = {functions::kOwnContext, functions::kCollection, functions::kOwnContext};
  Nested args{&info};
  eval::Outcome<value::Value> result;
  EXPECT_EQ(allocations_of([&] { result = functions::call(info, functions::CallArgs{nullptr, 3, args}, ctx); }), 0u);
  EXPECT_EQ(result, value::Value::number(9 + 8 * 10));
}

TEST(HotPaths, FoldsAndCriteriaAllocateNothing) {
  sheet::Sheet store;
  for (std::uint32_t r = 0; r < 100; ++r) store.set(0, 0, r, value::Value::number(r));
  for (std::uint32_t r = 0; r < 100; ++r) store.set(0, 1, r, value::Value::text(r % 2 ? "apple" : "Banana"));
  const sheet::SheetNames names;
  const auto ctx = sheet::Ctx::for_cell(store, names, 0, {5, 5}, std::nullopt);
  const value::Operand ops[] = {value::Operand::reference({0, 0, 0, 99, 0}),
                                value::Operand::scalar(value::Value::text("2")),
                                value::Operand::scalar(value::Value::logical(true))};
  double total = 0;
  EXPECT_EQ(allocations_of([&] {
              const auto sum =
                  functions::fold_aggregate_numbers(ops, ctx, quirks::AdditiveAccumulator{}, functions::steps::Sum{});
              total = sum->finish();
            }),
            0u);
  EXPECT_EQ(total, 4953);
  const auto wild = criteria::criterion(value::Value::text("b*n?na"));
  const auto above = criteria::criterion(value::Value::text(">=50"));
  std::size_t hits = 0;
  EXPECT_EQ(allocations_of([&] {
              hits = 0;
              store.visit({1, 0, 1, 99, 0}, [&](const value::Value& v) {
                hits += wild.passes(v) ? 1 : 0;
                return value::Flow::Continue;
              });
              store.visit({0, 0, 0, 99, 0}, [&](const value::Value& v) {
                hits += above.passes(v) ? 1 : 0;
                return value::Flow::Continue;
              });
            }),
            0u);
  EXPECT_EQ(hits, 100u);
}

// The formula evaluated at C3, once warm, allocates nothing.
void expect_evaluation_allocates_nothing(testing::Workbook& wb, const char* formula) {
  const auto& l = wb.lower(formula);
  const sheet::Ctx ctx = wb.ctx("C3");
  EXPECT_EQ(allocations_of([&] {
              auto v = eval::eval_formula_shaped(l.root, ctx, false);
              ASSERT_TRUE(v) << v.error().reason;
            }),
            0u)
      << formula;
}

TEST(HotPaths, EvaluationReadsOnlyWhatLoweringFixed) {
  // A trial's evaluation of a lowered formula looks nothing up by name and builds no list:
  // once the thread's argument lists are warm, it allocates nothing.
  testing::Workbook wb;
  for (int r = 1; r <= 5; ++r) wb.set("A" + std::to_string(r), r * 1.5);
  wb.env.volatiles.random = std::make_shared<testing::ScriptedSource>();
  for (const char* formula : {"=ABS(A1)+ROUND(A2*2,1)-A3", "=SUM(A1:A5, IF(A1>0, A2:A3, 0))",
                              "=INDEX(A1:A5, 3)+OFFSET(A1, 1, 0)", "=IFERROR(A1/0, RAND())", "=A1:A5",
                              "=CHOOSE(2, A1, A2:A4)", "=SUM(CHOOSE(A1, A2:A4, 0))", "=IFS(A1>2, 1, A2, A3)"})
    expect_evaluation_allocates_nothing(wb, formula);
}

TEST(HotPaths, EverydayFunctionsAllocateNothing) {
  // The engine's own families, the lazy logical functions and LET and LAMBDA bindings, all
  // on the worker's frames and pooled argument lists.
  testing::Workbook wb = testing::registry_book();
  for (int r = 1; r <= 100; ++r) wb.set("A" + std::to_string(r), r * 1.5);
  for (const char* formula : {"=IF(A1>0, SUM(A1:A100)*2, MAX(A1:A100))", "=IF(A2>9, 1, IF(A3>1, AVERAGE(A1:A100), 0))",
                              "=LET(x, A5, y, x*2, IF(x>3, x+y, AND(x, y)))", "=LAMBDA(a, b, a-b)(A3, A2)",
                              "=LET(f, LAMBDA(v, v*v), f(A4)+f(A5))", "=MOD(A7, 3)+SQRT(A9)+NORM.S.DIST(0.5, TRUE)",
                              "=SWITCH(A2, 1, 10, 3, 30, 0)", "=IFERROR(A1/0, COUNT(A1:A100))+XOR(A1, 0)+NOT(A2)",
                              "=STDEV(A1:A100)+PRODUCT(A1:A3)+MIN(A1:A100)", "=IFS(A1>5, 1, A2>1, SUMSQ(A1:A10))",
                              "=MEDIAN(A1:A100)", "=PERCENTILE(A1:A100, 0.9)", "=MODE(A1:A10)", "=RANK(A5, A1:A100)"})
    expect_evaluation_allocates_nothing(wb, formula);
}

TEST(HotPaths, LambdaHelperCallsAllocateNothing) {
  // A helper calls its LAMBDA once per element. A body that computes one value with
  // operators rebinds the parameters in one frame and builds no array of one value: ten
  // times the calls cost no more allocations than the helper's own result.
  testing::Workbook wb = testing::registry_book();
  for (int r = 1; r <= 100; ++r) wb.set("A" + std::to_string(r), r * 1.5);
  const auto allocations_at = [&](const std::string& formula) {
    const auto& l = wb.lower(formula);
    const sheet::Ctx ctx = wb.ctx("C3");
    return allocations_of([&] {
      auto v = eval::eval_formula_shaped(l.root, ctx, false);
      ASSERT_TRUE(v) << v.error().reason;
    });
  };
  // "@" stands for the count of elements.
  for (const char* formula :
       {"=SUM(MAKEARRAY(@, 10, LAMBDA(r, c, r*c-1)))", "=SUM(MAP(A1:A@, LAMBDA(x, -x%+1)))",
        "=SUM(MAP(A1:A@, A1:A@, LAMBDA(x, y, x-y)))", "=SUM(SCAN(0, A1:A@, LAMBDA(a, x, a+x)))",
        "=REDUCE(0, A1:A@, LAMBDA(a, x, a*0.5+x))", "=LET(k, 2, SUM(MAKEARRAY(@, 1, LAMBDA(r, c, r^k))))"}) {
    const auto with = [&](int n) {
      std::string f = formula;
      for (std::size_t at; (at = f.find('@')) != std::string::npos;) f.replace(at, 1, std::to_string(n));
      return f;
    };
    EXPECT_EQ(allocations_at(with(100)), allocations_at(with(10))) << formula;
  }
}

TEST(HotPaths, RecalculatingAModelAllocatesNothing) {
  // A trial of a warm scratch: inputs set, every step evaluated and placed, random draws
  // taken, dynamic references resolved, a memoised read reused. (Array results are made
  // afresh by the evaluator, so no spill is part of this.)
  using testing::formula_cell;
  using testing::value_cell;
  std::vector<engine_core::merge::Cell> cells = {value_cell("S", "A1", testing::Scalar::number(1))};
  for (int r = 2; r <= 50; ++r) {
    cells.push_back(formula_cell("S", "A" + std::to_string(r), "=A" + std::to_string(r - 1) + "*1.5+RAND()"));
    cells.push_back(formula_cell("S", "B" + std::to_string(r), "=OFFSET(A1," + std::to_string(r - 1) + ",0)-1"));
  }
  cells.push_back(formula_cell("S", "E1", "=SUM($A$1:$A$9)*A2"));
  const inhouse::InHouse engine = testing::engine_of({testing::book("Book1.xlsx", {"S"}, cells)});
  auto scratch = engine.scratch();
  volatiles::Volatiles v;
  v.random = std::make_shared<testing::ScriptedSource>();
  inhouse::InHouse::set_volatiles(scratch, v);
  const auto input = testing::at("Book1.xlsx", "S", "A1");
  double x = 1;
  const auto trial = [&] {
    ASSERT_TRUE(engine.set(scratch, input, x += 1).has_value());
    engine.run(scratch);
  };
  EXPECT_EQ(trial_allocations(trial), 0u);
  EXPECT_EQ(testing::reading_text(engine.value(scratch, testing::at("Book1.xlsx", "S", "B50"))).substr(0, 7),
            "Number ");
}

TEST(HotPaths, ConditionalRangeFunctionsAllocateNothing) {
  // The conditional functions test and fold the cells where they lie: no copy of a range, no
  // list of matches, no criterion text or pattern of their own once the thread is warm.
  testing::Workbook wb = testing::registry_book();
  const char* const fruit[] = {"Apple", "apricot", "Banana", "cherry", "Avocado pear and other long names"};
  for (int r = 1; r <= 300; ++r) {
    const std::string row = std::to_string(r);
    wb.set("A" + row, r % 7 - 3.0);
    wb.set("B" + row, value::Value::text(fruit[r % 5]));
    wb.set("D" + row, r * 0.5);
    wb.set("E" + row, value::Value::text(r % 2 ? "\xC3\x84pfel" : "Birne"));  // Äpfel
  }
  wb.set("F1", value::Value::text("A*"));
  const testing::FormulaCase cases[] = {
      {"=SUMIF(A1:A300, \">0\")", value::Value::number(258)},
      {"=SUMIF(A1:A300, 2, D1:D300)", value::Value::number(3268)},
      {"=SUMIF(B1:B300, \"Apple\", D1:D300)", value::Value::number(4575)},
      {"=SUMIF(B1:B300, \"A*\", D1:D300)", value::Value::number(13575)},
      {"=SUMIF(B1:B300, F1, D1:D300)", value::Value::number(13575)},
      {"=SUMIF(A1:A300, \">$1\")", value::Value::number(215)},
      {"=SUMIFS(D1:D300, A1:A300, \">0\", B1:B300, \"A*\")", value::Value::number(5882.5)},
      {"=COUNTIF(B1:B300, \"apple\")", value::Value::number(60)},
      {"=COUNTIF(B1:B300, \"Avocado pear and other long names\")", value::Value::number(60)},
      {"=COUNTIF(B1:B300, \"<=Banana\")", value::Value::number(240)},
      {"=COUNTIF(E1:E300, \"\xC3\xA4PFEL\")", value::Value::number(150)},  // äPFEL
      {"=COUNTIF(E1:E300, \"<c\")", value::Value::number(150)},
      {"=COUNTIFS(A1:A300, \">0\", B1:B300, \"<>Banana\")", value::Value::number(104)},
      {"=AVERAGEIF(B1:B300, \"a*\", D1:D300)", value::Value::number(13575.0 / 180)},
      {"=AVERAGEIFS(D1:D300, B1:B300, \"Apple\")", value::Value::number(76.25)},
      {"=MINIFS(D1:D300, A1:A300, \">0\")", value::Value::number(2)},
      {"=MAXIFS(D1:D300, B1:B300, \"?pple\", A1:A300, \"<>3\")", value::Value::number(147.5)},
      {"=COUNTIF(A:A, \">0\")", value::Value::number(129)},
      {"=SUMIF(B:B, \"A*\", D:D)", value::Value::number(13575)},
  };
  for (const testing::FormulaCase& c : cases) {
    const auto& l = wb.lower(c.formula);
    const sheet::Ctx ctx = wb.ctx("C3");
    eval::Outcome<value::Value> v;
    EXPECT_EQ(allocations_of([&] { v = eval::eval_formula_shaped(l.root, ctx, false); }), 0u) << c.formula;
    ASSERT_TRUE(v) << c.formula << ": " << v.error().reason;
    EXPECT_TRUE(testing::same_value(*v, c.want))
        << c.formula << " gave " << ::testing::PrintToString(*v) << ", expected " << ::testing::PrintToString(c.want);
  }
}

TEST(HotPaths, LookupsAllocateNothing) {
  // A trial's lookups into ranges and arrays search in place: no list of candidates is built.
  testing::LookupBook wb;
  for (int r = 1; r <= 20; ++r) {
    wb.set("A" + std::to_string(r), r * 2.0);
    wb.set("B" + std::to_string(r), r % 3 == 0 ? value::Value::text("row") : value::Value::number(r));
  }
  for (int r = 1; r <= 4; ++r) wb.set("C" + std::to_string(r), 50.0 - 10 * r);
  wb.set("D1", value::Value::text("ROW"));
  for (const char* formula : {"=MATCH(14, A1:A20, 0)",
                              "=MATCH(15, A1:A20)",
                              "=MATCH(15, C1:C4, -1)",
                              "=MATCH(D1, B1:B20, 0)",
                              "=XMATCH(15, A1:A20, 1, -1)",
                              "=VLOOKUP(15, A1:B20, 2)",
                              "=VLOOKUP(16, A1:B20, 2, FALSE)",
                              "=HLOOKUP(4, A2:B3, 2, FALSE)",
                              "=LOOKUP(15, A1:A20, B1:B20)",
                              "=LOOKUP(15, A1:B20)",
                              "=XLOOKUP(16, A1:A20, B1:B20)",
                              "=XLOOKUP(17, A1:A20, B1:B20, , -1)",
                              "=CHOOSE(2, A1, B3)",
                              "=ROWS(A1:B20)+COLUMNS(A:A)",
                              "=MATCH(8, A:A, 0)",
                              "=MATCH(\"r*\", B1:B20, 0)",
                              "=VLOOKUP(\"?ow\", B1:B20, 1, FALSE)",
                              "=XMATCH(\"?O*\", B1:B20, 2)+1",
                              "=IFERROR(MATCH(99, A1:A20, 0), 0)",
                              "=IFERROR(XMATCH(99, A1:A20), 0)",
                              "=IFERROR(XMATCH(\"zz*\", B1:B20, 2), 0)",
                              "=IFERROR(VLOOKUP(99, A1:B20, 2, FALSE), 0)",
                              "=SUM({1,2;3,4})*INDEX({\"x\",7}, 2)",
                              "=XLOOKUP(\"*w\", B1:B20, A1:A20, , 2)"}) {
    const auto& l = wb.lowered(formula);
    const sheet::Ctx ctx = wb.ctx("C3");
    EXPECT_EQ(allocations_of([&] {
                auto v = eval::eval_formula_shaped(l.root, ctx, false);
                ASSERT_TRUE(v) << v.error().reason;
                ASSERT_FALSE(v->is_error()) << formula;
              }),
              0u)
        << formula;
  }
}

TEST(HotPaths, ArithmeticProgramsAllocateNothing) {
  // A warm trial through the steps' arithmetic programs: operators, IF, SUM, AVERAGE, MOD and
  // an exact VLOOKUP, with a subtree (ABS) handed to the general evaluator. Compiled with the
  // engine's own families (no test family bound), so that the programs run.
  using testing::formula_cell;
  using testing::value_cell;
  std::vector<engine_core::merge::Cell> cells = {value_cell("S", "A1", testing::Scalar::number(1))};
  for (int k = 1; k <= 5; ++k) {
    cells.push_back(value_cell("S", "H" + std::to_string(k), testing::Scalar::number(k - 1)));
    cells.push_back(value_cell("S", "I" + std::to_string(k), testing::Scalar::number(10.0 * k)));
  }
  for (int r = 2; r <= 50; ++r) {
    const std::string p = std::to_string(r - 1);
    cells.push_back(formula_cell("S", "A" + std::to_string(r), "=A" + p + "*1.0001+IF(A" + p + ">3,1,-1)"));
    cells.push_back(formula_cell("S", "B" + std::to_string(r),
                                 "=VLOOKUP(MOD(" + std::to_string(r) + ",5),$H$1:$I$5,2,FALSE)+ABS(A" + p + ")"));
  }
  cells.push_back(formula_cell("S", "E1", "=SUM(A1:A50)/AVERAGE(B2:B50)"));
  std::vector<engine_core::merge::Source> sources = {testing::book("Book1.xlsx", {"S"}, cells)};
  auto merged = engine_core::merge::merge("Book1.xlsx", sources);
  auto engine = inhouse::InHouse::compile(merged);
  ASSERT_TRUE(engine.has_value());
  auto scratch = engine->scratch();
  const auto input = testing::at("Book1.xlsx", "S", "A1");
  double x = 1;
  const auto trial = [&] {
    ASSERT_TRUE(engine->set(scratch, input, x += 1).has_value());
    engine->run(scratch);
  };
  EXPECT_EQ(trial_allocations(trial), 0u);
  EXPECT_EQ(testing::reading_text(engine->value(scratch, testing::at("Book1.xlsx", "S", "E1"))).substr(0, 7),
            "Number ");
}

TEST(HotPaths, NumericFamiliesAllocateNothing) {
  // Rounding keeps its digits in a fixed buffer; SUMPRODUCT over references, SUBTOTAL and
  // AGGREGATE over references keep their per-thread storage once warm.
  testing::Workbook wb = testing::registry_book();
  for (int r = 1; r <= 100; ++r) {
    wb.set("A" + std::to_string(r), r * 1.37 - 20);
    wb.set("B" + std::to_string(r), r % 7);
  }
  wb.cells.hide_row(0, 9, value::RowHidden::Other);
  for (const char* formula :
       {"=ROUND(A7, 2)+ROUNDUP(A8, 1)+ROUNDDOWN(A9, -1)+TRUNC(A3)+INT(A4)+EVEN(A5)+ODD(A6)",
        "=CEILING(A7, 0.5)+FLOOR(A8, 2)+MROUND(A9, 3)", "=SIN(A1)+ATAN2(A2, A3)+TANH(A4)+ACOTH(A5)+DEGREES(A6)",
        "=BESSELJ(A10, 2)+BESSELJ(1, 5)+BESSELY(A20, 3)+BESSELI(2, 4)+BESSELK(A30, 2)",
        "=GCD(B1:B20)+LCM(4, 6)+FACT(B5)+COMBIN(10, B6)", "=SUMPRODUCT(A1:A100, B1:B100)",
        "=SUMPRODUCT(A1:A100, B1:B100, A1:A100)", "=SUBTOTAL(9, A1:A100)+SUBTOTAL(109, A1:A100)",
        "=AGGREGATE(9, 6, A1:A100)+AGGREGATE(14, 6, A1:A100, 3)+AGGREGATE(4, 5, A1:A100)", "=BITAND(B3, 12)+HEX2DEC(\"FF\")"})
    expect_evaluation_allocates_nothing(wb, formula);
}

// The date and financial families: holiday lists and cash-flow lists come from the
// thread's storage, so a warm call allocates nothing.
TEST(HotPaths, DateAndFinancialFunctionsAllocateNothing) {
  testing::Workbook wb = testing::registry_book();
  wb.set("A1", -1000);
  for (int r = 2; r <= 100; ++r) wb.set("A" + std::to_string(r), 15 + r % 7);
  for (int r = 1; r <= 100; ++r) wb.set("B" + std::to_string(r), 45000 + 10 * r);
  for (const char* formula :
       {"=DATE(2024, 2, 29)+YEARFRAC(45292, 46000, 1)+DAYS360(45292, 46000)+ISOWEEKNUM(45300)+EOMONTH(45292, 5)",
        "=NETWORKDAYS(45000, 46000, B1:B100)+WORKDAY(45000, 300, B1:B100)+WORKDAY.INTL(45000, 300, 11, B1:B100)",
        "=NETWORKDAYS.INTL(45000, 46000, \"0000011\", B1:B100)", "=NPV(0.05, A1:A100)+PMT(0.01, 360, 1000)",
        "=IRR(A1:A100)+RATE(360, -1000, 150000)", "=XIRR(A1:A100, B1:B100)+XNPV(0.05, A1:A100, B1:B100)",
        "=MIRR(A1:A100, 0.05, 0.07)+VDB(1000, 100, 10, 2, 7.5)+DB(1000, 100, 10, 5)",
        "=PRICE(45292, 48000, 0.05, 0.06, 100, 2)+YIELD(45292, 48000, 0.05, 95, 100, 2)+TBILLEQ(45292, 45500, 0.05)"})
    expect_evaluation_allocates_nothing(wb, formula);
}

// The distribution functions run in every trial of a risk model: their kernels keep
// everything on the stack (the shifted-recurrence ratios in a fixed table), so a warm call
// allocates nothing, in every region of every method.
TEST(HotPaths, DistributionFunctionsAllocateNothing) {
  testing::Workbook wb = testing::registry_book();
  wb.set("A1", 0.37);
  for (const char* formula :
       {"=BINOM.DIST(3, 10, A1, FALSE)+BINOM.DIST(480, 1000, 0.5, TRUE)+BINOM.DIST(500000, 1000000, 0.5, FALSE)",
        "=BINOM.INV(10, A1, 0.5)+BINOM.INV(1000, 0.5, A1)+BINOM.INV(1000000, 0.3, 0.9)+CRITBINOM(50, 0.2, 0.1)",
        "=BINOM.DIST.RANGE(100, A1, 30, 45)+NEGBINOM.DIST(5, 3, A1, TRUE)+WEIBULL.DIST(2, 1.5, 3, FALSE)",
        "=POISSON.DIST(3, 2.5, TRUE)+POISSON.DIST(1000, 1100, TRUE)+POISSON.DIST(40, 30, FALSE)",
        "=HYPGEOM.DIST(5, 10, 50, 100, TRUE)+HYPGEOM.DIST(40, 100, 400, 1000, TRUE)",
        "=GAMMA.INV(A1, 2.5, 1)+GAMMA.INV(0.99, 45, 2)+GAMMA.INV(0.001, 0.5, 1)+GAMMA.DIST(7, 4.5, 2, TRUE)",
        "=T.INV(A1, 5)+T.INV(0.999, 1000)+T.INV.2T(0.05, 3)+T.DIST(1.5, 30, TRUE)+T.DIST(-2, 7, FALSE)",
        "=CHISQ.INV(A1, 4)+CHISQ.INV.RT(0.01, 60)+CHISQ.DIST(12, 7, FALSE)+CHISQ.DIST.RT(0.5, 1)",
        "=BETA.DIST(A1, 2, 3, TRUE)+BETA.DIST(0.97, 40, 0.5, TRUE)+BETA.INV(A1, 0.5, 12)+BETA.INV(0.9, 30, 40)",
        "=F.INV(A1, 3, 7)+F.INV.RT(0.05, 10, 20)+F.DIST(2, 5, 9, FALSE)+GAMMALN(A1)+GAMMA(4.5)+ERF(A1)+ERFC(2)",
        "=CONFIDENCE.T(0.05, 2, 30)"})
    expect_evaluation_allocates_nothing(wb, formula);
}

}  // namespace
}  // namespace calc
