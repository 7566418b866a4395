// How references are read and moved, recalculated by the engine in small workbooks against
// the values Excel showed: the members of shared formulas as the file readers hand them over,
// ranges and names whose reach depends on the cell a formula stands in. Every expected value
// below is Excel's.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_core/reference/reference.h"
#include "engine_core/text/formula_text.h"
#include "model_support.h"

// A namespace of its own: CI compiles the test files of a program as one unit, where another
// file's kBook or number() would clash with these.
namespace calc::testing::excel_references {
namespace {

using engine_core::formula_text::FormulaText;
using engine_core::formula_text::SharedFormula;
using engine_core::merge::Cell;
using inhouse::InHouse;

const char* const kBook = "References.xlsx";

Cell number(const char* sheet, const char* cell, double x) { return value_cell(sheet, cell, Scalar::number(x)); }

// A cell and what Excel showed in it.
struct Shown {
  const char* cell;
  const char* expected;
};

// The engine's readings of `shown` on sheet S of a workbook of `cells`, with the names given.
void expect_shown(std::vector<Cell> cells, const std::vector<Shown>& shown,
                  std::map<std::string, std::string> names = {}, std::vector<engine_core::merge::Table> tables = {}) {
  Source s = book(kBook, {"S", "Other"}, std::move(cells));
  s.defined_names = std::move(names);
  s.tables = std::move(tables);
  auto merged = engine_core::merge::merge(kBook, {s});
  auto engine = InHouse::compile(merged);
  ASSERT_TRUE(engine.has_value()) << (engine ? "" : engine.error());
  auto scratch = engine->scratch();
  engine->run(scratch);
  for (const Shown& c : shown)
    EXPECT_EQ(reading_text(engine->value(scratch, at(kBook, "S", c.cell))), c.expected) << c.cell;
}

// The cells of a shared formula as a reader hands them over: the master keeps the text, every
// other cell of `block` points to it.
std::vector<Cell> shared_block(const char* sheet, const char* block, const char* text) {
  const std::string_view b(block);
  const auto colon = b.find(':');
  const auto start = engine_core::reference::parse_a1(b.substr(0, colon));
  const auto end = engine_core::reference::parse_a1(b.substr(colon + 1));
  std::vector<Cell> out;
  EXPECT_TRUE(start && end) << block;
  if (!start || !end) return out;
  auto master = std::make_shared<const SharedFormula>(SharedFormula::make(text, start->col, start->row));
  for (std::uint32_t r = start->row; r <= end->row; ++r) {
    for (std::uint32_t c = start->col; c <= end->col; ++c) {
      Cell cell;
      cell.sheet = sheet;
      cell.cell = engine_core::reference::index_to_col(c) + std::to_string(r + 1);
      if (c == start->col && r == start->row) {
        cell.formula.emplace(std::string(text));
      } else {
        cell.formula.emplace(master, c, r);
      }
      out.push_back(std::move(cell));
    }
  }
  return out;
}

// Every form a shared formula's reference takes, moved from the master to each member as
// Excel moves it. S!A1:C3 hold 1..9 by rows, Other!A1:B2 hold 100, 200, 300, 400, the workbook
// name Rate is 2; the formulas stand below and right of the data, so that no whole column or
// row they read holds one of them.
TEST(SharedFormulas, EveryReferenceFormMovesToItsMember) {
  std::vector<Cell> cells;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      cells.push_back(number("S", (std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1)).c_str(),
                             r * 3 + c + 1));
  for (const auto& [cell, x] : {std::pair{"A1", 100.0}, {"B1", 200.0}, {"A2", 300.0}, {"B2", 400.0}})
    cells.push_back(number("Other", cell, x));
  const struct {
    const char* block;
    const char* text;
  } blocks[] = {
      {"E10:G10", "SUM(A:A)"},                    // whole column, across: A, B, C
      {"E11:E13", "SUM(1:1)"},                    // whole row, down: 1, 2, 3
      {"F11:G11", "SUM($A:A)"},                   // mixed "$" on a whole column: A:B, A:C
      {"F12:F13", "SUM(1:$1)"},                   // and on a whole row: 1:2, 1:3
      {"H10:I11", "A1*Rate+$A$1+A$1+$A1"},        // cells, every kind of "$", and a name
      {"J10:K10", "SUM(Other!A:A)"},              // a whole column on another sheet
      {"J11:J12", "SUM(Other!A1:B1)"},            // a range on another sheet
      {"L10:L11", "SUM(A1:B1)*SUM(2:3)"},         // a range and a whole-row pair together
  };
  for (const auto& b : blocks) {
    auto block = shared_block("S", b.block, b.text);
    cells.insert(cells.end(), block.begin(), block.end());
  }
  expect_shown(std::move(cells),
               {
                   {"E10", "Number 12"},  {"F10", "Number 15"},  {"G10", "Number 18"},
                   {"E11", "Number 6"},   {"E12", "Number 15"},  {"E13", "Number 24"},
                   {"F11", "Number 12"},  {"G11", "Number 27"},
                   {"F12", "Number 6"},   {"F13", "Number 21"},
                   {"H10", "Number 5"},   {"I10", "Number 8"},   {"H11", "Number 14"},  {"I11", "Number 17"},
                   {"J10", "Number 400"}, {"K10", "Number 600"},
                   {"J11", "Number 300"}, {"J12", "Number 700"},
                   {"L10", "Number 117"}, {"L11", "Number 216"},
               },
               {{"Rate", "2"}});
}

// A range whose end is computed from an implicit intersection reaches as far as the cell's
// own intersection says, in every cell that holds the formula: Row is S!$A$1:$E$1 (1 to 5) and
// Vals S!$A$2:$E$2 (10 to 50). ROW() and COLUMN() likewise answer for their own cell.
TEST(CellsOwnReach, RangesEndingInAnIntersectionReachPerCell) {
  std::vector<Cell> cells;
  for (int c = 0; c < 5; ++c) {
    const std::string col(1, static_cast<char>('A' + c));
    cells.push_back(number("S", (col + "1").c_str(), c + 1));
    cells.push_back(number("S", (col + "2").c_str(), 10 * (c + 1)));
  }
  for (const char* column : {"C", "D"}) {
    const std::string col(column);
    cells.push_back(formula_cell("S", col + "8", "=SUM(INDEX(Vals,1,1):INDEX(Vals,1,Row-1))"));
    cells.push_back(formula_cell("S", col + "9", "=SUM(A2:INDEX(Vals,1,Row))"));
    cells.push_back(formula_cell("S", col + "10", "=Row*10"));
    cells.push_back(formula_cell("S", col + "11", "=INDEX(Vals,1,Row)"));
    cells.push_back(formula_cell("S", col + "12", "=SUM($A$2:INDEX($A$2:$E$2,1,COLUMN()))"));
    cells.push_back(formula_cell("S", col + "13", "=SUM(OFFSET($A$2,0,0,1,Row))"));
    cells.push_back(formula_cell("S", col + "14", "=COUNT($A$2:INDEX(Vals,1,Row))"));
  }
  expect_shown(std::move(cells),
               {
                   {"C8", "Number 30"},  {"D8", "Number 60"},  {"C9", "Number 60"},  {"D9", "Number 100"},
                   {"C10", "Number 30"}, {"D10", "Number 40"}, {"C11", "Number 30"}, {"D11", "Number 40"},
                   {"C12", "Number 60"}, {"D12", "Number 100"}, {"C13", "Number 60"}, {"D13", "Number 100"},
                   {"C14", "Number 3"},  {"D14", "Number 4"},
               },
               {{"Row", "S!$A$1:$E$1"}, {"Vals", "S!$A$2:$E$2"}});
}

// A reference computed while the model runs and used only for where it is reads no cell, so
// a formula may point at itself: ISREF(OFFSET(A1,6,5)) in F7, ROW(INDIRECT("$12:$23")) in K19
// and ISFORMULA(INDIRECT("C9")) in C9, as Excel computed them in the second corpus. A formula
// that reads what it points at (SUM) is still a loop.
TEST(DynamicReferences, UsedForTheirPlaceAloneAreNoLoop) {
  std::vector<Cell> cells = {
      formula_cell("S", "F7", "=ISREF(OFFSET(A1,6,5))"),
      formula_cell("S", "F5", "=ISREF(OFFSET(A1,6,5))"),
      formula_cell("S", "K19", "=ROW(INDIRECT(\"$12:$23\"))"),
      formula_cell("S", "L19", "=COLUMN(INDIRECT(\"$12:$23\"))"),
      formula_cell("S", "C9", "=ISFORMULA(INDIRECT(\"C9\"))"),
      formula_cell("S", "B5", "=ROWS(OFFSET(A1,0,0,30,2))+AREAS(INDIRECT(\"B5\"))"),
      formula_cell("S", "D3", "=ROWS(INDEX(OFFSET(A1,0,0,10,4),0,4))"),
      formula_cell("S", "H2", "=CELL(\"row\",OFFSET(H1,1,0))"),
      formula_cell("S", "G2", "=SUM(OFFSET(A1,1,6))"),
  };
  expect_shown(std::move(cells), {
                                     {"F7", "TRUE"},
                                     {"F5", "TRUE"},
                                     {"K19", "Number 12"},
                                     {"L19", "Number 1"},
                                     {"C9", "TRUE"},
                                     {"B5", "Number 31"},
                                     {"D3", "Number 10"},
                                     {"H2", "Number 2"},
                                     {"G2", "refused: circular reference through a dynamic reference"},
                                 });
}

// INDEX's fourth argument, the area number: an array is one area, so INDEX({1,2,3},1,0,1) is
// the whole row and area 2 is #REF!, as Excel computed them; a union's areas are picked in turn.
// S!A1:B2 hold 1, 2, 3, 4 by rows.
TEST(IndexAreas, AnArrayIsAreaOne) {
  std::vector<Cell> cells = {number("S", "A1", 1), number("S", "B1", 2), number("S", "A2", 3), number("S", "B2", 4)};
  cells.push_back(formula_cell("S", "E18", "=INDEX({1,2,3},1,0,1)", Entry::Dynamic, std::string("E18:G18")));
  cells.push_back(formula_cell("S", "E20", "=INDEX({1,2,3},1,0,2)", Entry::Cse, std::string("E20")));
  cells.push_back(formula_cell("S", "D1", "=INDEX({1,2;3,4},2,2,1)"));
  cells.push_back(formula_cell("S", "D2", "=INDEX((A1:A2,B1:B2),2,1,2)"));
  cells.push_back(formula_cell("S", "D3", "=INDEX(A1:B2,1,1,0)"));
  cells.push_back(formula_cell("S", "D4", "=INDEX(A1:B2,2,2,1)"));
  cells.push_back(formula_cell("S", "D5", "=SUM(INDEX((A1:A2,B1:B2),0,1,2))"));
  expect_shown(std::move(cells), {
                                     {"E18", "Number 1"},
                                     {"F18", "Number 2"},
                                     {"G18", "Number 3"},
                                     {"E20", "Error #REF!"},
                                     {"D1", "Number 4"},
                                     {"D2", "Number 4"},
                                     {"D3", "Error #VALUE!"},
                                     {"D4", "Number 4"},
                                     {"D5", "Number 6"},
                                 });
}

// Names written relative to A1 mean an offset from the cell that uses them, wrapping around
// the grid's edges: UpLeft is S!XFD1048576 (one column left, one row up), Left S!XFD1 and Up
// S!A1048576. B1:B4 hold 10 to 40 and B1048576 holds 99, XFD3 holds 7.
TEST(RelativeNames, WrapAroundTheGrid) {
  std::vector<Cell> cells = {number("S", "B1", 10), number("S", "B2", 20),        number("S", "B3", 30),
                             number("S", "B4", 40), number("S", "B1048576", 99), number("S", "XFD3", 7)};
  cells.push_back(formula_cell("S", "C3", "=UpLeft"));
  cells.push_back(formula_cell("S", "C1", "=UpLeft"));
  cells.push_back(formula_cell("S", "A4", "=UpLeft"));
  cells.push_back(formula_cell("S", "C4", "=SUM(Left)+Up"));
  cells.push_back(formula_cell("S", "B7", "=SUM(Up:B1)"));
  auto block = shared_block("S", "C5:C6", "UpLeft*2");
  cells.insert(cells.end(), block.begin(), block.end());
  expect_shown(std::move(cells),
               {
                   {"C3", "Number 20"},
                   {"C1", "Number 99"},
                   {"A4", "Number 7"},
                   {"C4", "Number 60"},
                   {"B7", "Number 100"},
                   {"C5", "Number 80"},
                   {"C6", "Number 0"},
               },
               {{"UpLeft", "S!XFD1048576"}, {"Left", "S!XFD1"}, {"Up", "S!A1048576"}});
}

// Structured references in every combination Excel writes. Table1 on S!A1:F5 has the
// headers Jan, Feb, Mar, Apr, Dec and Year, three data rows (A2:E4 hold 1 to 15 by rows, Year
// sums its row) and a totals row of SUBTOTAL(109, ...); Table2 on S!A8:B10 has no totals row,
// and its second header ("Hi, 'Q'" written on two lines) and third ("#[x]") need escapes.
TEST(StructuredReferences, EveryCombinationOfItems) {
  std::vector<Cell> cells;
  const char* headers[] = {"Jan", "Feb", "Mar", "Apr", "Dec", "Year"};
  for (int c = 0; c < 6; ++c) {
    const std::string col(1, static_cast<char>('A' + c));
    cells.push_back(value_cell("S", col + "1", Scalar::text(headers[c])));
    for (int r = 2; r <= 4; ++r) {
      if (c < 5) {
        cells.push_back(number("S", (col + std::to_string(r)).c_str(), (r - 2) * 5 + c + 1));
      } else {
        cells.push_back(formula_cell("S", col + std::to_string(r), "=SUM(Table1[[#This Row],[Jan]:[Dec]])"));
      }
    }
    cells.push_back(formula_cell("S", col + "5", std::string("=SUBTOTAL(109,Table1[") + headers[c] + "])"));
  }
  cells.push_back(value_cell("S", "A8", Scalar::text("Key")));
  cells.push_back(value_cell("S", "B8", Scalar::text("Hi, 'Q'\nnext")));
  cells.push_back(value_cell("S", "C8", Scalar::text("#[x]")));
  for (int r = 9; r <= 10; ++r) {
    cells.push_back(number("S", ("A" + std::to_string(r)).c_str(), r));
    cells.push_back(number("S", ("B" + std::to_string(r)).c_str(), 10 * r));
    cells.push_back(number("S", ("C" + std::to_string(r)).c_str(), 100 * r));
  }
  const std::vector<std::pair<const char*, const char*>> formulas = {
      {"H3", "=SUM(Table1[#This Row])"},
      {"H4", "=SUM(Table1[@])"},
      {"G2", "=SUM(Table1[@[Feb]:[Mar]])"},
      {"H5", "=SUM(Table1[@[Feb]:[Mar]])"},
      {"H6", "=SUM(Table1[#Totals])"},
      {"H7", "=SUM(Table1[[#Totals],[Year]])"},
      {"H8", "=SUM(Table1[[#Headers],[#Data]])"},
      {"H9", "=SUM(Table1[[#Data],[#Totals]])"},
      {"H10", "=SUM(Table1[[#Headers],[#Data],[Feb]:[Mar]])"},
      {"H11", "=SUM(Table1[[#Data],[#Totals],[Jan]])"},
      {"H12", "=ROWS(Table1[[#Headers],[#Data]])"},
      {"H13", "=COUNTA(Table1[#Headers])"},
      {"H14", "=SUM(Table1[[#Totals],[Mar]:[Jan]])"},
      {"H15", "=SUM(Table2[#Totals])"},
      {"H17", "=SUM(Table2[Hi, ''Q''\nnext])"},
      {"H18", "=SUM(Table2['#'[x']])"},
      {"H19", "=SUM(Table2[[Key]:['#'[x']]])"},
      {"H20", "=SUM(Table2[[#This Row],[Key]])"},
  };
  for (const auto& [cell, text] : formulas) cells.push_back(formula_cell("S", cell, text));
  std::vector<engine_core::merge::Table> tables = {
      {"Table1", "S", "A1:F5", {"Jan", "Feb", "Mar", "Apr", "Dec", "Year"}, true, true},
      {"Table2", "S", "A8:C10", {"Key", "Hi, 'Q'\nnext", "#[x]"}, true, false},
  };
  expect_shown(std::move(cells),
               {
                   {"F2", "Number 15"},   {"F3", "Number 40"},   {"F4", "Number 65"},  {"F5", "Number 120"},
                   {"A5", "Number 18"},   {"E5", "Number 30"},
                   {"H3", "Number 80"},   {"H4", "Number 130"},  {"G2", "Number 5"},   {"H5", "Error #VALUE!"},  {"H6", "Number 240"},
                   {"H7", "Number 120"},  {"H8", "Number 240"},  {"H9", "Number 480"}, {"H10", "Number 45"},
                   {"H11", "Number 36"},  {"H12", "Number 4"},   {"H13", "Number 6"},  {"H14", "Number 63"},
                   {"H15", "Error #REF!"}, {"H17", "Number 190"}, {"H18", "Number 1900"},
                   {"H19", "Number 2109"}, {"H20", "Error #VALUE!"},
               },
               {}, std::move(tables));
}

// A name that no workbook defines is the error #NAME? wherever it is read, as Excel shows it;
// a name the engine cannot follow (its definition does not parse, or defined names nest too
// deep to inline) stays refused. A1:A3 hold 1, 2, 3; Rate is S!$A$2, Twice is Missing*2
// (Missing defined nowhere), Bad's definition does not parse, and Step_1 → … → Step_9 → 5 nest
// past the depth inlining follows.
TEST(UndefinedNames, AreNameErrorsAndUnreadableOnesStayRefused) {
  std::vector<Cell> cells = {number("S", "A1", 1), number("S", "A2", 2), number("S", "A3", 3)};
  const std::vector<std::pair<const char*, const char*>> formulas = {
      {"C1", "=Missing"},
      {"C2", "=Missing+1"},
      {"C3", "=SUM(A1:A3,Missing)"},
      {"C4", "=IFERROR(Missing,7)"},
      {"C5", "=ISERROR(Missing)"},
      {"C6", "=ERROR.TYPE(Missing)"},
      {"C7", "=Twice"},
      {"C8", "=S!Missing"},
      {"C9", "=LET(x,2,x*Rate)"},
      {"C10", "=LET(x,2,y)"},
      {"C11", "=LAMBDA(v,v+Rate)(3)"},
      {"C12", "=_xlfn.LET(_xlpm.x,4,_xlpm.x+1)"},
      {"C13", "=IF(A1>0,1,Missing)"},
      {"C14", "=ROWS(Missing)"},
      {"C15", "=SUM(Missing:A3)"},
      {"C16", "=Bad"},
      {"C17", "=Step_1"},
      {"C18", "=IF(A1>0,1,Bad)"},
      {"C19", "=x+LET(x,1,x)"},
      {"C20", "=LET(x,x+1,x)"},
      {"C21", "=LET(x,1,y,x+1,MAP(A1:A2,LAMBDA(v,v+y)))"},
  };
  for (const auto& [cell, text] : formulas) cells.push_back(formula_cell("S", cell, text));
  cells.push_back(formula_cell("S", "D1", "=Missing", Entry::Cse, "D1"));
  cells.push_back(formula_cell("S", "D2", "=SUM(Missing*A1:A3)", Entry::Cse, "D2"));
  cells.push_back(formula_cell("S", "D3", "=IFERROR(Missing,A1:A3)", Entry::Dynamic, "D3:D5"));
  std::map<std::string, std::string> names = {{"Rate", "S!$A$2"}, {"Twice", "Missing*2"}, {"Bad", "1+"}};
  for (int i = 1; i <= 9; ++i) names["Step_" + std::to_string(i)] = i < 9 ? "Step_" + std::to_string(i + 1) : "5";
  expect_shown(std::move(cells),
               {
                   {"C1", "Error #NAME?"},
                   {"C2", "Error #NAME?"},
                   {"C3", "Error #NAME?"},
                   {"C4", "Number 7"},
                   {"C5", "TRUE"},
                   {"C6", "Number 5"},
                   {"C7", "Error #NAME?"},
                   {"C8", "Error #NAME?"},
                   {"C9", "Number 4"},
                   {"C10", "Error #NAME?"},
                   {"C11", "Number 5"},
                   {"C12", "Number 5"},
                   {"C13", "Number 1"},
                   {"C14", "Error #NAME?"},
                   {"C15", "Error #NAME?"},
                   {"C16", "refused: defined name Bad"},
                   {"C17", "refused: defined name Step_9"},
                   {"C18", "Number 1"},
                   {"C19", "Error #NAME?"},
                   {"C20", "Error #NAME?"},
                   {"C21", "Number 3"},
                   {"D1", "Error #NAME?"},
                   {"D2", "Error #NAME?"},
                   {"D3", "Number 1"},
                   {"D5", "Number 3"},
               },
               std::move(names));
}

// A range one of whose ends is a spill reference reaches the spill's far edge, in the
// spelling Excel shows ("B2#") as in the one files store. B2 spills SEQUENCE(3) over B2:B4.
TEST(SpillReferences, ARangeEndingInASpillReachesItsEdge) {
  std::vector<Cell> cells = {formula_cell("S", "B2", "=SEQUENCE(3)", Entry::Dynamic, std::string("B2:B4"))};
  const std::vector<std::pair<const char*, const char*>> formulas = {
      {"F1", "=ROWS(B2#:D9)"},          {"F2", "=COLUMNS(B2#:D9)"},
      {"F3", "=ROWS(A1:B2#)"},          {"F4", "=SUM(B2#:B3)"},
      {"F5", "=ROWS(_xlfn.ANCHORARRAY(B2):D9)"}, {"F6", "=SUM(A1:_xlfn.ANCHORARRAY(B2))"},
  };
  for (const auto& [cell, text] : formulas) cells.push_back(formula_cell("S", cell, text));
  expect_shown(std::move(cells), {{"F1", "Number 8"}, {"F2", "Number 3"}, {"F3", "Number 4"},
                                  {"F4", "Number 6"}, {"F5", "Number 8"}, {"F6", "Number 6"}});
}

}  // namespace
}  // namespace calc::testing::excel_references
