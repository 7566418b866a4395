// The freezing's plan, whose graph is built without the roots and reaches the areas that hold
// them by added edges, against the plan over a graph built with the roots as members, on
// workbooks where the two could part: roots in ranges, whole columns and rows, 3-D spans, unions,
// names, references built at runtime, lookup tables, spill ranges, loops, formulas that did not
// parse, and roots among value cells, empty cells and formula cells.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "sim/prune.h"
#include "sim/rng.h"
#include "workbook/scope.h"

namespace {

using engine_core::graph::CellId;
using engine_core::value::Scalar;
using sim::testing::at;
using sim::testing::book;
using sim::testing::formula_cell;
using sim::testing::value_cell;

constexpr int kCols = 4;  // A..D
constexpr int kRows = 5;
const std::vector<std::string> kSheets = {"S", "T", "U"};  // no formula reads U

std::string a1(int col, int row) { return fmt::format("{}{}", static_cast<char>('A' + col), row); }

// A small workbook and its roots, as text: what a failing case is kept as.
struct Workbook {
  std::vector<engine_core::merge::Cell> cells;
  std::vector<std::string> roots;  // "S!A1"
};

// The plans of the freezing and of a graph with the roots, and whether they agree: the live
// cells and the loops. `needed` tells whether the added edges made a difference, a plan over
// the graph without the roots and without the edges finding fewer cells live.
struct Compared {
  bool agree = false;
  bool handed_on = false;
  bool needed = false;
  std::string detail;
};

std::vector<CellId> cells_of(const engine_core::graph::CellSet& s) { return {s.begin(), s.end()}; }

std::string listed(const std::vector<CellId>& cells) {
  std::string out;
  for (const CellId& c : cells) out += (out.empty() ? "" : " ") + c.sheet.sheet() + "!" + workbook::scope::a1_of(c);
  return out;
}

engine_core::merge::Merged merged_of(const Workbook& w) {
  auto source = book("Book.xlsx", kSheets, w.cells);
  source.defined_names = {{"Block", "S!$A$1:$B$3"},
                          {"One", "T!$C$2"},
                          {"Col", "S!$D:$D"},
                          {"Moved", "OFFSET(S!$A$1,1,0,2,1)"},
                          {"Both", "S:T!$B$2:$C$3"}};
  return sim::testing::merged_of({source});
}

Compared compare(const engine_core::merge::Merged& merged, const std::vector<std::string>& named_roots) {
  std::vector<CellId> roots;
  for (const std::string& r : named_roots) {
    const auto bang = r.find('!');
    roots.push_back(at("Book.xlsx", r.substr(0, bang), r.substr(bang + 1)));
  }
  const auto items = sim::prune::model_items(merged);
  const auto aliases = workbook::scope::spill_aliases(merged);
  std::shared_ptr<engine_core::graph::Graph> built;
  const auto frozen = sim::prune::plan_frozen(items, *merged.books, aliases, roots, built);
  const auto with_roots = sim::prune::plan_inner(items, *merged.books, aliases, roots, nullptr);
  Compared out;
  out.handed_on = built != nullptr;
  out.agree = cells_of(frozen.live) == cells_of(with_roots.live) && frozen.cycles == with_roots.cycles;
  if (!out.agree)
    out.detail = fmt::format("live {} | with the roots {}; loops {} | {}", listed(cells_of(frozen.live)),
                             listed(cells_of(with_roots.live)), listed(frozen.cycles), listed(with_roots.cycles));
  if (built) out.needed = sim::prune::plan_on(items, *built, roots, nullptr).live.size() < with_roots.live.size();
  return out;
}

// A workbook drawn from the seed: values, empty cells and formulas over S and T, values on U,
// and a spill range or two.
Workbook draw(sim::rng::Rng& rng) {
  const auto pick = [&](std::uint64_t n) { return static_cast<int>(rng.next() % n); };
  Workbook w;
  std::map<std::pair<int, std::string>, bool> taken;  // (col * 100 + row, sheet)
  const auto cell_key = [](int col, int row) { return col * 100 + row; };

  // Spill anchors first, their ranges kept clear of other cells.
  std::vector<std::string> anchors;
  for (int n = pick(3); n > 0; --n) {
    const std::string sheet = kSheets[static_cast<std::size_t>(pick(2))];
    const int col = pick(kCols - 1), row = 1 + pick(kRows - 2);
    const int h = 1 + pick(3), wd = 1 + pick(2);
    bool clear = true;
    for (int c = col; c < col + wd; ++c)
      for (int r = row; r < row + h; ++r) clear = clear && !taken.contains({cell_key(c, r), sheet});
    if (!clear || row + h - 1 > kRows || col + wd - 1 >= kCols) continue;
    for (int c = col; c < col + wd; ++c)
      for (int r = row; r < row + h; ++r) taken[{cell_key(c, r), sheet}] = true;
    auto anchor = formula_cell(sheet, a1(col, row), fmt::format("=SEQUENCE({},{})", h, wd), Scalar::number(1));
    anchor.entry = engine_core::entry::Entry::Dynamic;
    anchor.spill = fmt::format("{}:{}", a1(col, row), a1(col + wd - 1, row + h - 1));
    w.cells.push_back(std::move(anchor));
    anchors.push_back(sheet + "!" + a1(col, row));
  }

  const auto sheet_ref = [&](bool other) { return other ? kSheets[static_cast<std::size_t>(pick(2))] + "!" : ""; };
  const auto area = [&] {
    const int c1 = pick(kCols), c2 = c1 + pick(kCols - c1), r1 = 1 + pick(kRows), r2 = r1 + pick(kRows + 1 - r1);
    return fmt::format("{}:{}", a1(c1, r1), a1(c2, r2));
  };
  const auto term = [&]() -> std::string {
    switch (pick(22)) {
      case 0:
      case 1: return sheet_ref(pick(3) == 0) + a1(pick(kCols), 1 + pick(kRows));
      case 2:
      case 3: return fmt::format("SUM({}{})", sheet_ref(pick(3) == 0), area());
      case 4: {
        const char c = static_cast<char>('A' + pick(kCols));
        return fmt::format("SUM({}{}:{})", sheet_ref(pick(2) == 0), c, c);
      }
      case 5: {
        const int r = 1 + pick(kRows);
        return fmt::format("SUM({}{}:{})", sheet_ref(pick(2) == 0), r, r + pick(2));
      }
      case 6: return fmt::format("SUM(S:T!{})", area());
      case 7: return fmt::format("SUM(({},{}))", area(), area());
      case 8: {
        static const char* const names[] = {"SUM(Block)", "One", "SUM(Col)", "SUM(Moved)", "SUM(Both)"};
        return names[pick(5)];
      }
      case 9: return fmt::format("SUM(OFFSET({},1,1,2,2))", a1(pick(kCols), 1 + pick(kRows)));
      case 10: return fmt::format("SUM(INDIRECT(\"{}{}\"))", sheet_ref(pick(2) == 0), area());
      case 11: return fmt::format("INDEX({},2,2)", area());
      case 12: return fmt::format("VLOOKUP({},{}B1:D5,2,FALSE)", a1(pick(kCols), 1 + pick(kRows)), sheet_ref(pick(2) == 0));
      case 13: return fmt::format("MATCH(1,{},0)", area());
      case 14: return fmt::format("SUMIF({},\">0\",{})", area(), area());
      case 15: return fmt::format("ROWS({})", area());
      case 16: return fmt::format("IF({}>0,{},{})", a1(pick(kCols), 1 + pick(kRows)), a1(pick(kCols), 1 + pick(kRows)),
                                  a1(pick(kCols), 1 + pick(kRows)));
      case 17:
        if (!anchors.empty()) return fmt::format("SUM({}#)", anchors[static_cast<std::size_t>(pick(anchors.size()))]);
        return "1";
      case 18: return pick(2) == 0 ? "RAND()" : "NOW()";
      case 19: return fmt::format("COUNT({}{})", sheet_ref(pick(2) == 0), area());
      case 20: return fmt::format("SUMPRODUCT({},{})", area(), area());
      default: return fmt::format("{}", 1 + pick(9));
    }
  };

  for (const std::string& sheet : kSheets)
    for (int col = 0; col < kCols; ++col)
      for (int row = 1; row <= kRows; ++row) {
        if (taken.contains({cell_key(col, row), sheet})) continue;
        const int kind = pick(10);
        if (kind < 4) continue;  // empty
        if (kind < 7 || sheet == "U") {
          w.cells.push_back(value_cell(sheet, a1(col, row), Scalar::number(1 + pick(5))));
          continue;
        }
        std::string text = "=" + term();
        if (pick(2) == 0) text += (pick(2) == 0 ? "+" : "*") + term();
        if (pick(40) == 0) text = "=SUM(";  // does not parse
        w.cells.push_back(formula_cell(sheet, a1(col, row), text, Scalar::number(1)));
      }

  return w;
}

// One to four roots anywhere on the three sheets, a few far down a column or along a row.
std::vector<std::string> draw_roots(sim::rng::Rng& rng) {
  const auto pick = [&](std::uint64_t n) { return static_cast<int>(rng.next() % n); };
  std::vector<std::string> roots;
  for (int n = 1 + pick(4); n > 0; --n) {
    const std::string sheet = kSheets[static_cast<std::size_t>(pick(3))];
    switch (pick(8)) {
      case 0: roots.push_back(sheet + "!" + a1(pick(kCols), 50 + pick(1000))); break;  // far down a column
      case 1: roots.push_back(sheet + "!" + a1(5 + pick(20), 1 + pick(kRows))); break;  // along a row
      default: roots.push_back(sheet + "!" + a1(pick(kCols), 1 + pick(kRows)));
    }
  }
  return roots;
}

std::string text_of(const Workbook& w) {
  std::string out;
  for (const auto& c : w.cells)
    out += fmt::format("{}!{} {}{}\n", c.sheet, c.cell, c.formula ? c.formula->plain()->text : std::string("value"),
                       c.spill ? " spills " + *c.spill : "");
  for (const auto& r : w.roots) out += "root " + r + "\n";
  return out;
}

// A thousand seeded cases, two hundred workbooks with five sets of roots each: the freezing's live
// cells and loops are those of a graph with the roots, and its graph is handed on. That the added
// edges are needed in many of them (about a fifth) shows the cases reach what the edges stand for.
TEST(FreezePlan, AgreesWithAGraphWithTheRootsOnDrawnWorkbooks) {
  sim::rng::Rng rng(0x5EED57);
  constexpr int kWorkbooks = 200;
  constexpr int kRootSets = 5;  // each workbook with several sets of roots
  int needed = 0;
  bool failed = false;
  for (int i = 0; i < kWorkbooks && !failed; ++i) {
    Workbook w = draw(rng);
    const auto merged = merged_of(w);
    for (int k = 0; k < kRootSets && !failed; ++k) {
      w.roots = draw_roots(rng);
      const Compared c = compare(merged, w.roots);
      EXPECT_TRUE(c.agree) << "workbook " << i << ", roots " << k << ": " << c.detail << "\n" << text_of(w);
      EXPECT_TRUE(c.handed_on) << "workbook " << i << ", roots " << k;
      if (c.needed) ++needed;
      failed = !c.agree;
    }
  }
  RecordProperty("edges_needed", needed);
  EXPECT_GT(needed, kWorkbooks * kRootSets / 10);
}

// Shapes named one by one, each where the roots' membership of an area decides what is live.
TEST(FreezePlan, AgreesWithAGraphWithTheRootsOnNamedShapes) {
  const auto f = [](const char* sheet, const char* cell, const char* text) {
    return formula_cell(sheet, cell, text, Scalar::number(1));
  };
  const auto v = [](const char* sheet, const char* cell) { return value_cell(sheet, cell, Scalar::number(1)); };
  struct Case {
    const char* name;
    Workbook w;
  };
  auto anchor = f("S", "C1", "=SEQUENCE(3)");
  anchor.entry = engine_core::entry::Entry::Dynamic;
  anchor.spill = "C1:C3";
  const std::vector<Case> cases = {
      {"an empty root in a range", {{f("S", "B1", "=SUM(A1:A3)"), f("S", "B2", "=B1+1")}, {"S!A2"}}},
      {"a root far down a whole column", {{f("S", "B1", "=SUM(A:A)"), f("S", "B2", "=7")}, {"S!A900"}}},
      {"a root along a whole row", {{f("S", "A3", "=SUM(2:2)")}, {"S!Z2"}}},
      {"a root on the far sheet of a 3-D span", {{f("S", "B1", "=SUM(S:T!A1:A3)")}, {"T!A2"}}},
      {"a root in one part of a union", {{f("S", "B1", "=SUM((A1:A2,D1:D2))")}, {"S!D2"}}},
      {"a root in nested ranges", {{f("S", "B1", "=SUM(A1:A5)"), f("S", "B2", "=SUM(A2:A3)")}, {"S!A3"}}},
      {"a root a name reads", {{f("S", "B1", "=SUM(Block)+One")}, {"T!C2"}}},
      {"a root a name's runtime reference starts from", {{f("S", "E1", "=SUM(Moved)")}, {"S!A1"}}},
      {"a root read directly and in a range",
       {{v("S", "A1"), f("S", "B1", "=A1"), f("S", "B2", "=SUM(A1:A2)")}, {"S!A1"}}},
      {"a root inside a recorded spill range", {{anchor, f("S", "D1", "=SUM(C2:C3)"), f("S", "D2", "=C1#")}, {"S!C2"}}},
      {"a root in the value part of a lookup table",
       {{f("S", "E1", "=VLOOKUP(A1,B1:D5,2,FALSE)"), v("S", "C3")}, {"S!C3"}}},
      {"a root a reference-only use reads", {{f("S", "B1", "=ROWS(A1:A4)")}, {"S!A1"}}},
      {"a root on a sheet no formula reads", {{f("S", "B1", "=SUM(A1:A3)"), v("U", "A2")}, {"U!A2"}}},
      {"a formula root in a range", {{f("S", "A2", "=1"), f("S", "B1", "=SUM(A1:A3)")}, {"S!A2"}}},
      {"a root in a range beside a formula that did not parse",
       {{f("S", "A1", "=SUM("), f("S", "B1", "=SUM(A1:A3)")}, {"S!A2"}}},
      {"a root in a range a loop reads", {{f("S", "B1", "=SUM(A1:A3)+B2"), f("S", "B2", "=B1")}, {"S!A3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Compared got = compare(merged_of(c.w), c.w.roots);
    EXPECT_TRUE(got.agree) << got.detail;
    EXPECT_TRUE(got.handed_on);
  }
}

}  // namespace

TEST(FreezePlan, ALoopThroughAnArgumentALazyCallMayNotTakeIsNoLoop) {
  // B1 reads itself only where IF takes its branch: alone, it is no loop (the engine computes it
  // and refuses it in a trial that takes the branch). Beside C1 and C2, which read each other
  // every time, the model has no order, and its loops are all of them, as the compile reports.
  const auto f = [](const char* cell, const char* text) { return formula_cell("S", cell, text, Scalar::number(1)); };
  const Workbook w{{value_cell("S", "A1", Scalar::number(1)), f("B1", "=IF(A1, 1, B1+1)"), f("C1", "=C2+1"),
                    f("C2", "=IF(A1, C1, 0)+C1")},
                   {"S!A1"}};
  const auto merged = merged_of(w);
  const auto items = sim::prune::model_items(merged);
  const auto aliases = workbook::scope::spill_aliases(merged);
  std::shared_ptr<engine_core::graph::Graph> built;
  const std::vector<CellId> roots{at("Book.xlsx", "S", "A1")};
  const auto frozen = sim::prune::plan_frozen(items, *merged.books, aliases, roots, built);
  EXPECT_EQ(listed(frozen.cycles), "S!B1 S!C1 S!C2");
  const Workbook lazy{{value_cell("S", "A1", Scalar::number(1)), f("B1", "=IF(A1, 1, B1+1)")}, {"S!A1"}};
  const auto merged_lazy = merged_of(lazy);
  const auto lazy_items = sim::prune::model_items(merged_lazy);
  const auto lazy_plan = sim::prune::plan_frozen(lazy_items, *merged_lazy.books,
                                                 workbook::scope::spill_aliases(merged_lazy), roots, built);
  EXPECT_TRUE(lazy_plan.cycles.empty()) << listed(lazy_plan.cycles);
  const auto inner = sim::prune::plan_inner(lazy_items, *merged_lazy.books,
                                            workbook::scope::spill_aliases(merged_lazy), roots, nullptr);
  EXPECT_TRUE(inner.cycles.empty()) << listed(inner.cycles);
}
