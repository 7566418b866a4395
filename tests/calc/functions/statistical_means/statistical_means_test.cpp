// The means and the A-functions: how the A-reading counts cells, array elements and direct
// arguments, and the edge cases of HARMEAN, AVERAGEA, MAXA and MINA.

#include "calc/functions/statistical_means/statistical_means.h"

#include <string>

#include "family_support.h"

namespace calc::testing {
namespace {

Workbook means_book() {
  Workbook wb = registry_book();
  // A1:A3 = 2, "x", TRUE; B1:B2 = "x", TRUE; C1:C3 = 1, #NUM!, 3.
  wb.set("A1", 2);
  wb.set("A2", Value::text("x"));
  wb.set("A3", Value::logical(true));
  wb.set("B1", Value::text("x"));
  wb.set("B2", Value::logical(true));
  wb.set("C1", 1);
  wb.set("C2", Value::error(ErrorValue::Num));
  wb.set("C3", 3);
  return wb;
}

TEST(StatisticalMeans, AReadingOfCellsArraysAndDirectArguments) {
  Workbook wb = means_book();
  const std::string long_text = "=AVEDEV(\"" + std::string(300, 'a') + "\")";
  const std::string long_text_a = "=AVERAGEA(\"" + std::string(300, 'a') + "\")";
  const FormulaCase cases[] = {
      {"=AVERAGEA(A1:A3)", num(1)},
      {"=AVERAGEA({2,\"x\",TRUE})", num(1)},
      {"=VARA({1,\"x\",TRUE,3})", num(2)},
      {"=VARPA({1,\"x\",TRUE,3})", num(1)},
      {"=MAXA(B1:B2)", num(1)},
      {"=MINA(B1:B2)", num(0)},
      {"=MAXA(E1:E5)", num(0)},
      {"=MAXA({-5,\"x\"})", num(-5)},
      {"=AVERAGEA(\"5\")", num(5)},
      {"=AVERAGEA(\"five\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=AVERAGEA(, 2)", num(1)},
      {"=AVERAGEA(TRUE, FALSE)", num(0.5)},
      {"=AVERAGEA(E1:E5)", err(ErrorValue::Div0)},
      {"=AVERAGEA(C1:C3)", err(ErrorValue::Num)},
      {"=STDEVA(C1:C3)", err(ErrorValue::Num)},
      {"=STDEVA(A1:A3)", num(1)},
      {"=STDEVPA(1, 3)", num(1)},
      {"=VARA(5)", err(ErrorValue::Div0, value::kNoDetail)},
      // The direct error wins over a collection's earlier in argument order.
      {"=MAXA(C1:C3, #N/A)", err(ErrorValue::Na)},
      {"=HARMEAN(1, 2, 4)", num(3 / 1.75)},
      {"=HARMEAN(1, 0)", err(ErrorValue::Num)},
      {"=HARMEAN(E1:E5)", err(ErrorValue::Num)},
      {"=GEOMEAN(2, 8)", num(4)},
      {"=AVEDEV(1, 2, 3)", num(2.0 / 3)},
      {"=AVEDEV(A1:A3, 4)", num(1)},
      {long_text.c_str(), err(ErrorValue::Na)},
      {long_text_a.c_str(), err(ErrorValue::Value, value::kWrongKind)},
  };
  expect_cases(wb, cases);
}

// A date text reads the same whatever the model's date system.
TEST(StatisticalMeans, DirectTextsReadWithoutTheModelDateSystem) {
  Workbook wb = means_book();
  sheet::Ctx ctx = wb.ctx("Z100");
  ctx.date1904 = true;
  const Value date = Value::text("2024-01-05");
  const Operand op[] = {Operand::scalar(date)};
  EXPECT_EQ(statistical_means::dispatch("AVERAGEA", op, {&date, 1}, ctx), num(45296));
}

}  // namespace
}  // namespace calc::testing
