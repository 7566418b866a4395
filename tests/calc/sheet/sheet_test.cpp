#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "calc/sheet/sheet.h"
#include "support.h"

namespace calc::sheet {
namespace {

namespace ast = engine_core::ast;
using engine_core::books::Book;
using engine_core::books::Books;
using engine_core::reference::CellRef;
using engine_core::reference::RangeRef;
using engine_core::reference::SheetRef;
using value::Area;
using value::CellId;
using value::Flow;
using value::Value;

TEST(Sheet, CellsAndExtent) {
  Sheet s;
  EXPECT_EQ(s.get(0, 3, 3), Value::empty());
  EXPECT_FALSE(s.extent(0));
  s.set(0, 5, 10, Value::number(1));
  s.set(0, 2, 40, Value::text("x"));
  EXPECT_EQ(s.extent(0), (std::pair<std::uint32_t, std::uint32_t>{5, 40}));
  s.set(0, 5, 10, Value::number(2));  // overwriting keeps the extent
  EXPECT_EQ(s.extent(0), (std::pair<std::uint32_t, std::uint32_t>{5, 40}));
  EXPECT_EQ(s.get(0, 5, 10), Value::number(2));
  EXPECT_FALSE(s.extent(1));
  s.set(1, 7, 0, Value::logical(true));
  EXPECT_EQ(s.extent(1), (std::pair<std::uint32_t, std::uint32_t>{7, 0}));
  EXPECT_EQ(s.read_one({5, 10, 9, 19, 0}), Value::number(2));
  // Sheets are kept by id: the highest id has its own extent, its neighbours none.
  s.set(0xFFFE, 3, 9, Value::number(4));
  EXPECT_EQ(s.extent(0xFFFE), (std::pair<std::uint32_t, std::uint32_t>{3, 9}));
  EXPECT_FALSE(s.extent(0xFFFD));
  EXPECT_FALSE(s.extent(0xFFFF));
  EXPECT_EQ(s.extent(1), (std::pair<std::uint32_t, std::uint32_t>{7, 0}));
  EXPECT_EQ(s.readable({0, 0, 0, engine_core::reference::kLastRow, 0xFFFE}).last_row, 9u);
}

// Reading stops at the extent for every range that runs to the grid's last row or column,
// wherever it starts (A2:A1048576 over a few cells once read a million of them); at least its
// first row or column is read, and a range that stops short of the grid's end is read whole.
TEST(Sheet, ReadableStopsAtTheExtent) {
  constexpr std::uint32_t kRow = engine_core::reference::kLastRow;
  constexpr std::uint32_t kCol = engine_core::reference::kLastCol;
  Sheet s;
  s.set(0, 3, 9, Value::number(1));  // D10
  struct Case {
    Area area, readable;
  };
  const Case cases[] = {
      {{0, 0, 0, kRow, 0}, {0, 0, 0, 9, 0}},         // A:A
      {{0, 1, 0, kRow, 0}, {0, 1, 0, 9, 0}},         // A2:A1048576
      {{2, 5, 4, kRow, 0}, {2, 5, 4, 9, 0}},         // C6:E1048576
      {{0, 20, 0, kRow, 0}, {0, 20, 0, 20, 0}},      // A21:A1048576, below everything written
      {{1, 0, kCol, 0, 0}, {1, 0, 3, 0, 0}},         // B1:XFD1
      {{7, 2, kCol, 2, 0}, {7, 2, 7, 2, 0}},         // H3:XFD3, right of everything written
      {{1, 1, kCol, kRow, 0}, {1, 1, 3, 9, 0}},      // B2:XFD1048576
      {{0, 1, 0, 999999, 0}, {0, 1, 0, 999999, 0}},  // A2:A1000000 stops short of the end
      {{0, 1, 0, kRow, 5}, {0, 1, 0, 1, 5}},         // a sheet with nothing written
  };
  for (const Case& c : cases) EXPECT_EQ(s.readable(c.area), c.readable) << c.area.first_col << "," << c.area.first_row;
}

TEST(Sheet, VisitOrderAndStop) {
  Sheet s;
  s.set(2, 11, 21, Value::number(7));
  std::vector<CellId> seen;
  std::vector<Value> values;
  EXPECT_TRUE(s.visit_cells({10, 20, 12, 21, 2}, [&](const CellId& c, const Value& v) {
    seen.push_back(c);
    values.push_back(v);
    return Flow::Continue;
  }));
  const std::vector<CellId> expected{{10, 20, 2}, {11, 20, 2}, {12, 20, 2}, {10, 21, 2}, {11, 21, 2}, {12, 21, 2}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(values[4], Value::number(7));
  EXPECT_EQ(values[0], Value::empty());
  int count = 0;
  EXPECT_FALSE(s.visit({0, 0, 9, 9, 2}, [&](const Value&) { return ++count == 3 ? Flow::Stop : Flow::Continue; }));
  EXPECT_EQ(count, 3);
  // Inclusive bounds at the largest row and column end the loop there.
  count = 0;
  EXPECT_TRUE(s.visit({4294967294u, 4294967294u, 4294967295u, 4294967295u, 2}, [&](const Value&) {
    ++count;
    return Flow::Continue;
  }));
  EXPECT_EQ(count, 4);
}

TEST(Sheet, ReadWholeAreas) {
  Sheet s;
  s.set(0, 0, 0, Value::number(1));
  s.set(0, 1, 1, Value::text("b"));
  const auto a = s.read({0, 0, 1, 1, 0});
  EXPECT_EQ(a.rows, 2u);
  EXPECT_EQ(a.columns, 2u);
  EXPECT_FALSE(a.single_value);
  EXPECT_EQ(std::vector<Value>(a.cells().begin(), a.cells().end()),
            (std::vector<Value>{Value::number(1), Value::empty(), Value::empty(), Value::text("b")}));
}

TEST(Sheet, HiddenRowsMarksAndCopies) {
  Sheet s;
  EXPECT_FALSE(s.row_hidden(0, 3));
  s.hide_row(0, 3, value::RowHidden::Other);
  s.hide_row(0, 3, value::RowHidden::Filter);
  EXPECT_EQ(s.row_hidden(0, 3), value::RowHidden::Filter);
  EXPECT_FALSE(s.row_hidden(1, 3));
  s.mark_aggregate_formula({1, 2, 0});
  s.mark_aggregate_formula({1, 2, 0});
  EXPECT_TRUE(s.is_aggregate_formula({1, 2, 0}));
  EXPECT_FALSE(s.is_aggregate_formula({1, 2, 1}));
  s.set(0, 0, 0, Value::number(1));
  Sheet copy = s;
  copy.set(0, 0, 0, Value::number(2));
  copy.set(0, 9, 9, Value::number(3));
  EXPECT_EQ(s.get(0, 0, 0), Value::number(1));
  EXPECT_EQ(s.extent(0), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

TEST(Sheet, HeldBoundsNotesTheRefusalAWalkRowByRowMeetsFirst) {
  // Two refused cells, F3 and I5, written in either order or written again, as a store that
  // ran trials before holds them: the refusal noted is always F3's, whether the bounds are
  // found by walking the area or, for an area larger than the store, from the store's cells.
  using value::ErrorValue;
  using value::ExcelError;
  const auto refused = [](std::uint32_t col, std::uint32_t row) {
    return Value::error(ExcelError::of(ErrorValue::Other, value::kNeedsInput).at(col, row, 0));
  };
  const CellId f3{5, 2, 0};
  const CellId i5{8, 4, 0};
  const std::vector<std::vector<CellId>> orders{{f3, i5}, {i5, f3}, {f3, i5, f3}, {i5, f3, i5}};
  for (const std::uint32_t filler : {0u, 100u}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(::testing::Message() << "filler " << filler << ", " << order.size() << " writes, first "
                                      << order.front().row);
      Sheet s;
      for (std::uint32_t k = 0; k < filler; ++k) s.set(1, k, 0, Value::number(k));
      for (const CellId& c : order) {
        s.forget(c.sheet, c.col, c.row);
        s.set(c.sheet, c.col, c.row, refused(c.col, c.row));
      }
      (void)s.take_refused_read();
      const auto box = s.held_bounds({3, 0, 9, 6, 0});
      ASSERT_TRUE(box);
      EXPECT_EQ(*box, (Area{5, 2, 8, 4, 0}));
      const auto met = s.take_refused_read();
      ASSERT_TRUE(met);
      EXPECT_EQ(met->origin_col, 5u);
      EXPECT_EQ(met->origin_row, 2u);
    }
  }
}

ast::Expr range(std::uint32_t c1, std::uint32_t r1, std::uint32_t c2, std::uint32_t r2) {
  return ast::Range{RangeRef{CellRef{std::nullopt, c1, r1, true, true}, CellRef{std::nullopt, c2, r2, true, true}}};
}
ast::Expr name(std::string n) { return ast::Name{ast::NameRef::from(n)}; }

std::shared_ptr<const Books> model_books() {
  auto books = std::make_shared<Books>();
  Book a;
  a.name = "/data/Model.xlsx";
  a.sheets = {"Sheet1", "Data"};
  a.settings.date1904 = true;
  a.settings.text_counting = engine_core::merge::TextCounting::Characters;
  a.names["AREA"] = range(0, 0, 1, 1);
  a.names["ALIAS"] = name("Area");
  a.names["GROUPED"] = ast::Expr::group(name("area"));
  a.names["CONST"] = ast::Expr::number(3);
  a.scoped[{"DATA", "RATE"}] = range(2, 2, 2, 2);
  a.names["RATE"] = range(4, 4, 4, 4);
  a.names["REMOTE"] =
      ast::External{engine_core::xref::XSource{engine_core::xref::XSource::Workbook{std::nullopt, "other.xlsx"}},
                    std::nullopt, name("Table")};
  // N1 -> N2 -> ... -> N9 -> A1:B2
  for (int i = 1; i <= 9; ++i)
    a.names["N" + std::to_string(i)] = i == 9 ? range(0, 0, 1, 1) : name("N" + std::to_string(i + 1));
  Book b;
  b.name = "Other.xlsx";
  b.sheets = {"Main"};
  b.names["TABLE"] =
      ast::Range{RangeRef{CellRef{SheetRef::named("Main"), 0, 0, true, true}, CellRef{std::nullopt, 3, 3, true, true}}};
  books->books = {a, b};
  return books;
}

// Cells laid out as models lay them: `cols` columns of `rows` rows on one sheet, a label
// column, then a few cells of a second sheet.
std::vector<CellId> laid_out(SheetId sheet, std::uint32_t cols, std::uint32_t rows) {
  std::vector<CellId> out;
  for (std::uint32_t c = 0; c < cols; ++c)
    for (std::uint32_t r = 0; r < rows; ++r) out.push_back({c, r, sheet});
  return out;
}

bool cell_less(const CellId& a, const CellId& b) {
  if (a.sheet != b.sheet) return a.sheet < b.sheet;
  return a.col != b.col ? a.col < b.col : a.row < b.row;
}

TEST(CellIndex, FindsEveryCellOfEveryLayout) {
  // How the numbers go with the cells: their positions, the step indices of a model computed
  // row by row (five columns: a column's rows five apart), a descending count, a shuffle.
  enum class Numbers { Positions, RowByRow, Descending, Shuffled };
  struct Case {
    const char* name;
    std::vector<CellId> cells;
    Numbers numbers;
    std::size_t runs;    // runs kept as runs
    std::size_t hashed;  // cells in the table
  };
  std::vector<CellId> mixed = laid_out(1, 10, 3000);
  for (std::uint32_t r = 0; r < 7; ++r) mixed.push_back({12, r * 2, 1});    // every other row: no run
  for (std::uint32_t r = 0; r < 7; ++r) mixed.push_back({13, 100 + r, 1});  // one row short of a run
  for (std::uint32_t r = 0; r < 8; ++r) mixed.push_back({13, 200 + r, 1});  // just a run
  mixed.push_back({0, 0, 0});
  mixed.push_back({16383, 1048575, 2});
  std::sort(mixed.begin(), mixed.end(), cell_less);
  std::vector<CellId> scattered;
  for (std::uint32_t i = 0; i < 5000; ++i)
    scattered.push_back({(i * 37) % 60, (i * 7919) % 20011 + 60 * (i % 3), static_cast<SheetId>(i % 4)});
  std::sort(scattered.begin(), scattered.end(), cell_less);
  scattered.erase(std::unique(scattered.begin(), scattered.end()), scattered.end());
  const std::vector<Case> cases = {
      {"empty", {}, Numbers::Positions, 0, 0},
      {"one cell", {{3, 4, 0}}, Numbers::Positions, 0, 1},
      {"columns of a big model", laid_out(0, 10, 4000), Numbers::Positions, 10, 0},
      {"columns computed row by row", laid_out(0, 5, 4000), Numbers::RowByRow, 5, 0},
      {"columns counted down", laid_out(0, 5, 2000), Numbers::Descending, 5, 0},
      {"columns of shuffled numbers", laid_out(0, 5, 2000), Numbers::Shuffled, 5, 0},
      {"columns beside short, gapped and lone cells", mixed, Numbers::Positions, 11, 16},
      {"scattered cells", scattered, Numbers::Shuffled, 0, scattered.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::uint32_t>(c.cells.size());
    std::vector<std::uint32_t> numbers(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      switch (c.numbers) {
        case Numbers::Positions: numbers[i] = i; break;
        case Numbers::RowByRow: numbers[i] = c.cells[i].row * 5 + c.cells[i].col; break;
        case Numbers::Descending: numbers[i] = n - 1 - i; break;
        case Numbers::Shuffled: numbers[i] = static_cast<std::uint32_t>((std::uint64_t{i} * 2654435761u) % 1000003u); break;
      }
    }
    const auto index = c.numbers == Numbers::Positions ? CellIndex::of_sorted(c.cells) : CellIndex::of_sorted(c.cells, numbers);
    EXPECT_EQ(index.size(), n);
    EXPECT_EQ(index.runs(), c.runs);
    EXPECT_EQ(index.hashed(), c.hashed);
    std::size_t probes = 0, worst = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(index.find(c.cells[i]), numbers[i]) << "row " << c.cells[i].row << " column " << c.cells[i].col;
      const std::size_t p = index.probes(c.cells[i]);
      probes += p;
      worst = std::max(worst, p);
    }
    // A reader walking down a column from any cell: a stretch gives the numbers find gives, and
    // outside runs it names the next run's first row, before which no run lies. find gave each
    // held cell its number above, so a stretch's k-th row is compared with the number of the
    // held cell k rows down (the cells are sorted by sheet, column and row): the same check
    // without a look-up for each of the quadratically many (start, row) pairs.
    for (std::uint32_t i = 0; i < n; ++i) {
      const CellId& x = c.cells[i];
      const auto at = index.stretch(x);
      if (at.rows == 0) {
        ASSERT_GT(at.next, x.row);
        if (at.next != 0xFFFFFFFF) {
          ASSERT_GT(index.stretch({x.col, at.next, x.sheet}).rows, 0u);
        }
        for (std::uint32_t r = x.row + 1; r < at.next && r < x.row + 64; ++r)
          ASSERT_EQ(index.stretch({x.col, r, x.sheet}).rows, 0u) << "row " << r << " column " << x.col;
        continue;
      }
      for (std::uint32_t k = 0; k < at.rows; ++k) {
        const std::uint32_t got = at.listed ? at.listed[k] : at.first + k * at.step;
        const CellId below{x.col, x.row + k, x.sheet};
        const bool held = i + k < n && c.cells[i + k] == below;
        if (!held || numbers[i + k] != got) {
          ASSERT_EQ(index.find(below), got) << "row " << below.row << " column " << below.col;
          ASSERT_TRUE(held) << "row " << below.row << " column " << below.col << " is in a stretch but not held";
        }
      }
    }
    // Cells beside every held cell that the index does not hold: not found, whatever the layout.
    for (const CellId& x : c.cells)
      for (const CellId& near : {CellId{x.col, x.row + 1, x.sheet}, CellId{x.col, x.row - 1, x.sheet},
                                 CellId{x.col + 1, x.row, x.sheet}, CellId{x.col, x.row, static_cast<SheetId>(x.sheet + 1)}})
        if (!std::binary_search(c.cells.begin(), c.cells.end(), near, cell_less)) {
          ASSERT_FALSE(index.find(near)) << "row " << near.row << " column " << near.col;
        }
    // The table keeps its entries near their homes as the cells grow: a clustering hash on
    // (sheet, column, row) would show here as long probe chains.
    if (index.hashed() > 0) {
      EXPECT_LE(double(probes) / double(index.hashed()), 2.0);
      EXPECT_LE(worst, 64u);
    }
  }
}

TEST(SheetSlots, AddKeepsOneSlotPerCellAndTablesShort) {
  // Ten columns of as many rows as a model has: sizes at which a hash linear in the row has
  // been seen to crowd its entries (three to five probes a look-up on average).
  for (const std::uint32_t rows : {1000u, 3000u, 6000u}) {
    SCOPED_TRACE(rows);
    Sheet::Slots slots;
    // Added as a compiler meets them: a formula's cell, then the cells it reads, some twice.
    const auto cells = laid_out(0, 10, rows);
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t c = 0; c < 10; ++c) {
        const std::uint32_t first = slots.add({c, r, 0});
        EXPECT_EQ(slots.add({c, r, 0}), first);
      }
    EXPECT_EQ(slots.size(), cells.size());
    EXPECT_EQ(slots.index().runs(), 0u);
    std::size_t probes = 0, worst = 0;
    for (const CellId& c : cells) {
      const auto s = slots.find(c);
      ASSERT_TRUE(s);
      EXPECT_EQ(slots.cells[*s], c);
      probes += slots.index().probes(c);
      worst = std::max(worst, slots.index().probes(c));
    }
    EXPECT_LE(double(probes) / double(cells.size()), 2.0);
    EXPECT_LE(worst, 64u);
    EXPECT_FALSE(slots.find({10, 0, 0}));
    EXPECT_FALSE(slots.find({0, rows, 0}));
  }
}

TEST(SheetSlots, StoreReadsAndWritesCellsInRunsAndInTheTable) {
  auto cells = laid_out(0, 3, 40);
  cells.push_back({5, 2, 0});
  cells.push_back({5, 9, 0});
  std::sort(cells.begin(), cells.end(), cell_less);
  auto slots = std::make_shared<const Sheet::Slots>(Sheet::Slots::in_order(cells));
  ASSERT_EQ(slots->index().runs(), 3u);
  ASSERT_EQ(slots->index().hashed(), 2u);
  Sheet s;
  s.set(0, 1, 7, Value::number(4));   // taken over into its slot
  s.set(0, 5, 9, Value::text("t"));  // likewise, a slot of the table
  s.set(0, 8, 8, Value::number(6));  // no slot
  s.use_slots(slots);
  s.set(0, 2, 39, Value::number(5));
  s.set(0, 5, 2, Value::error(ast::ErrorValue::Div0));
  EXPECT_EQ(s.get(0, 1, 7), Value::number(4));
  EXPECT_EQ(s.get(0, 5, 9), Value::text("t"));
  EXPECT_EQ(s.get(0, 8, 8), Value::number(6));
  EXPECT_EQ(s.get(0, 2, 39), Value::number(5));
  EXPECT_EQ(s.get(0, 5, 2), Value::error(ast::ErrorValue::Div0));
  EXPECT_EQ(s.get(0, 0, 0), Value::empty());  // a slot never written
  EXPECT_EQ(s.extent(0), (std::pair<std::uint32_t, std::uint32_t>{8, 39}));
  EXPECT_EQ(s.tags()[*slots->find({1, 7, 0})], Sheet::kNumber);
  // A range read meets each value in its place, row by row.
  std::vector<Value> seen;
  s.visit_cells({1, 7, 5, 9, 0}, [&](const CellId& c, const Value& v) {
    if (!v.is_empty_kind()) seen.push_back(v);
    (void)c;
    return Flow::Continue;
  });
  EXPECT_EQ(seen, (std::vector<Value>{Value::number(4), Value::text("t")}));
}

// Tall ranges over slots are read down each column's runs: every cell read meets what `get`
// gives it, in the same order, whether it lies in a run, between runs, in the table, beyond the
// slots or in no cell at all, and a visitor's stop ends the read where it asks.
TEST(SheetSlots, TallRangesReadWhatEachCellHolds) {
  std::vector<CellId> cells = laid_out(0, 3, 40);                              // columns A:C, rows 1-40
  for (std::uint32_t r = 50; r < 70; ++r) cells.push_back({1, r, 0});           // a second run in B
  for (std::uint32_t r = 0; r < 20; r += 3) cells.push_back({4, r, 0});         // E: every third row, hashed
  std::sort(cells.begin(), cells.end(), cell_less);
  auto slots = std::make_shared<const Sheet::Slots>(Sheet::Slots::in_order(cells));
  Sheet s;
  s.use_slots(slots);
  for (std::uint32_t r = 0; r < 80; ++r)
    for (std::uint32_t c = 0; c < 6; ++c) {
      const std::uint32_t k = r * 6 + c;
      if (k % 7 == 0) continue;  // some slots never written, some cells never set
      if (k % 11 == 0)
        s.set(0, c, r, Value::text("t" + std::to_string(k)));
      else if (k % 13 == 0)
        s.set(0, c, r, Value::error(ast::ErrorValue::Na));
      else
        s.set(0, c, r, Value::number(k));
    }
  struct Case {
    const char* what;
    Area area;
    std::size_t stop_after;  // cells visited before the visitor stops; 0: never
  };
  const std::vector<Case> cases = {
      {"one column across two runs and the gap between", {1, 0, 1, 79, 0}, 0},
      {"columns in runs, hashed and without slots", {0, 2, 5, 75, 0}, 0},
      {"starting inside runs", {0, 17, 2, 60, 0}, 0},
      {"past the extent", {0, 70, 3, 200, 0}, 0},
      {"stopped partway", {0, 0, 4, 60, 0}, 101},
      {"more columns than are followed", {0, 0, 20, 30, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<CellId, Value>> seen, expected;
    const bool whole = s.visit_cells(c.area, [&](const CellId& id, const Value& v) {
      seen.emplace_back(id, v);
      return c.stop_after && seen.size() == c.stop_after ? Flow::Stop : Flow::Continue;
    });
    for (std::uint32_t r = c.area.first_row; r <= c.area.last_row; ++r)
      for (std::uint32_t col = c.area.first_col; col <= c.area.last_col; ++col)
        if (!c.stop_after || expected.size() < c.stop_after) expected.emplace_back(CellId{col, r, 0}, s.get(0, col, r));
    EXPECT_EQ(whole, c.stop_after == 0);
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      ASSERT_EQ(seen[i].first, expected[i].first) << i;
      ASSERT_EQ(seen[i].second, expected[i].second) << "row " << seen[i].first.row << " column " << seen[i].first.col;
    }
  }
}

TEST(SheetNames, IdsSettingsAndLookups) {
  auto names = SheetNames::with_books(model_books());
  ASSERT_EQ(names.size(), 3u);
  using engine_core::books::SheetKey;
  EXPECT_EQ(names.id(SheetKey::make("/data/Model.xlsx", "SHEET1")), 0);
  EXPECT_EQ(names.id(SheetKey::make("/data/Model.xlsx", "Data")), 1);
  EXPECT_EQ(names.id(SheetKey::make("/data/model.xlsx", "Sheet1")), std::nullopt);  // workbook case matters
  EXPECT_EQ(names.id(SheetKey::make("Other.xlsx", "Main")), 2);
  EXPECT_TRUE(names.settings(0).date1904);
  EXPECT_EQ(names.settings(1).text_counting, engine_core::merge::TextCounting::Characters);
  EXPECT_FALSE(names.settings(2).date1904);
  EXPECT_FALSE(names.settings(99).date1904);

  EXPECT_EQ(names.id_in(0, SheetRef::named("'data'")), 1);
  EXPECT_EQ(names.id_in(2, SheetRef::named("Main")), 2);
  EXPECT_EQ(names.id_in(0, SheetRef::named("Nope")), std::nullopt);
  EXPECT_EQ(names.id_in(7, SheetRef::named("Data")), std::nullopt);

  EXPECT_EQ(names.position(1), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_EQ(names.position(9), std::nullopt);
  // A sheet the set does not know is counted among the interned sheets of its workbook.
  const SheetId extra = names.intern(SheetKey::make("Other.xlsx", "Hidden"));
  EXPECT_EQ(extra, 3);
  EXPECT_EQ(names.intern(SheetKey::make("Other.xlsx", "hidden")), 3);
  EXPECT_EQ(names.position(extra), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));

  const SheetKey lotus[] = {SheetKey::make("Other.xlsx", "Main"), SheetKey::make("New.xlsx", "S")};
  names.set_lotus(lotus);
  EXPECT_TRUE(names.is_lotus(2));
  EXPECT_TRUE(names.is_lotus(4));
  EXPECT_FALSE(names.is_lotus(0));
  names.set_lotus({});
  EXPECT_FALSE(names.is_lotus(2));
}

TEST(SheetNames, NamedReference) {
  const auto names = SheetNames::with_books(model_books());
  EXPECT_EQ(names.named_reference(0, name("alias")), range(0, 0, 1, 1));
  EXPECT_EQ(names.named_reference(0, name("Grouped")), range(0, 0, 1, 1));
  EXPECT_EQ(names.named_reference(0, range(3, 3, 4, 4)), range(3, 3, 4, 4));
  EXPECT_EQ(names.named_reference(0, ast::Expr::group(range(3, 3, 4, 4))), range(3, 3, 4, 4));
  EXPECT_EQ(names.named_reference(0, name("CONST")), std::nullopt);
  EXPECT_EQ(names.named_reference(0, name("missing")), std::nullopt);
  EXPECT_EQ(names.named_reference(9, name("alias")), std::nullopt);
  // A sheet-scoped name wins on its own sheet only.
  EXPECT_EQ(names.named_reference(1, name("Rate")), range(2, 2, 2, 2));
  EXPECT_EQ(names.named_reference(0, name("Rate")), range(4, 4, 4, 4));
  // Chains: eight steps are allowed, a ninth is not.
  EXPECT_EQ(names.named_reference(0, name("N2")), range(0, 0, 1, 1));
  EXPECT_EQ(names.named_reference(0, name("N1")), std::nullopt);
  // A name of another workbook keeps meaning that workbook's cells.
  const auto remote = names.named_reference(0, name("Remote"));
  ASSERT_TRUE(remote);
  const auto* r = remote->as<ast::Range>();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ref.start.sheet && r->ref.start.sheet->is_key());
  EXPECT_EQ(r->ref.start.sheet->sheet_key()->sheet(), "Main");
  EXPECT_EQ(r->ref.end.col, 3u);
}

TEST(SheetNames, FullTableGivesNoSheet) {
  SheetNames names;
  for (int i = 0; i < 65535; ++i)
    ASSERT_EQ(names.intern(engine_core::books::SheetKey::make("b", std::to_string(i))), i);
  EXPECT_EQ(names.intern(engine_core::books::SheetKey::make("b", "one too many")), kNoSheet);
  EXPECT_EQ(names.intern(engine_core::books::SheetKey::make("b", "7")), 7);
}

TEST(Ctx, StepContextAndCopies) {
  Sheet store;
  const auto names = SheetNames::with_books(model_books());
  const Ctx c = Ctx::for_cell(store, names, 1, {2, 3}, 45000.5);
  EXPECT_TRUE(c.date1904);
  EXPECT_EQ(c.text_counting, engine_core::merge::TextCounting::Characters);
  EXPECT_EQ(c.date_settings(), (date_parse::DateSettings{45000.5, true}));
  EXPECT_EQ(c.marker, 0xFF);
  EXPECT_EQ(c.value_consumer, 0);
  EXPECT_EQ(c.in_value_consumer().value_consumer, 1);
  Ctx collection = c;
  collection.value_consumer = 2;
  EXPECT_EQ(collection.in_value_consumer().value_consumer, 2);
  EXPECT_EQ(Ctx::for_cell(store, names, 2, {0, 0}, std::nullopt).date_settings(), date_parse::DateSettings{});
}

}  // namespace
}  // namespace calc::sheet
