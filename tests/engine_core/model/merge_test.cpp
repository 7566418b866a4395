#include "engine_core/model/merge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "source_support.h"

#include <fmt/format.h>

#include "engine_core/reference/a1.h"
#include "engine_core/text/parser.h"

namespace engine_core::merge {
namespace {

using books::SheetKey;
using entry::Entry;
using read::ReadFailure;
using read::ReadKind;
using value::Scalar;

using test_support::source;

Cell formula(std::string sheet, std::string address, std::string text, Entry entry = Entry::Plain) {
  Cell c;
  c.sheet = std::move(sheet);
  c.cell = std::move(address);
  c.formula.emplace(std::move(text));
  c.entry = entry;
  return c;
}

Cell constant(std::string sheet, std::string address, Scalar v) {
  Cell c;
  c.sheet = std::move(sheet);
  c.cell = std::move(address);
  c.cached = std::move(v);
  return c;
}

Cell member(std::string sheet, std::string address, std::shared_ptr<const formula_text::SharedFormula> master,
            std::uint32_t col, std::uint32_t row) {
  Cell c;
  c.sheet = std::move(sheet);
  c.cell = std::move(address);
  c.formula.emplace(std::move(master), col, row);
  return c;
}

const MergedCell& at(const Merged& m, std::string_view sheet, std::string_view address) {
  for (const auto& c : m.cells)
    if (c.sheet.sheet() == sheet && c.cell == address) return c;
  ADD_FAILURE() << "no merged cell " << sheet << "!" << address;
  static const MergedCell kNone;
  return kNone;
}

const Formula& formula_of(const MergedCell& c) {
  const auto* f = c.content.formula();
  EXPECT_TRUE(f) << c.cell;
  static const Formula kNone;
  return f ? *f : kNone;
}

// The formula's tree as this cell reads it: moved by its offset, as canonical text.
std::string own_text(const MergedCell& c) {
  const Formula& f = formula_of(c);
  if (!f.tree || !*f.tree) return "(no tree)";
  const auto moved = (*f.tree)->shifted(f.offset);
  return moved ? moved->formula_text() : "(off the grid)";
}

TEST(Merge, AWorkbookSuppliedTwiceBlocksTheRunAndIsMergedAnyway) {
  Source b1 = source("Book1.xlsx", {"S"});
  b1.cells = {formula("S", "A1", "=1")};
  Source b2 = source("Book2.xlsx", {"S"});
  Source again = b1;
  again.cells = {formula("S", "A2", "=2")};
  const Merged m = merge("Book1.xlsx", {b1, b2, again});
  EXPECT_EQ(m.primary, "Book1.xlsx");
  ASSERT_EQ(m.blocked.size(), 1u);
  EXPECT_EQ(m.blocked[0].title(), "Book1.xlsx was supplied twice");
  EXPECT_EQ(m.books->books.size(), 2u);
  ASSERT_EQ(m.cells.size(), 2u);
  EXPECT_EQ(m.cells[1].cell, "A2");
  EXPECT_EQ(m.cells[1].sheet, SheetKey::make("Book1.xlsx", "S"));
}

TEST(Merge, CellsOnUnlistedSheetsBlockTheRunAndAreLeftOut) {
  Source b = source("Book1.xlsx", {"Sheet1"});
  b.cells = {formula("Hidden", "A1", "=1"), constant("Hidden", "A2", Scalar::number(2)), formula("Sheet1", "A1", "=3"),
             constant("Hidden", "A3", Scalar::number(4)), constant("sheet1", "B1", Scalar::number(5))};
  Source a = source("A.xlsx", {"S"});
  a.cells = {constant("Z", "A1", Scalar::number(1))};
  const Merged m = merge("Book1.xlsx", {b, a});
  ASSERT_EQ(m.blocked.size(), 3u);
  // In order of workbook name, then sheet name, byte by byte.
  const auto* first = m.blocked[0].as<state::Blocked::UnlistedSheet>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->workbook, "A.xlsx");
  EXPECT_EQ(m.blocked[1].title(), "Book1.xlsx sent cells for a sheet it didn't list: Hidden");
  EXPECT_EQ(m.blocked[1].as<state::Blocked::UnlistedSheet>()->count, 3u);
  EXPECT_EQ(m.blocked[2].as<state::Blocked::UnlistedSheet>()->sheet, "sheet1");  // exact spelling only
  ASSERT_EQ(m.cells.size(), 1u);
  EXPECT_EQ(m.cells[0].cell, "A1");
}

TEST(Merge, FormulasOfOneShapeShareOneTree) {
  struct Case {
    const char* name;
    Cell first;
    Cell second;
    bool shared;
  };
  const Case cases[] = {
      {"same shape", formula("S", "D2", "=B2*C2"), formula("S", "D3", "=B3*C3"), true},
      {"other shape", formula("S", "D2", "=B2*C2"), formula("S", "D3", "=B2*C3"), false},
      {"other sheet", formula("S", "D2", "=B2*C2"), formula("T", "D3", "=B3*C3"), false},
      {"other entry", formula("S", "D2", "=B2*C2"), formula("S", "D3", "=B3*C3", Entry::Cse), false},
      {"spacing", formula("S", "A2", "= A1 + 1"), formula("S", "A3", "=A2+1"), false},
      {"absolute", formula("S", "D2", "=$B$2*2"), formula("S", "F9", "=$B$2*2"), true},
      {"mixed", formula("S", "D2", "=$B2*C$1"), formula("S", "E3", "=$B3*D$1"), true},
      {"whole columns", formula("S", "B5", "=SUM(A:A)"), formula("S", "C5", "=SUM(B:B)"), true},
      {"whole rows", formula("S", "B5", "=SUM(4:4)"), formula("S", "B6", "=SUM(5:5)"), true},
      {"absolute columns", formula("S", "B5", "=SUM($A:$A)"), formula("S", "C9", "=SUM($A:$A)"), true},
      {"function names stay", formula("S", "B1", "=LOG10(A1)"), formula("S", "B2", "=LOG10(A2)"), true},
      {"doubled equals", formula("S", "D1", "==B1"), formula("S", "D2", "==B2"), true},
      {"lexing fails", formula("S", "D1", "=\"open"), formula("S", "D2", "=\"open"), false},
      {"structured", formula("S", "B1", "=SUM(Table1[Amount])"), formula("S", "B2", "=SUM(Table1[Amount])"), false},
      {"external", formula("S", "A1", "=[Other.xlsx]S!B1"), formula("S", "A2", "=[Other.xlsx]S!B2"), false},
      {"quoted external", formula("S", "A1", "='[Other.xlsx]S'!B1"), formula("S", "A2", "='[Other.xlsx]S'!B2"), false},
      {"merged external", formula("S", "A1", "='[Book.xlsx]T'!B1"), formula("S", "A2", "='[Book.xlsx]T'!B2"), true},
      {"3-D span", formula("S", "A1", "=SUM(S:Nope!B1)"), formula("S", "A2", "=SUM(S:Nope!B2)"), false},
      {"intersection", formula("S", "D1", "=A1:B2 B1:C2"), formula("S", "D2", "=A2:B3 B2:C3"), false},
      {"unfolded intersection", formula("S", "D1", "=A1:B2 T!B1"), formula("S", "D2", "=A2:B3 T!B2"), false},
      {"range chain", formula("S", "D1", "=SUM((A1):$B$5)"), formula("S", "D2", "=SUM((A2):$B$5)"), false},
      {"sheet prefix", formula("S", "D1", "=T!B1*T!$C$1"), formula("S", "D2", "=T!B2*T!$C$1"), true},
      {"other prefix", formula("S", "D1", "=T!B1*2"), formula("S", "D2", "=S!B2*2"), false},
      {"plain range", formula("S", "D1", "=SUM(A1:B2)"), formula("S", "D2", "=SUM(A2:B3)"), true},
      {"plain range chain", formula("S", "D1", "=SUM(A1:B2:C3)"), formula("S", "D2", "=SUM(A2:B3:C4)"), false},
      {"comparisons", formula("S", "D1", "=IF(A1<>B1,A1>=1,FALSE)"), formula("S", "D2", "=IF(A2<>B2,A2>=1,FALSE)"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source s = source("Book.xlsx", {"S", "T"});
    s.cells = {c.first, c.second};
    const Merged m = merge("Book.xlsx", {s});
    ASSERT_EQ(m.cells.size(), 2u);
    const Formula& a = formula_of(m.cells[0]);
    const Formula& b = formula_of(m.cells[1]);
    EXPECT_EQ(a.tree == b.tree, c.shared);
    EXPECT_EQ(a.offset, (reference::Delta{0, 0}));
    // Shared or not, every cell reads as its own text.
    for (const auto& cell : m.cells) {
      const auto own = parser::parse(formula_of(cell).text);
      if (!own) {
        EXPECT_FALSE(*formula_of(cell).tree);
        continue;
      }
      EXPECT_EQ(own_text(cell), m.books->normalize(cell.sheet, *a1::parse(cell.cell), *own).formula_text())
          << cell.cell;
    }
  }
}

TEST(Merge, SharedTreesKeepEachCellsOffset) {
  Source s = source("Book.xlsx", {"S"});
  s.cells = {formula("S", "D2", "=B2*C2"), formula("S", "D3", "=B3*C3"), formula("S", "E7", "=C7*D7")};
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(formula_of(m.cells[1]).offset, (reference::Delta{0, 1}));
  EXPECT_EQ(formula_of(m.cells[2]).offset, (reference::Delta{1, 5}));
  EXPECT_EQ(formula_of(m.cells[2]).text, "C7*D7");
  EXPECT_EQ(own_text(m.cells[2]), "C7*D7");
}

TEST(Merge, NCopiesOfAPatternAreParsedOnce) {
  Source s = source("Book.xlsx", {"S"});
  for (int r = 1; r <= 1000; ++r)
    s.cells.push_back(formula("S", fmt::format("D{}", r), fmt::format("=B{0}*C{0}+1", r)));
  const std::size_t before = parse_count();
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(parse_count() - before, 1u);
  for (const auto& c : m.cells) EXPECT_EQ(formula_of(c).tree, formula_of(m.cells[0]).tree);
  EXPECT_EQ(formula_of(m.cells[999]).offset, (reference::Delta{0, 999}));

  // Patterns whose trees do not move with their cells are parsed cell by cell.
  Source x = source("Book.xlsx", {"S"});
  for (int r = 1; r <= 50; ++r)
    x.cells.push_back(formula("S", fmt::format("D{}", r), fmt::format("='[O.xlsx]S'!B{}", r)));
  const std::size_t mark = parse_count();
  const Merged each = merge("Book.xlsx", {x});
  EXPECT_EQ(parse_count() - mark, 50u);
  EXPECT_EQ(own_text(each.cells[49]), "[O.xlsx]S!B50");
}

TEST(Merge, SharedFormulaMembersReuseTheMastersTree) {
  const auto master =
      std::make_shared<const formula_text::SharedFormula>(formula_text::SharedFormula::make("=A1*2+$C$1", 1, 0));  // B1
  Source s = source("Book.xlsx", {"S"});
  for (std::uint32_t r = 0; r < 200; ++r) s.cells.push_back(member("S", fmt::format("B{}", r + 1), master, 1, r));
  const std::size_t before = parse_count();
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(parse_count() - before, 1u);
  const Formula& last = formula_of(m.cells[199]);
  EXPECT_EQ(last.tree, formula_of(m.cells[0]).tree);
  EXPECT_EQ(last.offset, (reference::Delta{0, 199}));
  EXPECT_EQ(last.text, "A200*2+$C$1");
  EXPECT_EQ(own_text(m.cells[199]), "A200*2+$C$1");
}

TEST(Merge, SharedFormulaMembersThatCannotReuseTheTreeAreReadFromTheirText) {
  const auto master = std::make_shared<const formula_text::SharedFormula>(
      formula_text::SharedFormula::make("=A1+1", 1, 1));  // B2 reads A1
  Source s = source("Book.xlsx", {"S"});
  s.cells = {member("S", "B2", master, 1, 1), member("S", "B3", master, 1, 2),
             member("S", "B1", master, 1, 0),   // A0 would leave the grid
             member("S", "C9", master, 1, 3)};  // recorded at B4, found at C9
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(formula_of(m.cells[1]).tree, formula_of(m.cells[0]).tree);
  EXPECT_EQ(formula_of(m.cells[2]).text, "#REF!+1");
  EXPECT_EQ(own_text(m.cells[2]), "#REF!+1");
  // Read from its translated text (A3+1) at its own cell C9, through the shape cache.
  EXPECT_EQ(formula_of(m.cells[3]).text, "A3+1");
  EXPECT_EQ(own_text(m.cells[3]), "A3+1");

  // A master that is not shareable (a structured reference) is read member by member.
  Source t = source("Book.xlsx", {"Data"});
  t.tables = {{"Sales", "Data", "A1:C4", {"Region", "Amount", "Cost"}, true, false}};
  const auto calc =
      std::make_shared<const formula_text::SharedFormula>(formula_text::SharedFormula::make("=[@Amount]*2", 2, 1));
  t.cells = {member("Data", "C2", calc, 2, 1), member("Data", "C3", calc, 2, 2), member("Data", "C4", calc, 2, 3)};
  const Merged rows = merge("Book.xlsx", {t});
  EXPECT_EQ(own_text(rows.cells[0]), "Data!$B$2*2");
  EXPECT_EQ(own_text(rows.cells[2]), "Data!$B$4*2");
}

TEST(Merge, ThisRowReferencesOutsideTheDataRowsAreValueErrors) {
  Source s = source("Book.xlsx", {"Data"});
  s.tables = {{"Sales", "Data", "B2:D6", {"Region", "Amount", "Cost"}, true, true}};
  s.defined_names = {{"Amt", "=Sales[@Amount]"}};
  s.cells = {formula("Data", "D4", "=[@Amount]*2"),    formula("Data", "D2", "=[@Amount]*2"),
             formula("Data", "H9", "=Sales[@Amount]"), formula("Data", "F3", "=Sales[@Amount]"),
             formula("Data", "G3", "=Amt+1"),          formula("Data", "G4", "=Amt+1")};
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(own_text(m.cells[0]), "Data!$C$4*2");
  EXPECT_EQ(own_text(m.cells[1]), "#VALUE!*2");  // the header row
  EXPECT_EQ(own_text(m.cells[2]), "#VALUE!");    // below the table
  EXPECT_EQ(own_text(m.cells[3]), "Data!$C$3");  // beside the table, on one of its rows
  // A name holding a this-row reference is resolved at each cell that uses it, so those
  // cells do not share a tree.
  const Formula& g3 = formula_of(m.cells[4]);
  const Formula& g4 = formula_of(m.cells[5]);
  EXPECT_NE(g3.tree, g4.tree);
  for (const auto* cell : {&m.cells[4], &m.cells[5]}) {
    const auto id = cell->id();
    const Formula& f = formula_of(*cell);
    const books::At place{*m.books, cell->sheet, id->col - static_cast<std::uint32_t>(f.offset.cols),
                          id->row - static_cast<std::uint32_t>(f.offset.rows), f.offset};
    EXPECT_EQ(place.name(ast::NameRef::from("Amt"))->formula_text(), fmt::format("Data!$C${}", id->row + 1));
  }
}

TEST(Merge, SeveralWorkbooksResolveEachOthersReferences) {
  Source b1 = source("Book1.xlsx", {"Sheet1"});
  b1.links = {"Book2.xlsx"};
  b1.cells = {formula("Sheet1", "A1", "=[Book2.xlsx]Data!B2*2"), formula("Sheet1", "A2", "=[1]Data!B3*2"),
              formula("Sheet1", "A3", "=[Gone.xlsx]S!A1+[Book2.xlsx]Nope!A1")};
  Source b2 = source("/models/Book2.xlsx", {"Data"});
  b2.defined_names = {{"Growth", "=Data!$C$1"}};
  b2.cells = {constant("Data", "B2", Scalar::number(4)), formula("Data", "C2", "=Book1.xlsx!Missing")};
  const Merged m = merge("Book1.xlsx", {b1, b2});
  EXPECT_EQ(own_text(m.cells[0]), "'[/models/Book2.xlsx]Data'!B2*2");
  EXPECT_EQ(own_text(m.cells[1]), "'[/models/Book2.xlsx]Data'!B3*2");
  ASSERT_EQ(m.unresolved.size(), 3u);
  EXPECT_EQ(m.unresolved[0],
            (Unresolved{"Book1.xlsx", "Sheet1", "A3", "[Gone.xlsx]S!A1", "target workbook is not in the merge"}));
  EXPECT_EQ(m.unresolved[1].reason, "names a sheet that workbook does not have");
  EXPECT_EQ(m.unresolved[2], (Unresolved{"/models/Book2.xlsx", "Data", "C2", "Book1.xlsx!Missing",
                                         "names a defined name that workbook does not have"}));
  EXPECT_EQ(at(m, "Sheet1", "A3").absent(*m.books), (std::vector<std::string>{"Gone.xlsx"}));
  EXPECT_TRUE(at(m, "Sheet1", "A1").absent(*m.books).empty());
  EXPECT_EQ(m.key("book2.xlsx", "DATA"), SheetKey::make("/models/Book2.xlsx", "Data"));
  EXPECT_FALSE(m.key("Book3.xlsx", "Data"));
}

// Cells a reader keeps until the merge reads them, from a list; counts how often they are read.
class Kept final : public LaterCells {
 public:
  explicit Kept(std::vector<Cell> cells) : cells_(std::move(cells)) {}
  std::size_t size_hint() const override { return cells_.size(); }
  void each(const std::function<void(const Cell&)>& give) const override {
    ++reads;
    Cell reused;  // as a reader hands its cells: one object, overwritten from cell to cell
    for (const auto& c : cells_) {
      reused = c;
      give(reused);
    }
  }
  mutable int reads = 0;

 private:
  std::vector<Cell> cells_;
};

// The merged model as text: every cell's fields, its formula as the cell reads it, whether it
// shares the tree of the cell before, and the records beside the cells.
std::vector<std::string> shown(const Merged& m) {
  std::vector<std::string> out;
  const Parsed* before = nullptr;
  for (const auto& c : m.cells) {
    const auto* f = c.content.formula();
    out.push_back(fmt::format("{}!{} {} cached {} entry {} spill {} error {}{}", c.sheet.display(), c.cell,
                              f ? "=" + f->text + " reads " + own_text(c) : c.content.held()->scalar.text(),
                              c.cached ? c.cached->text() : "-", entry::name(c.entry), c.spill.extent() ? "extent" : "-",
                              c.read_error.value_or("-"), f && f->tree.get() == before ? " (shared)" : ""));
    before = f ? f->tree.get() : nullptr;
  }
  for (const auto& b : m.blocked) out.push_back("blocked: " + b.title());
  for (const auto& u : m.unresolved)
    out.push_back(fmt::format("unresolved: {} {} {} {} {}", u.workbook, u.sheet, u.cell, u.reference, u.reason));
  return out;
}

// A reader may keep its cells until the merge reads them, once: the model is the one its cells
// listed at once give, trees shared across the two parts, cells of unlisted sheets counted over
// both, and every cell of a shape whose tree names a missing workbook recorded.
TEST(Merge, CellsKeptUntilTheMergeMergeAsListedOnes) {
  const std::vector<Cell> cells = {formula("Sheet1", "B1", "=A1*2"),
                                   constant("Hidden", "A1", Scalar::number(1)),
                                   formula("Sheet1", "C1", "=[Gone.xlsx]S!A1+A1"),
                                   formula("Sheet1", "B2", "=A2*2"),
                                   formula("Sheet1", "C2", "=[Gone.xlsx]S!A2+A2"),
                                   constant("Hidden", "A2", Scalar::text("x")),
                                   formula("Sheet1", "B3", "=A3*2"),
                                   constant("Sheet1", "A1", Scalar::number(5))};
  Source listed = source("Book1.xlsx", {"Sheet1"});
  listed.cells = cells;
  const Merged expected = merge("Book1.xlsx", {listed});
  ASSERT_EQ(expected.unresolved.size(), 2u);
  ASSERT_EQ(expected.blocked.size(), 1u);
  for (const std::size_t split : {std::size_t{0}, std::size_t{3}, cells.size()}) {
    SCOPED_TRACE(split);
    Source kept = source("Book1.xlsx", {"Sheet1"});
    kept.cells.assign(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(split));
    const auto later =
        std::make_shared<const Kept>(std::vector<Cell>(cells.begin() + static_cast<std::ptrdiff_t>(split), cells.end()));
    kept.later = later;
    EXPECT_EQ(kept.debug(), listed.debug());
    const int reads = later->reads;
    const Merged m = merge("Book1.xlsx", {kept});
    EXPECT_EQ(shown(m), shown(expected));
    EXPECT_EQ(later->reads, reads + 1);
  }
}

// Many cells made as they are read, row after row of sheet "S" (and of "Unlisted" first, when
// asked), with a size hint that may say more or fewer than there are.
class Rows final : public LaterCells {
 public:
  Rows(std::size_t rows, std::size_t unlisted, std::size_t hint) : rows_(rows), unlisted_(unlisted), hint_(hint) {}
  std::size_t size_hint() const override { return hint_; }
  void each(const std::function<void(const Cell&)>& give) const override {
    Cell reused;
    for (std::size_t i = 0; i < unlisted_ + rows_; ++i) {
      const std::size_t row = i - std::min(i, unlisted_);
      if (i < unlisted_) {
        reused = constant("Unlisted", "A1", Scalar::number(0));
      } else if (row % 7 == 0) {
        reused = formula("S", fmt::format("B{}", row + 1), fmt::format("=B{}*2", row + 2));
      } else {
        reused = constant("S", fmt::format("A{}", row + 1), Scalar::number(static_cast<double>(row)));
      }
      give(reused);
    }
  }

 private:
  std::size_t rows_, unlisted_, hint_;
};

// The merged cells of a big workbook fill a block of tens of megabytes that other threads fault
// in meanwhile: every cell comes out whole and in order, whether the reader's hint reserves more
// room than the cells take (an unlisted sheet's cells counted in it) or, against its promise,
// less (the block is then moved while those threads may still be at it).
TEST(Merge, ManyCellsComeOutWholeWhateverRoomTheHintReserves) {
  struct Case {
    std::size_t rows, unlisted, hint;  // room for 190000 merged cells takes more than 32 MB
  };
  for (const auto& [rows, unlisted, hint] : {Case{20000, 180000, 200000}, Case{200000, 0, 190000}}) {
    SCOPED_TRACE(hint);
    Source s = source("Book1.xlsx", {"S"});
    s.later = std::make_shared<const Rows>(rows, unlisted, hint);
    const Merged m = merge("Book1.xlsx", {s});
    ASSERT_EQ(m.cells.size(), rows);
    ASSERT_EQ(m.blocked.size(), unlisted > 0 ? 1u : 0u);
    const Parsed* shared = nullptr;
    for (std::size_t row = 0; row < rows; ++row) {
      const MergedCell& c = m.cells[row];
      ASSERT_EQ(c.sheet.sheet(), "S") << row;
      if (row % 7 == 0) {
        ASSERT_EQ(c.cell, fmt::format("B{}", row + 1));
        const Formula& f = formula_of(c);
        ASSERT_EQ(f.text, fmt::format("B{}*2", row + 2));
        ASSERT_EQ(f.offset, (reference::Delta{0, static_cast<std::int32_t>(row)})) << row;
        ASSERT_EQ(f.tree.get(), row == 0 ? f.tree.get() : shared) << row;
        shared = f.tree.get();
      } else {
        ASSERT_EQ(c.cell, fmt::format("A{}", row + 1));
        ASSERT_TRUE(c.content.held()) << row;
        ASSERT_EQ(c.content.held()->scalar, Scalar::number(static_cast<double>(row)));
        ASSERT_EQ(c.cached, Scalar::number(static_cast<double>(row)));
      }
    }
  }
}

TEST(Merge, ReadGapsAreHeldInTheSetAndMetByTheFormulasThatReadThem) {
  Source s = source("Book.xlsx", {"S", "T"});
  s.read_failures = {{ReadKind::Cells, "T", "A1:A10", std::nullopt, "the sheet part is damaged"},
                     {ReadKind::Correlations, std::nullopt, std::nullopt, std::nullopt, "no matrix"}};
  s.cells = {formula("S", "B1", "=SUM(T!A5:A20)"), formula("S", "B2", "=T!B1")};
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(m.books->gap_count, 1u);
  const auto& gap = m.books->book("Book.xlsx")->gaps.at(0);
  EXPECT_EQ(gap.location(), " (T!A1:A10)");
  graph::Refs sum;
  sum.area(SheetKey::make("Book.xlsx", "T"), 0, 4, 0, 19);
  EXPECT_EQ(m.books->gaps_met(*m.cells[0].id(), sum), (std::vector<std::size_t>{0}));
  graph::Refs other;
  other.cell(graph::CellId{SheetKey::make("Book.xlsx", "T"), 1, 0});
  EXPECT_TRUE(m.books->gaps_met(*m.cells[1].id(), other).empty());
}

TEST(Merge, ValuesReadErrorsAndFailures) {
  Source s = source("Book.xlsx", {"S"});
  Cell unread = constant("S", "A1", Scalar::number(3));
  unread.read_error = "the value is garbled";
  Cell unread_formula = formula("S", "A2", "=A1");
  unread_formula.read_error = "the formula is cut short";
  Cell blank = formula("S", "A4", "  ");
  blank.cached = Scalar::text("kept");
  s.cells = {unread,
             unread_formula,
             formula("S", "A3", "=SUM("),
             blank,
             constant("S", "A5", Scalar::boolean(true)),
             Cell{"S", "A6", std::nullopt, std::nullopt, std::nullopt, Entry::Plain, std::nullopt}};
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(m.cells[0].content.held()->scalar, Scalar::error("#N/A"));
  EXPECT_EQ(m.cells[0].read_error, "the value is garbled");
  EXPECT_EQ(m.cells[0].cached, Scalar::number(3));
  const Formula& f = formula_of(m.cells[1]);
  EXPECT_EQ(f.text, "=A1");
  ASSERT_FALSE(*f.tree);
  EXPECT_EQ(f.tree->error(), (Unparsed{"=A1", "the formula is cut short"}));
  const Formula& bad = formula_of(m.cells[2]);
  ASSERT_FALSE(*bad.tree);
  EXPECT_EQ(bad.tree->error().text, "SUM(");
  EXPECT_TRUE(bad.tree->error().message.ends_with(" (token 2)")) << bad.tree->error().message;
  EXPECT_EQ(m.cells[3].content.held()->scalar, Scalar::text("kept"));
  EXPECT_EQ(m.cells[4].content.held()->scalar, Scalar::boolean(true));
  EXPECT_EQ(m.cells[5].content.held()->scalar, Scalar::empty());
}

TEST(Merge, FormulaCellsWhoseAddressDoesNotRead) {
  Source s = source("Book.xlsx", {"S"});
  s.cells = {formula("S", "A0", "=B1+1"), formula("S", "XFE1", "=B1+1"), formula("S", "B1", "=B1+1")};
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_FALSE(m.cells[0].id());
  EXPECT_FALSE(m.cells[1].id());
  EXPECT_EQ(m.cells[2].id(), (graph::CellId{SheetKey::make("Book.xlsx", "S"), 1, 0}));
  EXPECT_NE(formula_of(m.cells[0]).tree, formula_of(m.cells[1]).tree);
  EXPECT_EQ(own_text(m.cells[0]), "B1+1");
}

TEST(Merge, Spills) {
  struct Case {
    const char* address;
    const char* text;
    Spill spill;
  };
  const Case cases[] = {
      {"A1", "A1:B3", Spill{Spill::Extent{3, 2}}},   {"A1", "$A$1:$B$3", Spill{Spill::Extent{3, 2}}},
      {"$C$2", "C2:C2", Spill{Spill::Extent{1, 1}}}, {"C2", "C2", Spill{Spill::Extent{1, 1}}},
      {"A1", "B1:C2", Spill{Spill::Absent{}}},       {"B2", "B2:A1", Spill{Spill::Absent{}}},
      {"A1", "A1:", Spill{Spill::Absent{}}},         {"A1", "Blocked", Spill{Spill::Absent{}}},
      {"A1", "blocked", Spill{Spill::Blocked{}}},    {"nowhere", "A1:B2", Spill{Spill::Absent{}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Spill::read(c.address, c.text), c.spill) << c.address << " " << c.text;

  Source s = source("Book.xlsx", {"S"});
  Cell anchor = formula("S", "A1", "=SEQUENCE(3,2)", Entry::Dynamic);
  anchor.spill = "A1:B3";
  s.cells = {anchor, formula("S", "D1", "=1")};
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(m.cells[0].spill, (Spill{Spill::Extent{3, 2}}));
  EXPECT_EQ(m.cells[0].entry, Entry::Dynamic);
  EXPECT_EQ(m.cells[1].spill, (Spill{Spill::Absent{}}));
}

TEST(Merge, HiddenRowsAndLotusSheetsOfListedSheets) {
  Source s = source("Book.xlsx", {"S", "Old"});
  s.hidden_rows = {{"S", 4, true}, {"Gone", 1, false}, {"Old", 2, false}};
  s.lotus_sheets = {"Old", "old", "Gone"};
  const Merged m = merge("Book.xlsx", {s});
  EXPECT_EQ(m.hidden_rows, (std::vector<HiddenRowAt>{{SheetKey::make("Book.xlsx", "S"), 4, true},
                                                     {SheetKey::make("Book.xlsx", "Old"), 2, false}}));
  EXPECT_EQ(m.lotus_sheets, (std::vector<SheetKey>{SheetKey::make("Book.xlsx", "Old")}));
  EXPECT_TRUE(m.held.empty());
}

TEST(Merge, HoldTakeAndReadThrough) {
  Source s = source("Book.xlsx", {"S"});
  Cell unread = formula("S", "A1", "=B1*2");
  s.cells = {formula("S", "A1", "=B1*2"), formula("S", "A2", "=B2*2"), constant("S", "A3", Scalar::number(1))};
  Merged m = merge("Book.xlsx", {s});
  const Tree shared = formula_of(m.cells[0]).tree;

  // A cell given a tree of its own keeps its text; the cells that shared the old tree keep it.
  m.cells[1].read_through(Parsed(ast::Expr::number(7)));
  EXPECT_EQ(formula_of(m.cells[1]).offset, (reference::Delta{0, 0}));
  EXPECT_EQ(**formula_of(m.cells[1]).tree, ast::Expr::number(7));
  EXPECT_EQ(formula_of(m.cells[0]).tree, shared);
  m.cells[2].read_through(Parsed(ast::Expr::number(7)));
  EXPECT_TRUE(m.cells[2].content.held());

  const auto taken = m.cells[0].take_tree();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first, shared);
  EXPECT_FALSE(m.cells[0].take_tree());
  EXPECT_EQ(std::get<Content::Taken>(m.cells[0].content.v).text, "B1*2");

  m.cells[0].read_error = "late";
  EXPECT_EQ(m.cells[0].hold(Scalar::number(5)), "B1*2");
  EXPECT_FALSE(m.cells[0].read_error);
  EXPECT_EQ(m.cells[0].content.held()->scalar, Scalar::number(5));
  EXPECT_FALSE(m.cells[0].hold(Scalar::number(6)));
  EXPECT_EQ(m.cells[1].hold(Scalar::empty()), "B2*2");
  EXPECT_FALSE(m.cells[2].take_tree());
}

TEST(Merge, RecordsPrintEveryField) {
  Source s = source("B.xlsx", {"S"});
  s.defined_names = {{"Rate", "=1"}};
  s.tables = {{"T", "S", "A1:B2", {"x"}, true, false}};
  Cell c = formula("S", "A1", "=1", Entry::Cse);
  c.spill = "blocked";
  s.cells = {c};
  s.settings.text_counting = TextCounting::Characters;
  EXPECT_EQ(s.debug(),
            "Source { file: \"B.xlsx\", sheets: [\"S\"], links: [], defined_names: {\"Rate\": \"=1\"}, scoped_names: "
            "[], tables: [Table { name: \"T\", sheet: \"S\", range: \"A1:B2\", columns: [\"x\"], has_headers: true, "
            "has_totals: false }], cells: [Cell { sheet: \"S\", cell: \"A1\", formula: Some(Plain(\"=1\")), "
            "read_error: None, cached: None, entry: Cse, spill: Some(\"blocked\") }], settings: WorkbookSettings { "
            "date1904: false, text_counting: Characters }, hidden_rows: [], lotus_sheets: [], active_sheet: None, "
            "read_failures: [] }");
}

}  // namespace
}  // namespace engine_core::merge

namespace engine_core::merge {
namespace {

// A merged cell is stored once per cell read: its seldom-used read error lives behind a pointer,
// and the cell keeps to 184 bytes on this platform.
TEST(MergedCellStorage, ReadErrorIsKeptApartAndCopiedWhole) {
  EXPECT_LE(sizeof(MergedCell), 184u);
  MergedCell a;
  EXPECT_FALSE(a.read_error);
  EXPECT_EQ(a.read_error, std::nullopt);
  a.read_error = std::optional<std::string>("garbled");
  MergedCell b = a;
  ASSERT_TRUE(b.read_error);
  EXPECT_EQ(*b.read_error, "garbled");
  EXPECT_EQ(b.read_error, a.read_error);
  b.read_error->append(" twice");  // a deep copy: the original keeps its text
  EXPECT_EQ(a.read_error, "garbled");
  EXPECT_EQ(b.read_error.value_or(""), "garbled twice");
  MergedCell c = std::move(b);
  EXPECT_EQ(c.read_error, "garbled twice");
  c.read_error = std::optional<std::string>();
  EXPECT_FALSE(c.read_error);
  EXPECT_EQ(c.read_error.value_or("none"), "none");
  c.read_error.emplace("again");
  EXPECT_EQ(c.read_error.optional(), std::optional<std::string>("again"));
  EXPECT_NE(c.read_error, a.read_error);
  c.read_error.reset();
  EXPECT_THROW((void)c.read_error.value(), std::bad_optional_access);
}

}  // namespace
}  // namespace engine_core::merge
