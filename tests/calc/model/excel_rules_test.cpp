// Rules where a whole workbook recalculated by the engine must answer as Excel answered:
// criteria read from empty cells, approximate matches across kinds of values, LOOKUP over a
// rectangle, INDEX's area number, SHEET of a sheet's name, a table's [#All] rows, date text
// inside formulas. Each case is a formula in a small workbook and what Excel showed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "model_support.h"

namespace calc::testing {
namespace {

using inhouse::InHouse;

const char* const kRulesBook = "Rules.xlsx";

struct RulesCase {
  const char* formula;
  const char* expected;
};

// Main!A1:A5 holds 0, 3, 0, "x", TRUE; C1 is empty. The sheets are Main, Hidden (hidden in
// Excel; the engine counts it like any other) and Filters. Table1 on Main!E1:F5: headers
// Item and Units, three data rows, a totals row whose Units cell computes a number by the
// SUBTOTAL Excel writes there. B2 spills {1;2;3} down to B4.
std::vector<Source> workbook(const std::vector<RulesCase>& cases) {
  std::vector<engine_core::merge::Cell> cells = {
      value_cell("Main", "A1", Scalar::number(0)),     value_cell("Main", "A2", Scalar::number(3)),
      value_cell("Main", "A3", Scalar::number(0)),     value_cell("Main", "A4", Scalar::text("x")),
      value_cell("Main", "A5", Scalar::boolean(true)), value_cell("Main", "E1", Scalar::text("Item")),
      value_cell("Main", "F1", Scalar::text("Units")), value_cell("Main", "E2", Scalar::text("a")),
      value_cell("Main", "F2", Scalar::number(4)),     value_cell("Main", "E3", Scalar::text("b")),
      value_cell("Main", "F3", Scalar::number(5)),     value_cell("Main", "E4", Scalar::text("c")),
      value_cell("Main", "F4", Scalar::number(6)),     value_cell("Main", "E5", Scalar::text("Total")),
      formula_cell("Main", "F5", "=SUBTOTAL(109,Table1[Units])"),    value_cell("Filters", "A1", Scalar::number(1)),
      value_cell("Hidden", "A1", Scalar::number(1)),
      formula_cell("Main", "B2", "={1;2;3}", Entry::Dynamic, "B2:B4")};
  for (std::size_t i = 0; i < cases.size(); ++i)
    cells.push_back(formula_cell("Main", fmt::format("H{}", i + 1), cases[i].formula));
  Source s = book(kRulesBook, {"Main", "Hidden", "Filters"}, std::move(cells));
  s.tables.push_back({"Table1", "Main", "E1:F5", {"Item", "Units"}, true, true});
  return {std::move(s)};
}

void expect_all(const std::vector<RulesCase>& cases) {
  const auto sources = workbook(cases);
  auto merged = engine_core::merge::merge(kRulesBook, sources);
  auto engine = InHouse::compile(merged);
  ASSERT_TRUE(engine.has_value()) << (engine ? "" : engine.error());
  auto s = engine->scratch();
  engine->run(s);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto cell = at(kRulesBook, "Main", fmt::format("H{}", i + 1));
    EXPECT_EQ(reading_text(engine->value(s, cell)), cases[i].expected) << cases[i].formula;
  }
}

TEST(ExcelRules, AnEmptyCellAsACriterionIsTheNumberZero) {
  expect_all({
      {"=COUNTIF(A1:A5,C1)", "Number 2"},
      {"=COUNTIFS(A1:A5,C1,A1:A5,C1)", "Number 2"},
      {"=SUMIF(A1:A5,C1,F2:F6)", "Number 10"},
      {"=SUMIFS(F2:F6,A1:A5,C1)", "Number 10"},
      {"=AVERAGEIF(A1:A5,C1,F2:F6)", "Number 5"},
      // an empty text is still the criterion that matches empty cells
      {"=COUNTIF(C1:C3,\"\")", "Number 3"},
  });
}

TEST(ExcelRules, ApproximateMatchesOrderKindsNumbersTextsFalseTrue) {
  expect_all({
      {"=XLOOKUP(FALSE,{2,5,4,5,3,TRUE,\"ala\"},{1,2,3,4,5,6,7},,-1)", "Number 7"},
      {"=XLOOKUP(10,{2,5,4,5,3,TRUE,\"ala\"},{1,2,3,4,5,6,7},,1)", "Number 7"},
      {"=XLOOKUP(TRUE,{\"a\",\"b\",\"c\",\"d\",\"e\"},{1,2,3,4,5},,-1,2)", "Number 5"},
      {"=XMATCH(FALSE,{2,5,4,5,3,TRUE,\"ala\"},-1)", "Number 7"},
      {"=XMATCH(\"b\",{1,TRUE,5},1)", "Number 2"},
      // within one kind nothing changes
      {"=XMATCH(4,{1,5,3,7},1)", "Number 2"},
      {"=XMATCH(4,{1,5,3,7},-1)", "Number 3"},
  });
}

TEST(ExcelRules, XlookupRefusesMatchModesOutsideItsRange) {
  expect_all({
      {"=XLOOKUP(1,{1,2},{3,4},,12)", "Error #VALUE!"},
      {"=XLOOKUP(1,{1,2},{3,4},,-2)", "Error #VALUE!"},
      {"=XLOOKUP(1,{1,2},{3,4},,2)", "Number 3"},
  });
}

TEST(ExcelRules, LookupOverARectangleSearchesItsLongerSide) {
  expect_all({
      {"=LOOKUP(\"b\",{\"a\",\"b\",\"c\";1,2,3})", "Number 2"},
      {"=LOOKUP(2,{1,\"x\";2,\"y\";3,\"z\"})", "Text y"},
      {"=LOOKUP(2,{1,5;2,6})", "Number 6"},
  });
}

TEST(ExcelRules, IndexAreaNumberPastAnArraysOneArea) {
  expect_all({
      {"=INDEX({1,2,3},1,0,2)", "Error #REF!"},
      {"=INDEX((A1:A2,A4:A5),1,1,3)", "Error #REF!"},
  });
}

TEST(ExcelRules, SheetOfASheetsName) {
  expect_all({
      {"=SHEET(\"Filters\")", "Number 3"},
      {"=SHEET(\"hidden\")", "Number 2"},
      {"=SHEET(\"Nowhere\")", "Error #N/A"},
      {"=SHEET(Filters!A1)", "Number 3"},
  });
}

TEST(ExcelRules, AllRowsOfATableColumn) {
  expect_all({
      {"=COUNT(Table1[[#All],[Units]])", "Number 4"},
      {"=COUNTA(Table1[[#All],[Units]])", "Number 5"},
      {"=COUNT(Table1[Units])", "Number 3"},
      {"=SUM(Table1[[#All],[Units]])", "Number 30"},
      {"=COUNT(Table1[[#Totals],[Units]])", "Number 1"},
      {"=COUNTA(Table1[[#Headers],[Units]])", "Number 1"},
      {"=COUNT(Table1[#All])", "Number 4"},
  });
}

TEST(ExcelRules, DateTextReadsAsANumberOnlyWithoutSurroundingSpaces) {
  expect_all({
      {"=\" 10 \"+0", "Number 10"},
      {"=\"2024-01-10\"+0", "Number 45301"},
      {"=EXP(\" 2024-01-10 \")", "Error #VALUE!"},
  });
}

TEST(ExcelRules, AnchorArrayOfAComputedReference) {
  expect_all({
      {"=SUM(ANCHORARRAY(OFFSET(A1,1,1)))", "Number 6"},
      {"=ROWS(ANCHORARRAY(INDEX(B1:B9,2)))", "Number 3"},
      {"=SUM(B2#)", "Number 6"},
      {"=SUM(ANCHORARRAY(OFFSET(A1,0,0)))", "Error #REF!"},
  });
}

}  // namespace
}  // namespace calc::testing
