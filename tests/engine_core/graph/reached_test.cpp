// The set a reach query keeps as it found the cells (nodes as bits, other cells as a list)
// against a plain walk that gathers the cells into an ordered set, on seeded workbooks and on
// shapes named one by one: the same cells, in the same order when listed, the same answers to
// membership, and the same after cells are added.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "graph_support.h"

#include "engine_core/graph/graph.h"

namespace engine_core::graph {
namespace {

using test_support::Book;
using test_support::build;
using test_support::cell;
using test_support::cells;
using test_support::text_of;
using test_support::text_of_all;

// The reach as the graph's lists give it, one cell at a time into an ordered set.
std::set<CellId> plain_upstream(const Graph& g, const std::vector<CellId>& seeds, bool hard_only,
                                const ExtraEdges& extra) {
  std::set<CellId> out;
  std::vector<CellId> todo;
  const auto add = [&](const CellId& c) {
    if (out.insert(c).second) todo.push_back(c);
  };
  for (const CellId& s : seeds) add(s);
  while (!todo.empty()) {
    const CellId c = todo.back();
    todo.pop_back();
    if (const auto it = extra.find(c); it != extra.end())
      for (const CellId& e : it->second) add(e);
    const auto node = g.nodes().get(c);
    if (!node) continue;
    for (const CellId& r : node->cells) add(r);
    if (!hard_only)
      for (const CellId& r : node->soft_cells) add(r);
    for (const AreaId id : hard_only ? node->hard_areas : node->influence_areas)
      for (const CellId& r : g.area_cells(id)) add(r);
  }
  return out;
}

// Every cell a case may ask about: the grid of both sheets and a few past it or elsewhere.
const std::vector<CellId>& probes() {
  static const std::vector<CellId> all = [] {
    std::vector<CellId> out;
    for (const char* sheet : {"Sheet1", "Sheet2"})
      for (char col = 'A'; col <= 'G'; ++col)
        for (int row = 1; row <= 7; ++row) out.push_back(cell(std::string(sheet) + "!" + col + std::to_string(row)));
    for (const char* far : {"A900", "Z1", "Sheet2!C500"}) out.push_back(cell(far));
    out.push_back(CellId{books::SheetKey::make("Other.xlsx", "Sheet1"), 0, 0});
    return out;
  }();
  return all;
}

// The cells the set gives when asked one by one, in no particular order.
std::set<CellId> enumerated(const Reached& r) {
  std::set<CellId> out;
  std::size_t calls = 0;
  r.any_of([&](const CellId& c) {
    ++calls;
    out.insert(c);
    return false;
  });
  EXPECT_EQ(calls, out.size()) << "a cell is given twice";
  return out;
}

// Compares the kept set with the plain walk in every way a caller uses it; an empty text when
// they agree, else what differs.
std::string compared(const std::shared_ptr<const Graph>& g, const std::vector<CellId>& seeds, bool hard_only,
                     const ExtraEdges& extra, const std::vector<CellId>& added) {
  std::set<CellId> expected = plain_upstream(*g, seeds, hard_only, extra);
  Reached got = Graph::reached_upstream(g, seeds, hard_only, extra);
  const std::vector<CellId> listed(expected.begin(), expected.end());
  std::string out;
  const auto differs = [&](const std::string& what, const auto& seen) {
    out += what + ": " + text_of_all(seen) + " | plain " + text_of_all(expected) + "\n";
  };
  if (got.cells().cells() != listed) differs("listed", got.cells());
  if (g->upstream(seeds, hard_only, extra).cells() != listed) differs("upstream", g->upstream(seeds, hard_only, extra));
  if (got.size() != expected.size()) out += "size " + std::to_string(got.size()) + "\n";
  if (enumerated(got) != expected) differs("enumerated", enumerated(got));
  for (const CellId& p : probes())
    if (got.contains(p) != expected.contains(p)) out += "contains " + text_of(p) + "\n";
  if (!(got == CellSet(listed.begin(), listed.end()))) out += "not equal to its cells\n";
  if (!(got == Reached(CellSet(listed.begin(), listed.end())))) out += "not equal to a plain set of its cells\n";
  if (!listed.empty()) {
    if (got == CellSet(listed.begin() + 1, listed.end())) out += "equal to a set without its first cell\n";
    if (got == CellSet(listed.begin(), listed.end() - 1)) out += "equal to a set without its last cell\n";
    // As many cells as it holds, one of them another.
    std::vector<CellId> swapped = listed;
    for (const CellId& p : probes())
      if (!expected.contains(p)) {
        swapped.back() = p;
        break;
      }
    if (got == CellSet(swapped.begin(), swapped.end())) out += "equal to a set with another cell\n";
  }

  got.insert(added);
  expected.insert(added.begin(), added.end());
  const std::vector<CellId> grown(expected.begin(), expected.end());
  if (got.cells().cells() != grown) differs("after adding " + text_of_all(added), got.cells());
  for (const CellId& p : probes())
    if (got.contains(p) != expected.contains(p)) out += "contains after adding " + text_of(p) + "\n";
  if (got.size() != expected.size()) out += "size after adding " + std::to_string(got.size()) + "\n";
  return out;
}

std::string a1(int col, int row) { return std::string(1, static_cast<char>('A' + col)) + std::to_string(row); }

// A workbook drawn from the generator: values, empty cells and formulas on both sheets, with
// single cells, ranges, whole columns and rows, 3-D ranges, names, spills, reference-only uses,
// runtime references and formulas that do not parse; loops come by chance.
Book draw(std::mt19937_64& rng) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  constexpr int kCols = 5, kRows = 6;
  const std::vector<std::string> sheets = {"Sheet1", "Sheet2"};
  Book b;
  b.name("Block", "=Sheet1!$A$1:$B$3").name("One", "=Sheet2!$C$2").name("Col", "=Sheet1!$D:$D");
  std::set<std::pair<std::string, std::string>> taken;
  std::vector<std::string> anchors;
  if (pick(3) == 0) {
    const std::string sheet = sheets[static_cast<std::size_t>(pick(2))];
    const int col = pick(kCols), row = 1 + pick(kRows - 2), h = 1 + pick(3);
    b.formula(a1(col, row), "=SEQUENCE(" + std::to_string(h) + ")", sheet)
        .spills(a1(col, row) + ":" + a1(col, row + h - 1));
    for (int r = row; r < row + h; ++r) taken.insert({sheet, a1(col, r)});
    anchors.push_back(sheet + "!" + a1(col, row));
  }
  const auto place = [&] { return a1(pick(kCols + 1), 1 + pick(kRows + 1)); };
  const auto other = [&] { return pick(3) == 0 ? sheets[static_cast<std::size_t>(pick(2))] + "!" : std::string(); };
  const auto area = [&] {
    const int c1 = pick(kCols), c2 = c1 + pick(kCols - c1), r1 = 1 + pick(kRows), r2 = r1 + pick(kRows + 1 - r1);
    return a1(c1, r1) + ":" + a1(c2, r2);
  };
  const auto term = [&]() -> std::string {
    switch (pick(16)) {
      case 0:
      case 1:
      case 2: return other() + place();
      case 3: return "SUM(" + other() + area() + ")";
      case 4: {
        const char c = static_cast<char>('A' + pick(kCols));
        return "SUM(" + other() + c + ":" + c + ")";
      }
      case 5: return "SUM(" + std::to_string(1 + pick(kRows)) + ":" + std::to_string(1 + pick(kRows)) + ")";
      case 6: return "SUM(Sheet1:Sheet2!" + area() + ")";
      case 7: {
        static const char* const names[] = {"SUM(Block)", "One", "SUM(Col)"};
        return names[pick(3)];
      }
      case 8: return "ROW(" + other() + place() + ")";
      case 9: return "SUM(OFFSET(" + place() + ",1,0))";
      case 10: return "INDEX(" + area() + ",1,1)";
      case 11: return anchors.empty() ? "2" : "SUM(" + anchors.front() + "#)";
      case 12: return "VLOOKUP(" + place() + "," + area() + ",1,FALSE)";
      default: return std::to_string(1 + pick(9));
    }
  };
  for (const std::string& sheet : sheets)
    for (int col = 0; col < kCols; ++col)
      for (int row = 1; row <= kRows; ++row) {
        if (taken.contains({sheet, a1(col, row)})) continue;
        const int kind = pick(10);
        if (kind < 3) continue;
        if (kind < 6) {
          b.number(a1(col, row), 1 + pick(5), sheet);
          continue;
        }
        std::string text = "=" + term();
        if (pick(2) == 0) text += "+" + term();
        if (pick(30) == 0) text = "=SUM(";
        b.formula(a1(col, row), text, sheet);
      }
  return b;
}

std::vector<CellId> draw_cells(std::mt19937_64& rng, int most) {
  const auto& all = probes();
  std::vector<CellId> out;
  for (int n = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(most)); n > 0; --n)
    out.push_back(all[rng() % all.size()]);
  return out;
}

