// The statistical family through whole formulas: which values each reading takes and skips,
// the order in which errors win, the conditional counts and averages, MODE's lazy route,
// and the normal distribution functions.

#include <string>

#include "family_support.h"

namespace calc::testing {
namespace {

Workbook stats_book() {
  Workbook wb = registry_book();
  // A1:A3 = 3, "3", TRUE; B1:B3 = #N/A, "", blank; C1:C5 = 1, 2, 3, 4, 5;
  // D1:D3 = "x", "y", blank; E1:E3 = 7, #DIV/0!, 9; F1:F4 = 1, 3, 3, 5.
  wb.set("A1", 3);
  wb.set("A2", Value::text("3"));
  wb.set("A3", Value::logical(true));
  wb.set("B1", Value::error(ErrorValue::Na));
  wb.set("B2", Value::text(""));
  for (int i = 1; i <= 5; ++i) wb.set("C" + std::to_string(i), i);
  wb.set("D1", Value::text("x"));
  wb.set("D2", Value::text("y"));
  wb.set("E1", 7);
  wb.set("E2", Value::error(ErrorValue::Div0));
  wb.set("E3", 9);
  wb.set("F1", 1);
  wb.set("F2", 3);
  wb.set("F3", 3);
  wb.set("F4", 5);
  // G1:G4 = "red", "blue", "red", "red" beside H1:H4 = 10, 20, 30, 40.
  const char* colours[] = {"red", "blue", "red", "red"};
  for (int i = 0; i < 4; ++i) {
    wb.set("G" + std::to_string(i + 1), Value::text(colours[i]));
    wb.set("H" + std::to_string(i + 1), 10.0 * (i + 1));
  }
  return wb;
}

TEST(Statistical, CountingAndAveraging) {
  Workbook wb = stats_book();
  const FormulaCase cases[] = {
      {"=AVERAGE(1, )", num(0.5)},
      {"=COUNT(1, )", num(2)},
      {"=COUNTA(, )", num(2)},
      {"=COUNT(\"3\", \"x\", TRUE)", num(2)},
      {"=COUNT(A1:A3)", num(1)},
      {"=COUNT(E1:E3, #N/A)", num(2)},  // errors are not counted, never returned
      {"=COUNTA(B1:B3)", num(2)},       // the error and the empty text, not the blank
      {"=COUNTA(A1:A3, \"\")", num(4)},
      {"=MAX(E1:E3, #N/A)", err(ErrorValue::Na)},  // direct errors first
      {"=MAX(E1:E3)", err(ErrorValue::Div0)},
      {"=MAX(D1:D3)", num(0)},
      {"=MIN(D1:D3)", num(0)},
      {"=AVERAGE(D1:D3)", err(ErrorValue::Div0)},
      {"=MAX(C1:C5, \"7\")", num(7)},
      {"=MIN(C1:C5, -1)", num(-1)},
      {"=MIN(A1:A3, TRUE)", num(1)},
      {"=AVERAGE(C1:C5)", num(3)},
      {"=AVERAGE(0.1, 0.2, -0.3)", num(0)},
      {"=AVERAGE(\"x\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=COUNTBLANK({1,2})", err(ErrorValue::Value)},
      {"=COUNTBLANK(B1:D3)", num(3)},  // two blanks and one empty text
  };
  expect_cases(wb, cases);
}

// A direct text of more than 255 units: MEDIAN passes over it, the other aggregates give #N/A.
TEST(Statistical, LongDirectText) {
  Workbook wb = stats_book();
  const std::string long_text = "\"" + std::string(300, 'x') + "\"";
  const std::string median = "=MEDIAN(" + long_text + ", 1, 3)";
  const std::string max = "=MAX(" + long_text + ", 1, 3)";
  const FormulaCase cases[] = {{median.c_str(), num(2)}, {max.c_str(), err(ErrorValue::Na)}};
  expect_cases(wb, cases);
}

TEST(Statistical, OrderStatisticsAndSpreads) {
  Workbook wb = stats_book();
  const FormulaCase cases[] = {
      {"=MEDIAN(C1:C5)", num(3)},
      {"=MEDIAN(1, 2)", num(1.5)},
      {"=MEDIAN(D1:D3)", err(ErrorValue::Num)},
      {"=PERCENTILE({1,2,3,4}, 0.25)", num(1.75)},
      {"=PERCENTILE.INC(C1:C5, 1)", num(5)},
      {"=PERCENTILE(C1:C5, 1.0000001)", err(ErrorValue::Num)},
      {"=PERCENTILE(C1:C5, \"x\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=PERCENTILE(E1:E3, #N/A)", err(ErrorValue::Na)},  // the second argument is read first
      {"=QUARTILE(C1:C5, 4.9)", num(5)},
      {"=QUARTILE(C1:C5, 5)", err(ErrorValue::Num)},
      {"=QUARTILE.INC(C1:C5, 1)", num(2)},
      {"=SMALL(C1:C5, 1.5)", num(1)},
      {"=LARGE(C1:C5, 1.5)", num(4)},
      {"=SMALL(C1:C5, 0.5)", err(ErrorValue::Num)},
      {"=LARGE(C1:C5, 6)", err(ErrorValue::Num)},
      {"=RANK(3, {1,3,3,5})", num(2)},
      {"=RANK(3, {1,3,3,5}, 1)", num(2)},
      {"=RANK.EQ(5, F1:F4)", num(1)},
      {"=RANK(4, F1:F4)", err(ErrorValue::Na, value::kNoMatch)},
      {"=VAR(1000000004, 1000000007, 1000000013, 1000000016)", num(30)},
      {"=VAR.S(C1:C5)", num(2.5)},
      {"=VARP(C1:C5)", num(2)},
      {"=VAR.P(5)", num(0)},
      {"=VAR(5)", err(ErrorValue::Div0)},
      {"=STDEV.P(C1:C5)", num(std::sqrt(2.0))},
      {"=STDEVP(2, 4, 4, 4, 5, 5, 7, 9)", num(2)},
      {"=STDEV(C1:C5, E1:E3)", err(ErrorValue::Div0)},
      {"=CORREL(C1:C3, H1:H3)", num(1)},
      {"=CORREL(C1:C3, {1,1,1})", err(ErrorValue::Div0)},
      {"=CORREL(C1:C4, H1:H3)", err(ErrorValue::Na)},
      {"=MODE({1,2,2,1})", num(1)},
      {"=MODE(F1:F4)", num(3)},
      {"=MODE.SNGL(1, 2, 3)", err(ErrorValue::Na, value::kNoMatch)},
      {"=MODE(D3)", err(ErrorValue::Value)},  // a blank single cell
      {"=MODE(1, 1, E1:E3)", err(ErrorValue::Div0)},
      {"=MODE(C1:C5, 2, \"x\")", num(2)},
      {"=1+MODE(F1:F4)", num(4)},
  };
  expect_cases(wb, cases);
}

TEST(Statistical, ConditionalCountsAndAverages) {
  Workbook wb = stats_book();
  const FormulaCase cases[] = {
      {"=COUNTIF(G1:G4, \"red\")", num(3)},
      {"=COUNTIF(H1:H4, \">15\")", num(3)},
      {"=COUNTIFS(G1:G4, \"red\", H1:H4, \">15\")", num(2)},
      {"=COUNTIFS(G1:G4, \"red\", H1:H3, \">15\")", err(ErrorValue::Value)},  // shapes differ
      {"=AVERAGEIF(G1:G4, \"red\", H1:H4)", num(80.0 / 3)},
      {"=AVERAGEIF(G1:G4, \"green\", H1:H4)", err(ErrorValue::Div0)},
      {"=AVERAGEIFS(H1:H4, G1:G4, \"red\", H1:H4, \"<40\")", num(20)},
      {"=MAXIFS(H1:H4, G1:G4, \"red\")", num(40)},
      {"=MINIFS(H1:H4, G1:G4, \"red\")", num(10)},
  };
  expect_cases(wb, cases);
}

TEST(Statistical, NormalDistribution) {
  Workbook wb = stats_book();
  const FormulaCase cases[] = {
      {"=NORM.DIST(#N/A, 0, 1, #VALUE!)", err(ErrorValue::Value)},  // the flag's error comes first
      {"=NORM.S.INV(0)", err(ErrorValue::Num)},
      {"=NORM.S.INV(1)", err(ErrorValue::Num)},
      {"=NORM.INV(0.5, 3, 0)", err(ErrorValue::Num)},
      {"=NORM.INV(0.5, 3, 2)", num(3)},
      {"=NORMSDIST(0)", num(0.5)},
      {"=NORM.S.DIST(0, TRUE)", num(0.5)},
      {"=NORM.S.DIST(0, FALSE)", num(1 / 2.5066282746310002)},
      {"=NORMDIST(1, 1, 0, TRUE)", err(ErrorValue::Num)},
      {"=NORM.DIST(40, 0, 1, TRUE)", num(1)},
      {"=NORM.DIST(\"x\", 0, 1, TRUE)", err(ErrorValue::Value, value::kWrongKind)},
      {"=NORM.S.DIST(1, \"maybe\")", err(ErrorValue::Value, value::kWrongKind)},
      {"=NORMSINV(0.5)", num(0)},
      {"=NORMINV(2, 0, 1)", err(ErrorValue::Num)},
  };
  expect_cases(wb, cases);
}

}  // namespace
}  // namespace calc::testing
