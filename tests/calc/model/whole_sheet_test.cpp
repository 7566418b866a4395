// Whole columns, whole rows, whole sheets and 3-D spans over sheets that hold a few cells and
// one cell in the grid's far corner, which stretches each sheet's used range over the grid:
// every function family reads them by the cells held, and answers as over the whole area
// (its empty cells counted where Excel counts them).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"
#include "engine_core/reference/reference.h"
#include "model_support.h"

namespace calc::testing::whole_sheet {
namespace {

using engine_core::merge::Cell;

constexpr const char* kBook = "Whole.xlsx";

// Part2 .. Part4: A1 = 1, B2 = 2, A3 = "x", B4 = TRUE and XFD1048576 = 3. ErrA holds a
// #DIV/0! and ErrB a #N/A, each with a far corner cell; Order holds numbers whose sum
// depends on the order of reading.
std::vector<Cell> data() {
  std::vector<Cell> cells;
  for (const char* sheet : {"Part2", "Part3", "Part4"}) {
    cells.push_back(value_cell(sheet, "A1", Scalar::number(1)));
    cells.push_back(value_cell(sheet, "B2", Scalar::number(2)));
    cells.push_back(value_cell(sheet, "A3", Scalar::text("x")));
    cells.push_back(value_cell(sheet, "B4", Scalar::boolean(true)));
    cells.push_back(value_cell(sheet, "XFD1048576", Scalar::number(3)));
  }
  cells.push_back(value_cell("ErrA", "A1", Scalar::number(5)));
  cells.push_back(value_cell("ErrA", "C7", Scalar::error("#DIV/0!")));
  cells.push_back(value_cell("ErrA", "XFD1048576", Scalar::number(1)));
  cells.push_back(value_cell("ErrB", "A2", Scalar::error("#N/A")));
  cells.push_back(value_cell("ErrB", "XFD1048576", Scalar::number(1)));
  // Row by row: 1e16 + 1 rounds back to 1e16, and - 1e16 then gives 0; column by column
  // the sum would be 1.
  cells.push_back(value_cell("Order", "A1", Scalar::number(1e16)));
  cells.push_back(value_cell("Order", "B1", Scalar::number(1)));
  cells.push_back(value_cell("Order", "A2", Scalar::number(-1e16)));
  cells.push_back(value_cell("Order", "XFD1048576", Scalar::number(0)));
  // Cash flows in reading order -100, 60, 60, 0.
  cells.push_back(value_cell("Flow", "A1", Scalar::number(-100)));
  cells.push_back(value_cell("Flow", "B1", Scalar::number(60)));
  cells.push_back(value_cell("Flow", "A2", Scalar::number(60)));
  cells.push_back(value_cell("Flow", "XFD1048576", Scalar::number(0)));
  // A database of three records under Name and Qty, and criteria: Name "a" on Crit, Name "b"
  // on CritFar, which also holds a far corner cell.
  cells.push_back(value_cell("Db", "A1", Scalar::text("Name")));
  cells.push_back(value_cell("Db", "B1", Scalar::text("Qty")));
  const struct {
    const char* name;
    double qty;
  } records[] = {{"a", 5}, {"b", 7}, {"a", 11}};
  for (int i = 0; i < 3; ++i) {
    cells.push_back(value_cell("Db", "A" + std::to_string(i + 2), Scalar::text(records[i].name)));
    cells.push_back(value_cell("Db", "B" + std::to_string(i + 2), Scalar::number(records[i].qty)));
  }
  cells.push_back(value_cell("Db", "XFD1048576", Scalar::number(1)));
  cells.push_back(value_cell("Crit", "A1", Scalar::text("Name")));
  cells.push_back(value_cell("Crit", "A2", Scalar::text("a")));
  cells.push_back(value_cell("CritFar", "A1", Scalar::text("name")));
  cells.push_back(value_cell("CritFar", "A2", Scalar::text("b")));
  cells.push_back(value_cell("CritFar", "XFD1048576", Scalar::number(1)));
  // Paired with Part2's numbers 1, 2 and 3 (at A1, B2 and the far corner): 2, 6 and 4.
  cells.push_back(value_cell("Pair", "A1", Scalar::number(2)));
  cells.push_back(value_cell("Pair", "B2", Scalar::number(6)));
  cells.push_back(value_cell("Pair", "XFD1048576", Scalar::number(4)));
  return cells;
}

struct Case {
  const char* formula;
  const char* expected;
};

// 26 columns of 1,048,576 rows hold 27,262,976 cells; the whole grid 17,179,869,184.
const Case kCases[] = {
    // Aggregates over a whole sheet, a 3-D span of whole sheets and whole columns.
    {"COUNT(Part2!1:1048576)", "Number 3"},
    {"COUNT(Part2:Part4!1:1048576)", "Number 9"},
    {"COUNTA(Part2:Part4!1:1048576)", "Number 15"},
    {"SUM(Part2:Part4!1:1048576)", "Number 18"},
    {"AVERAGE(Part2!1:1048576)", "Number 2"},
    {"MIN(Part2:Part4!1:1048576)", "Number 1"},
    {"MAX(Part2!A:Z)", "Number 2"},
    {"LARGE(Part2:Part4!1:1048576,2)", "Number 3"},
    {"MEDIAN(Part2:Part4!1:1048576)", "Number 2"},
    {"PRODUCT(Part2!1:1048576)", "Number 6"},
    {"SUM(Order!1:1048576)", "Number 0"},
    {"SUM(ErrA:ErrB!1:1048576)", "Error #DIV/0!"},
    {"SUM(ErrB!A:A,ErrA!A:Z)", "Error #N/A"},
    {"COUNT(ErrA:ErrB!1:1048576)", "Number 3"},
    {"SUBTOTAL(9,Part2!A:Z)", "Number 3"},
    {"SUBTOTAL(3,Part2!A:Z)", "Number 4"},
    {"AGGREGATE(4,6,ErrA!A:Z)", "Number 5"},
    // Empty cells counted over the whole area.
    {"COUNTBLANK(Part2!A:Z)", "Number 27262972"},
    {"COUNTBLANK(Part2!1:1048576)", "Number 17179869179"},
    {"ROWS(Part2!A:A)*COLUMNS(Part2!A:Z)-COUNTA(Part2!A:Z)", "Number 27262972"},
    // Criteria.
    {"COUNTIF(Part2!A:Z,\"\")", "Number 27262972"},
    {"COUNTIF(Part2!1:1048576,\">0\")", "Number 3"},
    {"COUNTIF(Part2!1:1048576,\"<>\")", "Number 5"},
    {"COUNTIFS(Part2!A:A,\"<>\",Part2!B:B,\"\")", "Number 2"},
    {"COUNTIFS(Part2!A:A,\"\",Part3!B:B,\"\")", "Number 1048572"},
    {"SUMIF(Part2!A:A,\"x\",Part2!B:B)", "Number 0"},
    {"SUMIFS(Part2!B:B,Part2!A:A,\"\")", "Number 2"},
    {"SUMIFS(Part2!A:B,Part3!A:B,\">0\",Part4!A:B,\"<>x\")", "Number 3"},
    {"AVERAGEIFS(Part2!A:A,Part2!A:A,\">0\")", "Number 1"},
    {"MAXIFS(Part2!XFD:XFD,Part2!XFD:XFD,\">0\")", "Number 3"},
    {"SUMIF(ErrA!C:C,\"<>1\")", "Error #DIV/0!"},
    // SUMPRODUCT and arrays over whole columns.
    {"SUMPRODUCT(Part2!A:A,Part3!A:A)", "Number 1"},
    {"SUMPRODUCT(Part2!A:B,Part3!A:B,Part4!A:B)", "Number 9"},
    {"SUMPRODUCT(Part2!XFD:XFD,Part3!XFD:XFD)", "Number 9"},
    {"SUMPRODUCT(ErrA!C:C,ErrB!A:A)", "Error #N/A"},
    {"SUMPRODUCT((Part2!A:A>0)*1)", "Number 2"},
    // Lookups.
    {"MATCH(2,Part2!B:B,0)", "Number 2"},
    {"VLOOKUP(\"x\",Part2!A:B,1,FALSE)", "Text x"},
    {"MATCH(3,Part2!XFD:XFD,0)", "Number 1048576"},
    {"MATCH(1.5,Part2!A:A,1)", "Number 1"},
    {"LOOKUP(5,Part2!XFD:XFD)", "Number 3"},
    // Cash flows.
    {"IRR(Flow!1:1048576)", "Number 0.1306623862918075"},
    {"MIRR(Flow!1:1048576,0.1,0.1)", "Number 0.11494747954535"},
    {"FVSCHEDULE(1,Flow!1:1048576)", "Number -368379"},
    {"IRR(ErrA!1:1048576)", "Error #VALUE!"},
    // Database functions over a whole sheet, whole columns and whole-sheet criteria.
    {"DSUM(Db!1:1048576,\"Qty\",Crit!A1:A2)", "Number 16"},
    {"DSUM(Db!A:B,2,Crit!A1:A2)", "Number 16"},
    {"DCOUNT(Db!1:1048576,\"Qty\",Crit!A1:A2)", "Number 2"},
    {"DCOUNTA(Db!1:1048576,\"Name\",CritFar!A1:A2)", "Number 1"},
    {"DGET(Db!1:1048576,\"Qty\",Crit!A1:A2)", "Error #NUM!"},
    {"DGET(Db!A:XFD,\"Qty\",CritFar!A1:A2)", "Number 7"},
    {"DMAX(Db!1:1048576,\"Qty\",Crit!A:A)", "Number 11"},
    {"DSUM(Db!1:1048576,\"Qty\",CritFar!1:1048576)", "Number 23"},
    {"DMIN(Db!1:1048576,2,CritFar!A:XFD)", "Number 5"},
    // Paired lists over whole sheets and whole columns: (1, 2), (2, 6) and (3, 4).
    {"SUMX2MY2(Part2!1:1048576,Pair!1:1048576)", "Number -42"},
    {"SUMX2PY2(Part2!1:1048576,Pair!1:1048576)", "Number 70"},
    {"SUMXMY2(Part2!1:1048576,Pair!1:1048576)", "Number 18"},
    {"SUMXMY2(Part2!B:B,Pair!B:B)", "Number 16"},
    {"SUMXMY2(ErrA!1:1048576,Part2!1:1048576)", "Error #DIV/0!"},
    {"SLOPE(Pair!1:1048576,Part2!1:1048576)", "Number 1"},
    {"INTERCEPT(Pair!1:1048576,Part2!1:1048576)", "Number 2"},
    {"COVARIANCE.S(Part2!1:1048576,Pair!1:1048576)", "Number 1"},
    {"CORREL(Part2!1:1048576,Pair!1:1048576)", "Number 0.5"},
    {"CORREL(Part2!A:A,Pair!A:A)", "Error #DIV/0!"},
    {"CORREL(ErrA!1:1048576,ErrB!1:1048576)", "Error #N/A"},
    {"PEARSON(Part2!A:B,Pair!A:B)", "Number 1"},
};

TEST(WholeSheetReads, AnswerAsOverTheWholeArea) {
  std::vector<Cell> cells = data();
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    cells.push_back(formula_cell("Model", "A" + std::to_string(i + 1), kCases[i].formula));
  const auto engine = engine_of(
      {book(kBook, {"Model", "Part2", "Part3", "Part4", "ErrA", "ErrB", "Order", "Flow", "Db", "Crit", "CritFar", "Pair"},
                 std::move(cells))});
  auto scratch = engine.scratch();
  engine.run(scratch);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const std::string address = "A" + std::to_string(i + 1);
    EXPECT_EQ(reading_text(engine.value(scratch, at(kBook, "Model", address))), kCases[i].expected)
        << kCases[i].formula;
  }
}

// Enters each case as an array formula in Model!A1, A2, … beside `cells`, recalculates the
// book of `sheets` and checks each answer.
void expect_array_formulas(std::vector<Cell> cells, std::vector<std::string> sheets, std::span<const Case> cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string address = "A" + std::to_string(i + 1);
    cells.push_back(formula_cell("Model", address, cases[i].formula, Entry::Cse, address));
  }
  const auto engine = engine_of({book(kBook, std::move(sheets), std::move(cells))});
  auto scratch = engine.scratch();
  engine.run(scratch);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(reading_text(engine.value(scratch, at(kBook, "Model", "A" + std::to_string(i + 1)))),
              cases[i].expected)
        << cases[i].formula;
}