// Three hundred seeded workbooks, each asked from several seeds with and without soft reads,
// some with extra edges, and grown by a few cells. That many reaches hold cells that are no
// node, and a good share hold several nodes, shows the cases use both parts of the set.
TEST(Reached, AgreesWithAPlainWalkOnDrawnWorkbooks) {
  std::mt19937_64 rng(0x5EED57);
  constexpr int kWorkbooks = 300, kSeedSets = 4;
  int with_others = 0, with_nodes = 0;
  for (int i = 0; i < kWorkbooks; ++i) {
    const auto b = build(draw(rng));
    const auto g = std::make_shared<const Graph>(b->graph);
    for (int k = 0; k < kSeedSets; ++k) {
      const std::vector<CellId> seeds = draw_cells(rng, 3);
      ExtraEdges extra;
      if (k % 2 == 1)
        for (const CellId& from : draw_cells(rng, 3)) extra[from] = draw_cells(rng, 2);
      const std::vector<CellId> added = draw_cells(rng, 4);
      for (const bool hard_only : {false, true}) {
        const std::string diff = compared(g, seeds, hard_only, extra, added);
        ASSERT_EQ(diff, "") << "workbook " << i << ", seeds " << text_of_all(seeds)
                            << (hard_only ? ", hard reads only" : "");
      }
      const auto reach = plain_upstream(*g, seeds, false, extra);
      const auto nodes =
          std::count_if(reach.begin(), reach.end(), [&](const CellId& c) { return g->nodes().index(c); });
      if (static_cast<std::size_t>(nodes) < reach.size()) ++with_others;
      if (nodes >= 4) ++with_nodes;
    }
  }
  EXPECT_GT(with_others, kWorkbooks * kSeedSets / 2);
  EXPECT_GT(with_nodes, kWorkbooks * kSeedSets / 8);
}

