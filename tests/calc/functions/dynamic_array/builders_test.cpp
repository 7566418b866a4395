// SEQUENCE, MUNIT, the matrix front ends and regressions, TEXTSPLIT and the lambda helpers.

#include "calc/functions/dynamic_array/shaping.h"
#include "dynamic_array_support.h"

namespace calc::testing {
namespace {

TEST(Builders, SequenceAndMunit) {
  Workbook wb = registry_book();
  const ArrayCase cases[] = {
      {"=SEQUENCE(3)", column({num(1), num(2), num(3)})},
      {"=SEQUENCE(2, 3, 0, 0.5)", arr(2, 3, {num(0), num(0.5), num(1), num(1.5), num(2), num(2.5)})},
      {"=SEQUENCE(0)", single(kCalc)},
      {"=SEQUENCE(-1)", single(kValue)},
      {"=SEQUENCE(-1, 0)", single(kValue)},
      {"=SEQUENCE(2.9999999)", column({num(1), num(2), num(3)})},
      {"=SEQUENCE(, 2)", row({num(1), num(2)})},
      {"=SEQUENCE(1, 11, 0, 0.1)",
       row({num(0), num(0.1), num(0.2), num(0.30000000000000004), num(0.4), num(0.5), num(0.6), num(0.7),
            num(0.7999999999999999), num(0.8999999999999999), num(0.9999999999999999)})},
      {"=SEQUENCE(NA())", single(kNa)},
      {"=SEQUENCE(\"x\")", single(kValue)},
      {"=MUNIT(1)", arr(1, 1, {num(1)})},
      {"=MUNIT(0)", single(kValue)},
      {"=MUNIT(2.9)", arr(2, 2, {num(1), num(0), num(0), num(1)})},
      {"=MUNIT(NA())", single(kNa)},
  };
  expect_arrays(wb, cases);
}

TEST(Builders, MatrixFrontEnds) {
  Workbook wb = registry_book();
  wb.set("A1", 1);
  wb.set("A2", 2);
  const ArrayCase cases[] = {
      {"=MMULT({1,2;3,4}, {5;6})", column({num(17), num(39)})},
      {"=MMULT({1,2,3}, {1,2,3})", single(kValue)},
      {"=MMULT({1E200}, {1E200})", arr(1, 1, {err(ErrorValue::Num, value::kNotFinite)})},
      {"=MMULT({1,TRUE}, {1;1})", single(kValue)},
      {"=MMULT({1,\"\"}, {1;1})", single(kValue)},
      {"=MMULT(A1:A2, {3,4})", arr(2, 2, {num(3), num(4), num(6), num(8)})},
      {"=MMULT({1,2}, A:A)", single(kValue)},  // the whole column's shape, not its written part
      {"=MMULT(A1:A3, {1})", single(kValue)},  // a blank cell is no number of a product
      {"=MMULT(A1:A3+0, {1})", column({num(1), num(2), num(0)})},
      {"=MMULT(TRANSPOSE(A:A), A:A)", single(kValue)},
      {"=MMULT(TRANSPOSE(A:A+0), A:A+0)", arr(1, 1, {num(5)})},  // both sides the whole column
      {"=MINVERSE({2,0;0,4})", arr(2, 2, {num(0.5), num(0), num(0), num(0.25)})},
      {"=MINVERSE({1,2;2,4})", single(kNum)},
      {"=MINVERSE({1,2,3})", single(kValue)},
      {"=LINEST({2;4;6})", row({num(2), num(0)})},
      {"=LINEST({3;5;7}, {1;2;3})", row({num(2), num(1)})},
      {"=LINEST({3;5;7}, {1;2;3}, FALSE)", row({num(2.4285714285714284), num(0)})},
      {"=LINEST({3;5;7}, {1;2;3}, NA())", single(kNa)},  // an error is no FALSE
      {"=LOGEST({2;4;8})", row({num(2), num(1)})},
      {"=LOGEST({2;0;8})", single(kNum)},
      {"=LINEST({1;2;3}, {1,2,3;2,4,7})", row({num(0), num(1), num(0)})},
      {"=LINEST({1;2;3}, {1,2;3,4})", single(kRef)},
      {"=TREND({3;5;7}, {1;2;3}, {4;5})", column({num(9), num(11)})},
      {"=GROWTH({2;4;8}, {1;2;3}, {4})", column({num(16)})},
      {"=TREND({3;5;7}, {1,2;2,3;3,5}, {1})", single(kRef)},  // fewer new values than variables
  };
  expect_arrays(wb, cases, "Z100", 1e-14);
}

TEST(Builders, TextSplit) {
  Workbook wb = registry_book();
  wb.set("A1", Value::text(""));
  wb.set("B1", Value::text(","));
  wb.set("B3", err(ErrorValue::Div0));
  const ArrayCase cases[] = {
      {"=TEXTSPLIT(\"a,b;c\", \",\", \";\")", arr(2, 2, {txt("a"), txt("b"), txt("c"), kNa})},
      {"=TEXTSPLIT(\"a,b;c\", \",\", \";\", , , \"-\")", arr(2, 2, {txt("a"), txt("b"), txt("c"), txt("-")})},
      {"=TEXTSPLIT(\"a,,b\", \",\")", row({txt("a"), txt(""), txt("b")})},
      {"=TEXTSPLIT(\"a,,b\", \",\", , TRUE)", row({txt("a"), txt("b")})},
      {"=TEXTSPLIT(\"aXbxc\", \"x\")", row({txt("aXb"), txt("c")})},
      {"=TEXTSPLIT(\"aXbxc\", \"x\", , , 1)", row({txt("a"), txt("b"), txt("c")})},
      {"=TEXTSPLIT(\"aXbxc\", \"x\", , , 2)", single(kValue)},
      {"=TEXTSPLIT(\"a--b\", {\"-\",\"--\"})", row({txt("a"), txt(""), txt("b")})},
      {"=TEXTSPLIT(\"a--b\", {\"--\",\"-\"})", row({txt("a"), txt("b")})},
      {"=TEXTSPLIT(\"a,b\", A1:B1)", row({txt("a"), txt("b")})},
      {"=TEXTSPLIT(\"a,b\", \"\")", single(kValue)},
      {"=TEXTSPLIT(\"a,b\", , \",\")", single(kValue)},
      {"=TEXTSPLIT(12.5, \".\")", row({txt("12"), txt("5")})},
      {"=TEXTSPLIT(NA(), \",\")", single(kNa)},
      {"=TEXTSPLIT(\"a\", B1:B3)", single(err(ErrorValue::Div0))},
      {"=TEXTSPLIT(A1, \",\")", arr(1, 1, {txt("")})},
      {"=TEXTSPLIT(A5, \",\")", arr(1, 1, {txt("")})},
      {"=TEXTSPLIT(\"\", \",\", , TRUE)", single(kCalc)},
      {"=TEXTSPLIT(\"é,ü\", \",\")", row({txt("é"), txt("ü")})},
      {"=TEXTSPLIT(, \",\")", single(kValue)},
  };
  expect_arrays(wb, cases);
  // 16,383 row delimiters, then 16,383 column delimiters: rows by the longest row is bounded.
  const std::string text = std::string(16383, ';') + std::string(16383, ',');
  wb.set("C1", Value::text(text));
  expect_array_refusal(wb, "=TEXTSPLIT(C1, \",\", \";\")",
                       "an array of 16384 rows by 16384 columns is larger than this engine builds at once");
}

TEST(Builders, LambdaHelpers) {
  Workbook wb = registry_book();
  wb.set("A1", 1);
  wb.set("B1", 2);
  wb.set("A2", 3);
  wb.set("B2", 4);
  const ArrayCase cases[] = {
      {"=MAP({1,2;3,4}, LAMBDA(x, x*10))", arr(2, 2, {num(10), num(20), num(30), num(40)})},
      {"=MAP({1,2,3}, {10;20}, LAMBDA(a, b, a+b))", arr(2, 3, {num(11), kNa, kNa, kNa, kNa, kNa})},
      {"=MAP(5, LAMBDA(x, x))", single(kValue)},
      {"=MAP(A1:B2, LAMBDA(x, x+1))", arr(2, 2, {num(2), num(3), num(4), num(5)})},
      {"=MAP(A1:A3, LAMBDA(x, {1,2}))", single(kValue)},
      {"=MAP(A1:A2, LAMBDA(x, y, x))", single(kValue)},
      {"=REDUCE(0, {1,2,3}, LAMBDA(a, v, a+v))", single(num(6))},
      {"=SCAN(0, {1,2,3}, LAMBDA(a, v, a+v))", row({num(1), num(3), num(6)})},
      // REDUCE's accumulator is the whole answer, an array too; SCAN's steps are one value each.
      {"=REDUCE(0, {1,2}, LAMBDA(a, v, {5,6}))", row({num(5), num(6)})},
      {"=SCAN(0, {1,2}, LAMBDA(a, v, {5,6}))", single(kValue)},
      {"=REDUCE(A1:B2, {1}, LAMBDA(a, v, a))", arr(2, 2, {num(1), num(2), num(3), num(4)})},
      {"=REDUCE(\"h\", {1,2}, LAMBDA(a, v, VSTACK(a, v*10)))", column({txt("h"), num(10), num(20)})},
      {"=REDUCE(0, {1,2}, LAMBDA(a, v, IF(v=1, {5,6}, SUM(a))))", single(num(11))},
      {"=REDUCE(, {1,2,3}, LAMBDA(a, v, VSTACK(a, v)))", column({num(1), num(2), num(3)})},
      // An initial value left out: the first element starts the accumulator and the function
      // runs from the second; an empty cell given as the initial value is a value (0 here).
      {"=REDUCE(, {2,3,4}, LAMBDA(a, v, a*v))", single(num(24))},
      {"=SCAN(, {2,3,4}, LAMBDA(a, v, a*v))", row({num(2), num(6), num(24)})},
      {"=REDUCE(, {\"x\",\"y\"}, LAMBDA(a, v, a&\"|\"&v))", single(txt("x|y"))},
      {"=SCAN(, {\"x\";\"y\"}, LAMBDA(a, v, a&v))", column({txt("x"), txt("xy")})},
      {"=REDUCE(, {7}, LAMBDA(a, v, a*100))", single(num(7))},
      {"=REDUCE(Z9, {2,3}, LAMBDA(a, v, a*v))", single(num(0))},
      {"=BYROW({1,2;3,4}, LAMBDA(r, SUM(r)))", column({num(3), num(7)})},
      {"=BYCOL({1,2;3,4}, LAMBDA(r, SUM(r)))", row({num(4), num(6)})},
      {"=MAKEARRAY(2, 3, LAMBDA(r, c, r*c))", arr(2, 3, {num(1), num(2), num(3), num(2), num(4), num(6)})},
      {"=MAKEARRAY(TRUE, \"2\", LAMBDA(r, c, c))", row({num(1), num(2)})},
      {"=MAKEARRAY(0, 1, LAMBDA(r, c, c))", single(kValue)},
      {"=MAKEARRAY(2.5, 1, LAMBDA(r, c, c))", single(kValue)},
      {"=MAKEARRAY(FALSE, 1, LAMBDA(r, c, c))", single(kValue)},
      {"=MAKEARRAY(NA(), 1, LAMBDA(r, c, c))", single(kNa)},
      {"=MAP({1}, LAMBDA(x, MAP({2}, LAMBDA(y, x+y))))", arr(1, 1, {num(3)})},
  };
  expect_arrays(wb, cases);
}

TEST(Builders, LambdaHelperBodiesOfOneValue) {
  // Bodies computed from their parameters with operators alone, which the helpers compute
  // without an array: blanks, a unary plus of a blank, the final operation's rounding near
  // zero (not inside parentheses), percent and text operators, errors, an omitted optional
  // parameter, LET names of one value and of an array, an accumulator that is an array.
  Workbook wb = registry_book();
  wb.set("A1", 1);
  wb.set("B1", 2);
  const ArrayCase cases[] = {
      {"=MAP(A1:C1, LAMBDA(x, x))", row({num(1), num(2), Value()})},
      {"=MAP(A1:C1, LAMBDA(x, +x))", row({num(1), num(2), Value::empty_result()})},
      {"=MAP(A1:C1, LAMBDA(x, -x))", row({num(-1), num(-2), num(0)})},
      {"=MAP({0.1,0.5}, LAMBDA(x, x+0.2-0.3))", row({num(0), num(0.5 + 0.2 - 0.3)})},
      {"=MAP({0.1,0.5}, LAMBDA(x, (x+0.2-0.3)))", row({num(0.1 + 0.2 - 0.3), num(0.5 + 0.2 - 0.3)})},
      {"=MAP({1,\"a\",#N/A}, LAMBDA(x, -x%&\"!\"))", row({txt("-0.01!"), Value::error(ErrorValue::Value, value::kWrongKind), kNa})},
      {"=MAP({1,2}, LAMBDA(x, x/0))", row({Value::error(ErrorValue::Div0, value::kDivByZero), Value::error(ErrorValue::Div0, value::kDivByZero)})},
      {"=MAP({1,2}, LAMBDA(x, x>1=TRUE))", row({Value::logical(false), Value::logical(true)})},
      {"=MAP({1,2}, _xlfn.LAMBDA(_xlpm.x, _xlop.y, _xlpm.x+_xlpm.y))", row({num(1), num(2)})},
      {"=LET(k, 10, MAP({1,2}, LAMBDA(x, x*k)))", row({num(10), num(20)})},
      {"=LET(k, {10,20}, MAP({1,2}, LAMBDA(x, x*k)))", single(kValue)},
      {"=MAKEARRAY(2, 2, LAMBDA(r, c, r-c*2))", arr(2, 2, {num(-1), num(-3), num(0), num(-2)})},
      {"=SCAN(0, {1,2,3}, LAMBDA(a, v, a*10+v))", row({num(1), num(12), num(123)})},
      {"=REDUCE({1,2}, {3,4}, LAMBDA(a, v, a*v))", row({num(12), num(24)})},
      {"=REDUCE(0, {1,2}, LAMBDA(a, v, IF(v=1, {5,6}, a+v)))", row({num(7), num(8)})},
      {"=REDUCE({1,2}, {3}, LAMBDA(a, v, v))", single(num(3))},
  };
  expect_arrays(wb, cases);
}

TEST(Builders, SplitMulti) {
  const std::string delims[] = {"ab", "b"};
  using V = std::vector<std::string>;
  EXPECT_EQ(applicator_shape::split_multi("xaby", delims, false), (V{"x", "y"}));
  EXPECT_EQ(applicator_shape::split_multi("xABy", delims, true), (V{"x", "y"}));
  EXPECT_EQ(applicator_shape::split_multi("", delims, false), (V{""}));
  EXPECT_EQ(applicator_shape::split_multi("bb", delims, false), (V{"", "", ""}));
}

}  // namespace
}  // namespace calc::testing