// In an array formula, whole columns of a sheet whose far corner is written are read only as
// far as the columns hold cells, and keep their whole shape: five whole columns are 5,242,880
// cells, once refused as larger than the engine builds at once (and one column read whole).
TEST(WholeSheetReads, ArrayFormulasOverWholeColumnsReadTheHeldCells) {
  const Case cases[] = {
      {"SUM(IFERROR(Part2!A:E*1,0))", "Number 4"},
      {"SUM(IFERROR(Part2!A:D*Pair!A:D,0))", "Number 14"},
      {"SUM(IFERROR(Part2!A:A*Pair!A:A,0))", "Number 2"},
      {"ROWS(Part2!A:E*1)", "Number 1048576"},
      {"SUM(--(Part2!A:B=\"\"))", "Number 2097148"},
      {"SUM(Part2!XFD:XFD*Pair!XFD:XFD)", "Number 12"},
      {"SUM(ErrA!C:C*1)", "Error #DIV/0!"},
      {"INDEX(Part2!A:E*1,1048576,5)", "Number 0"},
  };
  expect_array_formulas(
      data(), {"Model", "Part2", "Part3", "Part4", "ErrA", "ErrB", "Order", "Flow", "Db", "Crit", "CritFar", "Pair"},
      cases);
}

// Formula cells that answer an empty text, or 0 from a blank, and lie past every other cell of
// their column: a whole column cut to the cells it holds still reads them as what they hold
// (an empty text is not blank; a formula over a blank is the number 0), and only the cells
// past them as blank.
TEST(WholeSheetReads, ArrayFormulasOverWholeColumnsKeepFormulaResultsPastTheOtherCells) {
  const Case cases[] = {
      {"SUM(--(Tail!A:A=\"\"))", "Number 1048575"},
      {"SUM(--ISBLANK(Tail!A:A))", "Number 1048574"},
      {"SUM(--ISTEXT(Tail!C:C))", "Number 1"},
      {"SUM(--ISBLANK(Tail!C:C))", "Number 1048575"},
      {"INDEX(ISBLANK(Tail!C:C),7)", "FALSE"},
      {"INDEX(ISBLANK(Tail!C:C),8)", "TRUE"},
      {"SUM(LEN(Tail!A:A&\"x\"))", "Number 1048577"},
      {"SUM(--ISNUMBER(Tail!D:D))", "Number 1"},
      {"SUM(--ISBLANK(Tail!D:D))", "Number 1048575"},
      {"SUM(--ISTEXT(Tail!A:D))", "Number 2"},
  };
  std::vector<Cell> cells;
  cells.push_back(value_cell("Tail", "A1", Scalar::number(1)));
  cells.push_back(formula_cell("Tail", "A5", "\"\""));
  cells.push_back(formula_cell("Tail", "C7", "IF(Tail!A1>5,1,\"\")"));
  cells.push_back(formula_cell("Tail", "D9", "Tail!Z9"));
  cells.push_back(value_cell("Tail", "XFD1048576", Scalar::number(3)));
  expect_array_formulas(std::move(cells), {"Model", "Tail"}, cases);
}