// Shapes named one by one, each with the cells its reach must hold.
TEST(Reached, AgreesWithAPlainWalkOnNamedShapes) {
  struct Case {
    const char* name;
    Book book;
    std::vector<CellId> seeds;
    std::vector<CellId> cells;  // the reach with soft reads
  };
  const std::vector<Case> cases = {
      {"a total over formulas reading values and an input",
       Book()
           .number("A1", 1)
           .number("A2", 2)
           .number("B1", 3)
           .number("B2", 4)
           .number("B1", 5, "Sheet2")
           .formula("C1", "=A1*Sheet2!$B$1+B1")
           .formula("C2", "=A2*Sheet2!$B$1+B2")
           .formula("D1", "=SUM(C1:C2)"),
       cells({"D1"}), cells({"A1", "A2", "B1", "B2", "C1", "C2", "D1", "Sheet2!B1"})},
      {"a whole column whose values no formula reads alone",
       Book().number("C2", 1).number("C7", 2).formula("A1", "=SUM(C:C)"), cells({"A1"}), cells({"A1", "C2", "C7"})},
      {"a range over both sheets",
       Book().number("A1", 1).number("B2", 2, "Sheet2").formula("C1", "=SUM(Sheet1:Sheet2!A1:B2)"), cells({"C1"}),
       cells({"A1", "C1", "Sheet2!B2"})},
      {"a name for a range", Book().name("Block", "=Sheet1!$A$1:$A$2").number("A2", 1).formula("B1", "=SUM(Block)"),
       cells({"B1"}), cells({"A2", "B1"})},
      {"a spilled range read through a cell inside it",
       Book().formula("A1", "=SEQUENCE(3)").spills("A1:A3").formula("B1", "=SUM(A2:A3)"), cells({"B1"}),
       cells({"A1", "B1"})},
      {"a loop", Book().formula("A1", "=B1").formula("B1", "=A1+C1"), cells({"A1"}), cells({"A1", "B1", "C1"})},
      {"a reference-only use of a cell that holds nothing", Book().formula("A1", "=ROW(Z9)"), cells({"A1"}),
       cells({"A1", "Z9"})},
      {"a seed that is no cell of the model", Book().formula("A1", "=1"), cells({"Z1", "A1"}), cells({"A1", "Z1"})},
      {"no seed", Book().formula("A1", "=1"), {}, {}},
      {"a formula reading more single cells than the walk stacks at once",
       Book().formula("B1", "=A1+A2+A3+A4+A5+A6+A7+A8+A9+A10+A11+A12+A13+A14+A15+A16+A17+A18+A19+A20"), cells({"B1"}),
       cells({"A1",  "A2",  "A3",  "A4",  "A5",  "A6",  "A7",  "A8",  "A9",  "A10", "A11",
              "A12", "A13", "A14", "A15", "A16", "A17", "A18", "A19", "A20", "B1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = build(c.book);
    const auto g = std::make_shared<const Graph>(b->graph);
    EXPECT_EQ(text_of_all(Graph::reached_upstream(g, c.seeds, false).cells()),
              text_of_all(CellSet(c.cells.begin(), c.cells.end())));
    for (const bool hard_only : {false, true})
      EXPECT_EQ(compared(g, c.seeds, hard_only, {}, cells({"A1", "Sheet2!G7", "A900"})), "");
  }
}

// Extra edges lead on from a reached cell to cells outside the graph and on from those.
TEST(Reached, FollowsExtraEdgesOutsideTheGraph) {
  const auto b = build(Book().number("A1", 1).formula("B1", "=A1").formula("C1", "=B1"));
  const auto g = std::make_shared<const Graph>(b->graph);
  ExtraEdges extra;
  extra[cell("B1")] = cells({"F5"});
  extra[cell("F5")] = cells({"G6", "C1"});
  const Reached r = Graph::reached_upstream(g, cells({"B1"}), true, extra);
  EXPECT_EQ(text_of_all(r.cells()), "A1 B1 C1 F5 G6");
  EXPECT_TRUE(r.contains(cell("G6")));
  EXPECT_FALSE(r.contains(cell("G7")));
  EXPECT_EQ(compared(g, cells({"B1"}), true, extra, {}), "");
}

// The set outlives the graph's other owners, and two sets of one graph compare by their cells.
TEST(Reached, KeepsItsGraphAndComparesByCells) {
  auto b = build(Book().number("A1", 1).formula("B1", "=A1").formula("C1", "=B1+A1").formula("D1", "=E1"));
  auto g = std::make_shared<const Graph>(b->graph);
  const Reached from_c = Graph::reached_upstream(g, cells({"C1"}), true);
  const Reached from_b = Graph::reached_upstream(g, cells({"B1"}), true);
  const Reached from_a = Graph::reached_upstream(g, cells({"A1"}), true);
  const Reached from_e = Graph::reached_upstream(g, cells({"E1"}), true);
  Reached grown = from_b;
  grown.insert(cells({"C1"}));
  g.reset();
  b.reset();
  EXPECT_TRUE(from_c.contains(cell("A1")));
  EXPECT_EQ(text_of_all(from_c.cells()), "A1 B1 C1");
  EXPECT_FALSE(from_c == from_b);
  EXPECT_FALSE(from_a == from_e) << "one node each, not the same";
  EXPECT_TRUE(from_c == grown);
  EXPECT_TRUE(from_c == Reached({cell("C1"), cell("B1"), cell("A1")}));
  EXPECT_FALSE(from_c == Reached({cell("C1"), cell("B1"), cell("A2")}));
  EXPECT_TRUE(Reached() == CellSet());
}

}  // namespace
}  // namespace engine_core::graph
