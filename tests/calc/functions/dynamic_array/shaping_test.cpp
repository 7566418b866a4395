// The shaping functions, TAKE, DROP and TRIMRANGE on references, and their size bounds.

#include <fmt/format.h>

#include "dynamic_array_support.h"

namespace calc::testing {
namespace {

TEST(Shaping, TakeDropAndVectors) {
  Workbook wb = registry_book();
  wb.set("A1", 1);
  wb.set("B1", Value::text(""));
  wb.set("A2", kNa);
  wb.set("B2", 3);
  wb.set("D1", Value::text("2"));
  const ArrayCase cases[] = {
      {"=TAKE({1,2,3;4,5,6}, -1)", row({num(4), num(5), num(6)})},
      {"=TAKE({1,2,3;4,5,6}, 0)", single(kCalc)},
      {"=TAKE({1,2,3;4,5,6})", single(err(ErrorValue::Value, value::kArgCount))},  // rows are required
      {"=TAKE({1,2;3,4}, 10)", arr(2, 2, {num(1), num(2), num(3), num(4)})},
      {"=TAKE({1,2;3,4}, , -1)", column({num(2), num(4)})},
      {"=TAKE({1;2;3}, 2.9)", column({num(1), num(2)})},
      {"=TAKE({1;2;3}, \"2\")", column({num(1), num(2)})},
      {"=TAKE({1;2;3}, \"x\")", single(kValue)},
      {"=TAKE({1;2;3}, -1E300)", column({num(1), num(2), num(3)})},
      {"=TAKE({1;2;3}, 1E300)", column({num(1), num(2), num(3)})},
      {"=DROP({1;2}, 5)", single(kCalc)},
      {"=DROP({1;2;3}, -1)", column({num(1), num(2)})},
      {"=DROP({1;2;3}, 0)", column({num(1), num(2), num(3)})},
      {"=DROP({1;2;3}, -1E300)", single(kCalc)},
      {"=TOCOL({1,\"\",#N/A,3}, 3)", column({num(1), txt(""), num(3)})},
      {"=TOCOL(A1:B2, 3)", column({num(1), txt(""), num(3)})},
      {"=TOCOL(A1:B2, 0, TRUE)", column({num(1), kNa, txt(""), num(3)})},
      {"=TOCOL({1,2}, 4)", single(kValue)},
      {"=TOCOL(F1:G2, 1)", single(kCalc)},
      {"=TOROW({1;2}, 0)", row({num(1), num(2)})},
      {"=VSTACK({1,2}, {3})", arr(2, 2, {num(1), num(2), num(3), kNa})},
      {"=HSTACK({1;2}, 3)", arr(2, 2, {num(1), num(3), num(2), kNa})},
      {"=VSTACK(1, #N/A)", single(kNa)},
      {"=WRAPROWS({1,2,3,4,5}, 2)", arr(3, 2, {num(1), num(2), num(3), num(4), num(5), kNa})},
      {"=WRAPCOLS({1,2,3}, 2, 0)", arr(2, 2, {num(1), num(3), num(2), num(0)})},
      {"=WRAPROWS({1,2}, 0)", single(kNum)},
      {"=WRAPROWS({1,2;3,4}, 2)", single(kValue)},
      {"=CHOOSECOLS({1,2,3;4,5,6}, -1, 1, 1)", arr(2, 3, {num(3), num(1), num(1), num(6), num(4), num(4)})},
      {"=CHOOSEROWS({1;2}, 0)", single(kValue)},
      {"=CHOOSEROWS({1;2})", single(err(ErrorValue::Value, value::kArgCount))},
      {"=CHOOSEROWS({1;2}, 3)", single(kValue)},
      {"=CHOOSEROWS({1;2}, -1E300)", single(kValue)},
      {"=CHOOSEROWS(A:A, -1)", arr(1, 1, {Value()})},  // the whole column's last cell, not row 2
      {"=CHOOSEROWS(A1:A3, -1)", arr(1, 1, {Value()})},
      {"=EXPAND({1,2}, 2)", arr(2, 2, {num(1), num(2), kNa, kNa})},
      {"=EXPAND({1,2}, 1, 1)", single(kValue)},
      {"=EXPAND({1,2}, -1)", single(kValue)},
      {"=EXPAND(A1:A2, 3, , 0)", column({num(1), kNa, num(0)})},
      {"=TRANSPOSE({1,2;3,4})", arr(2, 2, {num(1), num(3), num(2), num(4)})},
      {"=TRANSPOSE(A1:B1)", column({num(1), txt("")})},
      {"=SINGLE({1,2,3})", arr(1, 1, {num(1)})},
      {"=SINGLE((A1,B1))", arr(1, 1, {kValue})},
  };
  expect_arrays(wb, cases);
}

TEST(Shaping, SizeBounds) {
  Workbook wb = registry_book();
  const auto built = [&](const std::string& f, std::size_t rows, std::size_t columns) {
    const auto got = wb.array(f, "Z100", Entry::Dynamic);
    ASSERT_TRUE(got) << f << ": " << got.error().reason;
    EXPECT_EQ(got->full_rows(), rows) << f;
    EXPECT_EQ(got->full_columns(), columns) << f;
  };
  built("=EXPAND(1, 2048, 2048)", 2048, 2048);
  expect_array_refusal(wb, "=EXPAND(1, 2049, 2048)", "EXPAND(2049,2048) is larger than this engine builds at once");
  built("=SEQUENCE(2048, 2048)", 2048, 2048);
  expect_array_refusal(wb, "=SEQUENCE(2049, 2048)", "SEQUENCE(2049,2048) is larger than this engine builds at once");
  built("=MUNIT(2048)", 2048, 2048);
  expect_array_refusal(wb, "=MUNIT(2049)", "MUNIT(2049) is larger than this engine builds at once");
  expect_array_refusal(wb, "=MUNIT(1E300)",
                       "MUNIT(9223372036854775807) is larger than this engine builds at once");
  built("=MAKEARRAY(2048, 2048, LAMBDA(r, c, 0))", 2048, 2048);
  expect_array_refusal(wb, "=MAKEARRAY(2049, 2048, LAMBDA(r, c, 0))",
                       "MAKEARRAY(2049,2048) is larger than this engine builds at once");
  expect_array_refusal(wb, "=MAKEARRAY(3000, 3000, LAMBDA(r, c, 0))",
                       "MAKEARRAY(3000,3000) is larger than this engine builds at once");
  // Results the Parts leave unbounded are bounded before anything is allocated.
  const auto too_big = [](std::uint64_t r, std::uint64_t c) {
    return fmt::format("an array of {} rows by {} columns is larger than this engine builds at once", r, c);
  };
  expect_array_refusal(wb, "=WRAPROWS({1,2}, 1E9)", too_big(1, 1000000000));
  expect_array_refusal(wb, "=WRAPCOLS({1,2}, 1E300)", too_big(9223372036854775807ull, 1));
  // Stacked, whole columns keep only what the sheet holds; these shapes pass the bound on an
  // array's whole shape.
  const auto past_bound = [](std::uint64_t r, std::uint64_t c) {
    return fmt::format("an array of {} rows by {} columns has more than the 100000000 values this engine computes "
                       "in one array",
                       r, c);
  };
  expect_array_refusal(wb, "=VSTACK(A1:A1000000, B1:XFD1)", past_bound(1000001, 16383));
  expect_array_refusal(wb, "=HSTACK(A:A, B1:XFD1)", past_bound(1048576, 16384));
  expect_array_refusal(wb, "=MAP(A1:A1000000, B1:XFD1, LAMBDA(a, b, a))", too_big(1000000, 16383));
  expect_array_refusal(wb, "=MMULT(A1:A1000000, B1:XFD1)", too_big(1000000, 16383));
  expect_array_refusal(wb, "=TOCOL(A:E)", too_big(1048576, 5));
}

TEST(Shaping, SlicesKeepReferences) {
  Workbook wb = registry_book();
  for (int r = 1; r <= 10; ++r) wb.set("A" + std::to_string(r), r - 5);
  wb.set("C5", 1);
  wb.set("E9", Value::text(""));
  const auto area = [&](const char* f) {
    const auto op = wb.operand(f, "Z100");
    EXPECT_TRUE(op) << f;
    const auto* ref = op ? op->as<Operand::Reference>() : nullptr;
    EXPECT_TRUE(ref) << f;
    return ref ? ref->area : Area{};
  };
  EXPECT_EQ(area("=TAKE(B2:D10, 2)"), Workbook::area("B2:D3"));
  EXPECT_EQ(area("=DROP(B2:D10, , -1)"), Workbook::area("B2:C10"));
  EXPECT_EQ(area("=TAKE(DROP(A1:A10, 2), 3)"), Workbook::area("A3:A5"));
  EXPECT_EQ(area("=take(A1:B2, 1)"), Workbook::area("A1:B1"));
  EXPECT_EQ(area("=TRIMRANGE(B1:Z100)"), Workbook::area("C5:E9"));
  EXPECT_EQ(area("=TRIMRANGE(B1:Z100, 0)"), Workbook::area("C1:E100"));
  // The trim is found from the cells the sheet holds, not by reading 17 billion cells.
  EXPECT_EQ(area("=TRIMRANGE(B1:XFD1048575)"), Workbook::area("C5:E9"));
  EXPECT_EQ(area("=TRIMRANGE(B:XFD)"), Workbook::area("C5:E9"));
  const FormulaCase cases[] = {
      {"=SUMIF(TAKE(A1:A10, 3), \"<-2\")", num(-7)},
      {"=SUM(TAKE(DROP(A1:A10, 2), 3))", num(-3)},
      {"=ROWS(TRIMRANGE(A1:A20))", num(10)},
      {"=TAKE(A1:A10, 0)", kCalc},
      {"=TRIMRANGE(F1:G5)", kCalc},
      {"=TRIMRANGE(A1:A5, 4)", kValue},
      {"=TRIMRANGE(A1:A5, \"1\")", kValue},
      {"=TAKE(A:A, -1)", Value()},
  };
  expect_cases(wb, cases);
  const ArrayCase arrays[] = {
      {"=TAKE(A:A, -1)", arr(1, 1, {Value()})},
      {"=TRIMRANGE(B1:Z100, 1)", arr(96, 3, {})},
      {"=TAKE({1,2;3,4}, 1)", row({num(1), num(2)})},
      {"=TRIMRANGE({0,\"\";\"\",0})", arr(2, 2, {num(0), txt(""), txt(""), num(0)})},
  };
  // The trailing-rows case is checked by shape only.
  for (const auto& c : arrays) {
    const auto got = wb.array(c.formula, "Z100", Entry::Dynamic);
    ASSERT_TRUE(got) << c.formula;
    EXPECT_EQ(got->rows, c.want.rows) << c.formula;
    EXPECT_EQ(got->columns, c.want.columns) << c.formula;
  }
}

}  // namespace
}  // namespace calc::testing