// A whole sheet whose used range reaches the far corner is told as its few cells and runs of
// empty cells: the reader is called a handful of times, not once per address.
TEST(WholeSheetReads, CountedVisitTellsHeldCellsAndRuns) {
  sheet::Sheet store;
  store.set(0, 0, 0, value::Value::number(1));
  store.set(0, 1, 1, value::Value::number(2));
  store.set(0, engine_core::reference::kLastCol, engine_core::reference::kLastRow, value::Value::number(3));
  const value::Area grid{0, 0, engine_core::reference::kLastCol, engine_core::reference::kLastRow, 0};
  std::vector<std::pair<std::string, std::uint64_t>> told;
  std::uint64_t total = 0;
  coerce::visit_operand_counted(value::Operand::reference(grid), store,
                                [&](const value::Value& v, std::uint64_t count) {
                                  total += count;
                                  const double* x = v.as<double>();
                                  told.emplace_back(x ? coerce::number_to_text(*x) : "", count);
                                  return value::Flow::Continue;
                                });
  EXPECT_EQ(total, grid.size());
  ASSERT_LE(told.size(), 8u);
  // The held cells in reading order: row by row, left to right.
  std::vector<std::string> held;
  for (const auto& [text, count] : told)
    if (!text.empty()) held.push_back(text);
  EXPECT_EQ(held, (std::vector<std::string>{"1", "2", "3"}));
}

