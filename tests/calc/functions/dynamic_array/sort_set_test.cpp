// SORT, SORTBY, FILTER, UNIQUE, FREQUENCY and MODE.MULT, and the readers they share.

#include <random>

#include "calc/functions/dynamic_array/applicator_sort_set.h"
#include "dynamic_array_support.h"

namespace calc::testing {
namespace {

TEST(SortSet, Sort) {
  Workbook wb = registry_book();
  wb.set("A1", kNa);
  wb.set("B1", 3);
  wb.set("B2", 1);
  const ArrayCase cases[] = {
      {"=SORT({3;1;2})", column({num(1), num(2), num(3)})},
      {"=SORT({3;1;2}, 1, -1)", column({num(3), num(2), num(1)})},
      {"=SORT({1;\"B\";TRUE;FALSE;#N/A;\"a\"})", column({num(1), txt("a"), txt("B"), Value::logical(false),
                                                          Value::logical(true), kNa})},
      {"=SORT({\"b\";\"B\";\"a\"})", column({txt("a"), txt("b"), txt("B")})},  // stable, without case
      {"=SORT({\"b\";\"B\";\"a\"}, 1, -1)", column({txt("b"), txt("B"), txt("a")})},  // ties keep their order
      // Full lower case, then bytes: "Éb" is "éb", after "éa" (ASCII folding would put it first).
      {"=SORT({\"Éb\";\"éa\";\"f\"})", column({txt("f"), txt("éa"), txt("Éb")})},
      {"=SORT(B1:B3)", column({num(1), num(3), Value()})},  // an empty cell comes last
      {"=SORT({1,2;3,4}, 1.5)", single(kValue)},
      {"=SORT({1;2}, 1, 0)", single(kValue)},
      {"=SORT({1;2}, 3)", single(kValue)},
      {"=SORT({1;2}, \"x\")", single(kValue)},
      {"=SORT({1;2}, 1/0)", single(err(ErrorValue::Div0, value::kDivByZero))},
      {"=SORT({3,1,2}, 1, 1, TRUE)", row({num(1), num(2), num(3)})},
      {"=SORT({2,1;1,2}, 2)", arr(2, 2, {num(2), num(1), num(1), num(2)})},
      {"=SORT(1/0)", single(err(ErrorValue::Div0, value::kDivByZero))},
      {"=SORT({#N/A})", arr(1, 1, {kNa})},  // an array literal can have a shape
      {"=SORT(A1)", single(kNa)},           // a cell reference is reference-like
      {"=SORT()", single(err(ErrorValue::Value, value::kArgCount))},
  };
  expect_arrays(wb, cases);
}

// As an Excel-saved workbook sorts a column of every kind both ways: errors in ERROR.TYPE's
// order (reversed when descending), texts without case and stable, and empty cells last in
// either direction.
TEST(SortSet, ErrorsSortByTheirTypeAndEmptyCellsComeLastBothWays) {
  Workbook wb = registry_book();
  const Value column_z[] = {err(ErrorValue::Name), num(1),   txt("Hola"), Value(), err(ErrorValue::Div0),
                            txt("HOLA"),           kNa,      num(-2)};
  for (std::size_t r = 0; r < std::size(column_z); ++r) wb.set("Z" + std::to_string(r + 1), column_z[r]);
  wb.set("Y1", 3);
  wb.set("Y2", 1);
  const Value div0 = err(ErrorValue::Div0), name = err(ErrorValue::Name);
  const ArrayCase cases[] = {
      {"=SORT(Z1:Z8)", column({num(-2), num(1), txt("Hola"), txt("HOLA"), div0, name, kNa, Value()})},
      {"=SORT(Z1:Z8, 1, -1)", column({kNa, name, div0, txt("Hola"), txt("HOLA"), num(1), num(-2), Value()})},
      {"=SORT({#N/A;#NUM!;#NULL!;#VALUE!})", column({err(ErrorValue::Null), err(ErrorValue::Value),
                                                      err(ErrorValue::Num), kNa})},
      {"=SORT(Y1:Y3, 1, -1)", column({num(3), num(1), Value()})},
      {"=SORTBY({\"x\";\"y\";\"z\"}, Y1:Y3, -1)", column({txt("x"), txt("y"), txt("z")})},
      {"=SORTBY({\"x\";\"y\";\"z\"}, Y1:Y3, 1)", column({txt("y"), txt("x"), txt("z")})},
      {"=SORT(Y1:Y3+0, 1, -1)", column({num(3), num(1), num(0)})},  // a computed 0 is a number
  };
  expect_arrays(wb, cases);
}

TEST(SortSet, SortByFilterUnique) {
  Workbook wb = registry_book();
  const ArrayCase cases[] = {
      {"=SORTBY({\"x\";\"y\";\"z\"}, {2;1;2}, 1, {3;2;1}, -1)", column({txt("y"), txt("x"), txt("z")})},
      {"=SORTBY({\"x\";\"y\"}, {2;1;3})", single(kValue)},
      {"=SORTBY({1,2,3}, {3,1,2})", row({num(2), num(3), num(1)})},
      {"=SORTBY({1;2}, {2;1}, 2)", single(kValue)},
      {"=SORTBY({1;2})", single(err(ErrorValue::Value, value::kArgCount))},
      {"=FILTER({1;2;3}, {TRUE;FALSE;1})", column({num(1), num(3)})},
      {"=FILTER({1;2}, {0;0})", single(kCalc)},
      {"=FILTER({1;2}, {0;0}, \"none\")", arr(1, 1, {txt("none")})},
      {"=FILTER({1;2}, {\"x\";TRUE})", single(kValue)},
      {"=FILTER({1;2}, {1;#N/A})", single(kNa)},
      {"=FILTER({1,2,3}, {1,0,1})", row({num(1), num(3)})},
      {"=FILTER({1;2}, {1;1;1})", single(kValue)},
      {"=FILTER((A1:A2,C1:C2), {1;1})", single(err(ErrorValue::Ref))},
      {"=UNIQUE({\"a\";\"A\";\"b\"})", column({txt("a"), txt("b")})},
      {"=UNIQUE({\"é\";\"É\"})", column({txt("é"), txt("É")})},  // only ASCII letters fold
      {"=UNIQUE({1;1;2}, FALSE, TRUE)", column({num(2)})},
      {"=UNIQUE({1;1}, , TRUE)", single(kCalc)},
      {"=UNIQUE({1,1;2,2;1,1}, TRUE)", arr(3, 1, {num(1), num(2), num(1)})},
      {"=UNIQUE({1,2;1,2;1,3})", arr(2, 2, {num(1), num(2), num(1), num(3)})},
      {"=UNIQUE({#N/A;#DIV/0!;#N/A})", column({kNa, err(ErrorValue::Div0)})},
      {"=UNIQUE({1;2}, \"x\")", single(kValue)},
  };
  expect_arrays(wb, cases);
}

// The pairwise definition UNIQUE was first written with; the hashed one must agree with it.
std::vector<std::size_t> pairwise(const Array& a, bool once) {
  std::vector<std::size_t> kept;
  const auto same = [&](std::size_t x, std::size_t y) {
    for (std::size_t c = 0; c < a.columns; ++c)
      if (!applicator_sort_set::same_cell(a.cells()[x * a.columns + c], a.cells()[y * a.columns + c])) return false;
    return true;
  };
  for (std::size_t r = 0; r < a.rows; ++r) {
    std::size_t equal = 0;
    bool earlier = false;
    for (std::size_t s = 0; s < a.rows; ++s)
      if (same(r, s)) {
        ++equal;
        if (s < r) earlier = true;
      }
    if (once ? equal == 1 : !earlier) kept.push_back(r);
  }
  return kept;
}

TEST(SortSet, HashedUniqueAgreesWithPairwise) {
  std::mt19937 gen(7);
  const Value pool[] = {num(0),   num(-0.0), num(1),         txt("a"),  txt("A"),   txt("é"),    txt("É"),
                        txt(""),  Value(),   Value::logical(true),        Value::logical(false), kNa,
                        err(ErrorValue::Div0), Value(value::EmptyResult{}), num(1.0000000000000002)};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  for (int round = 0; round < 20; ++round) {
    const std::size_t rows = 40;
    const std::size_t cols = 1 + round % 3;
    std::vector<Value> v;
    for (std::size_t i = 0; i < rows * cols; ++i) v.push_back(pool[pick(gen) % (4 + round % 11)]);
    const Array a = arr(rows, cols, v);
    for (bool once : {false, true})
      EXPECT_EQ(applicator_sort_set::unique_rows(a, once), pairwise(a, once)) << round << (once ? " once" : "");
  }
}

TEST(SortSet, UnionReaders) {
  const auto may = [](const char* f) {
    auto t = engine_core::parser::parse(f);
    return applicator_sort_set::may_yield_union(*t);
  };
  EXPECT_TRUE(may("(A1:A2,C1:C2)"));
  EXPECT_TRUE(may("Name1"));
  EXPECT_TRUE(may("CHOOSE(1,A1,B1)"));
  EXPECT_TRUE(may("IFS(TRUE,A1)"));
  EXPECT_TRUE(may("let(x,A1,x)"));
  EXPECT_FALSE(may("SUM(A1:B2)"));
  EXPECT_FALSE(may("A1:B2"));
  Workbook wb = registry_book();
  wb.set("A1", 1);
  wb.set("C2", 4);
  const ArrayCase cases[] = {
      {"=TOCOL((A1:A2,C1:C2))", column({num(1), Value(), Value(), num(4)})},
      {"=TOCOL((A1:A2,C1:C2), 1)", column({num(1), num(4)})},
      {"=VSTACK((A1:A2,C1:C2))", column({num(1), Value(), Value(), num(4)})},
  };
  expect_arrays(wb, cases);
  // A union's cells are counted before they are gathered.
  expect_array_refusal(wb, "=TOCOL((A1:D1048576,F:F))",
                       "an array of 5242880 rows by 1 columns is larger than this engine builds at once");
}

TEST(SortSet, FrequencyAndModeMult) {
  Workbook wb = registry_book();
  wb.set("A2", 2);
  wb.set("B1", kNa);
  const ArrayCase cases[] = {
      {"=FREQUENCY({1;2;2;3;5}, {2;4})", column({num(3), num(1), num(1)})},
      {"=FREQUENCY({1;2;3}, {3;1})", column({num(2), num(1), num(0)})},
      {"=FREQUENCY({1;2;3}, {2;2})", column({num(2), num(0), num(1)})},
      {"=FREQUENCY({1;2;3}, A1:A2)", column({num(0), num(2), num(1)})},
      {"=FREQUENCY({1;\"x\";TRUE;3}, {2})", column({num(1), num(1)})},
      {"=FREQUENCY({1;#N/A}, {2})", single(kNa)},
      {"=FREQUENCY({\"a\";\"b\"}, {1;2})", column({num(0), num(0), num(0)})},
      {"=FREQUENCY({1;2}, {\"a\"})", column({num(2)})},
      {"=FREQUENCY({1;2}, B1)", column({num(2)})},        // an error bin of a reference is dropped
      {"=FREQUENCY({1;2}, NA())", single(kNa)},           // one that is no reference ends the call
      {"=FREQUENCY((A1:A2,A2), {1})", column({num(0), num(2)})},
      {"=FREQUENCY({1;2})", single(err(ErrorValue::Value, value::kArgCount))},
      {"=MODE.MULT({1;2;2;3;3})", column({num(2), num(3)})},
      {"=MODE.MULT({3;3;1;1})", column({num(3), num(1)})},  // in the order the modes first appear
      {"=MODE.MULT({1;2;3})", single(kNa)},
      {"=MODE.MULT({1;1;\"1\"})", column({num(1)})},
      {"=MODE.MULT({0;-0})", column({num(0)})},
      {"=MODE.MULT({1;1}, #DIV/0!)", single(err(ErrorValue::Div0))},
      {"=MODE.MULT({1,2},{2;1})", column({num(1), num(2)})},
  };
  expect_arrays(wb, cases);
}

}  // namespace
}  // namespace calc::testing