// The walk by held cells tells exactly what a walk address by address reads, for areas small
// and large, cells in slots (written or not) and in the map, on the sheet read and beside it.
TEST(WholeSheetReads, HeldWalkMatchesTheAddressWalk) {
  using value::Area;
  using value::CellId;
  namespace grid = engine_core::reference;
  std::vector<CellId> slotted;
  for (std::uint32_t r = 0; r < 40; ++r) slotted.push_back(CellId{2, r, 0});  // a run down C
  slotted.push_back(CellId{5, 7, 0});
  slotted.push_back(CellId{1, 3, 1});
  std::sort(slotted.begin(), slotted.end(), sheet::cell_order);
  sheet::Sheet store;
  store.use_slots(std::make_shared<const sheet::Sheet::Slots>(sheet::Sheet::Slots::in_order(slotted)));
  for (std::uint32_t r = 0; r < 40; r += 3) store.set(0, 2, r, value::Value::number(r));  // some slots unwritten
  store.set(0, 5, 7, value::Value::text("t"));
  store.set(1, 1, 3, value::Value::number(-1));
  store.set(0, 0, 0, value::Value::number(0.5));
  store.set(0, 9, 2, value::Value());  // a stored empty value
  store.set(0, 3, 100000, value::Value::error(value::ErrorValue::Na));
  store.set(0, grid::kLastCol, grid::kLastRow, value::Value::logical(true));
  const Area areas[] = {
      {0, 0, grid::kLastCol, grid::kLastRow, 0}, {0, 0, 25, grid::kLastRow, 0}, {2, 5, 5, 20, 0},
      {1, 0, 9, 200000, 0},  {0, 0, 3, 3, 1},                        {3, 6, grid::kLastCol, 100000, 0},
  };
  for (const Area& area : areas) {
    // What the address walk reads, as (position, value) of the cells not empty; an area too
    // large to walk is read cell by cell where the store holds something.
    std::vector<std::pair<std::uint64_t, std::string>> expected, told;
    const auto text = [](const value::Value& v) -> std::string {
      if (const auto* e = v.as<value::ExcelError>()) return "error " + std::to_string(static_cast<int>(e->kind));
      const auto t = coerce::value_to_text(v);
      return t ? std::string(t->view()) : "?";
    };
    const auto at = [&](std::uint32_t c, std::uint32_t r) {
      return std::uint64_t{r - area.first_row} * area.columns() + (c - area.first_col);
    };
    std::vector<CellId> all = slotted;
    for (const CellId& c : {CellId{0, 0, 0}, CellId{9, 2, 0}, CellId{3, 100000, 0}, CellId{grid::kLastCol, grid::kLastRow, 0}})
      all.push_back(c);
    std::sort(all.begin(), all.end(), [](const CellId& a, const CellId& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    for (const CellId& c : all) {
      if (c.sheet != area.sheet || !area.contains(c.col, c.row)) continue;
      const value::Value v = store.stored(c.sheet, c.col, c.row);
      if (!v.is_empty_kind()) expected.emplace_back(at(c.col, c.row), text(v));
    }
    std::uint64_t position = 0;
    store.visit_held(area, [&](const CellId& c, const value::Value& v, std::uint64_t count) {
      EXPECT_EQ(at(c.col, c.row), position) << "a run or cell told out of place";
      if (!v.is_empty_kind()) told.emplace_back(position, text(v));
      if (count > 1) {
        EXPECT_TRUE(v.is_empty_kind());
      }
      position += count;
      return value::Flow::Continue;
    });
    EXPECT_EQ(position, area.size());
    EXPECT_EQ(told, expected) << area.first_col << "," << area.first_row << ":" << area.last_col << ","
                              << area.last_row;
  }
}

}  // namespace
}  // namespace calc::testing::whole_sheet
