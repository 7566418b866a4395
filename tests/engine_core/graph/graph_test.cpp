/*
 * Tests that a graph built from formulas has the right nodes, areas, edges, gaps and order. Most
 * cases describe a workbook with Book, build it and compare the graph's answers as text; others
 * hand Items straight to Graph::build_ids to control their order and repeats. Hard reads and
 * influences are kept separately, so several tests check both for one formula. Edges, CellList and
 * reads_alike are also tested without a graph. The last test installs a profile sink that collects
 * events in shared storage.
 */
#include "engine_core/graph/graph.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "graph_support.h"

#include "engine_core/graph/profile.h"
#include "engine_core/text/parser.h"

namespace engine_core::graph {
namespace {

using test_support::Book;
using test_support::build;
using test_support::cell;
using test_support::cells;
using test_support::text_of;
using test_support::text_of_all;

// Finds an area by its printed range. When there is none the test is marked as failed, and the 0
// is returned only because a value is needed.
AreaId id_of(const Graph& g, std::string_view range) {
  for (AreaId i = 0; i < g.areas().size(); ++i)
    if (text_of(g.areas()[i]) == range) return i;
  ADD_FAILURE() << "no area " << range;
  return 0;
}

std::string area_list(const Graph& g, std::span<const AreaId> ids) {
  std::string out;
  for (const AreaId id : ids) out += (out.empty() ? "" : " ") + text_of(g.areas()[id]);
  return out;
}

TEST(GraphBuild, FormulaNodesComeFirstThenThePrecedentsTheyRead) {
  const auto b =
      build(Book().formula("A1", "=B1+C1").formula("B1", "=SUM(A2:A1048576)").formula("A5", "=D1").number("D1", 4));
  const Graph& g = b->graph;
  // A1, A5 and B1 hold formulas and come first, in cell order, which runs down a column before the
  // next one. B1 is also read by A1, but it stays among the formulas and is not repeated with the
  // precedents C1 and D1.
  EXPECT_EQ(text_of_all(g.nodes().identities()), "A1 A5 B1 C1 D1");
  EXPECT_EQ(g.nodes().formula_count(), 3u);
  EXPECT_EQ(text_of_all(g.nodes().get(cell("A1"))->cells), "B1 C1");
  EXPECT_EQ(text_of_all(g.nodes().get(cell("A5"))->cells), "D1");
  const auto b1 = g.nodes().get(cell("B1"));
  ASSERT_EQ(b1->hard_areas.size(), 1u);
  EXPECT_EQ(text_of_all(g.area_cells(b1->hard_areas[0])), "A5") << "C1 and D1 lie outside; empty cells are no members";
  EXPECT_FALSE(g.nodes().get(cell("C1"))) << "a precedent node is not a formula";
  EXPECT_FALSE(g.nodes().get(cell("D1")));
}

TEST(GraphBuild, AWholeColumnIsOneAreaWithOneMemberList) {
  Book book;
  for (int r = 1; r <= 200; ++r) book.formula("A" + std::to_string(r), "=" + std::to_string(r));
  // The 500 sums in column B and the count in C1 make 501 readers. A:A and $A:$A name the same
  // cells and must share one area; with an edge per member the graph would need 501 × 200 = 100200
  // edges.
  for (int r = 1; r <= 500; ++r) book.formula("B" + std::to_string(r), "=SUM(A:A)*" + std::to_string(r));
  book.formula("C1", "=COUNT($A:$A)");
  const auto b = build(book);
  const Graph& g = b->graph;
  ASSERT_EQ(g.areas().size(), 1u);
  EXPECT_EQ(text_of(g.areas()[0]), "A1:A1048576");
  EXPECT_EQ(g.area_cells(0).size(), 200u);
  EXPECT_EQ(g.area_hard_readers(0).size(), 501u);
  EXPECT_EQ(g.area_soft_readers(0).size(), 501u);
  EXPECT_EQ(g.nodes().hard_cells().targets.size(), 0u) << "no single-cell edge per member";
  for (const auto& a : {"A1", "A77", "A200"}) EXPECT_EQ(g.cell_areas(cell(a)).size(), 1u) << a;
  // The list exists because A3 is a node, but it is empty: A3 is read only through the area.
  EXPECT_TRUE(g.hard_readers(cell("A3"))->empty());
  // The readers come after the whole column in the order.
  const auto order = g.topo_order();
  ASSERT_TRUE(order);
  // The 200 formulas of column A take positions 0 to 199, so B1, the first reader, is at 200.
  EXPECT_EQ(text_of((*order)[199]), "A200");
  EXPECT_EQ(text_of((*order)[200]), "B1");
}

TEST(GraphBuild, OneAreaIdPerDistinctRange) {
  const auto b =
      build(Book().formula("A1", "=1").formula("A2", "=2").formula("C1", "=SUM(A1:A10)").formula("C2", "=MAX(A1:A10)"));
  const Graph& g = b->graph;
  ASSERT_EQ(g.areas().size(), 1u);
  EXPECT_EQ(text_of_all(g.area_cells(0)), "A1 A2");
  EXPECT_EQ(text_of_all(g.area_hard_readers(0)), "C1 C2");
  EXPECT_EQ(g.cell_areas(cell("A1")).size(), 1u);
  EXPECT_EQ(g.cell_areas(cell("A2")).size(), 1u);
  // Looking the range up must lead back to the id under which it is stored.
  EXPECT_EQ(g.area_id(g.areas()[0]), 0u);
}

TEST(GraphBuild, NodeIndicesFollowCellOrderAndReadersFollowInputOrder) {
  const auto set = books::Books::of(std::vector<merge::Source>{Book().source});
  const auto e1 = parser::parse("=C1*2");
  // Given deliberately out of cell order: the nodes come out sorted, while the readers of C1 keep
  // the order B1, A2, A1. C1 is no formula, so it follows the three formulas at index 3.
  const std::vector<Item> items{Item::parsed(cell("B1"), *e1), Item::parsed(cell("A2"), *e1),
                                Item::parsed(cell("A1"), *e1)};
  const Graph g = Graph::build_ids(items, set);
  EXPECT_EQ(text_of_all(g.nodes().keys()), "A1 A2 B1");
  EXPECT_EQ(*g.nodes().index(cell("C1")), 3u);
  EXPECT_EQ(text_of_all(*g.hard_readers(cell("C1"))), "B1 A2 A1");
  // A cell that is no node gives nothing at all, unlike a node without readers, which gives an
  // empty list.
  EXPECT_FALSE(g.hard_readers(cell("Z9")));
}

TEST(GraphBuild, ALookupTableIsHardReadWholeAndInfluencesAsItsParts) {
  const auto b = build(Book().formula("G1", "=VLOOKUP(E1, A1:C10, F1)").formula("G2", "=SUM(B1:C10)"));
  // A copy, because unselect changes the graph and b is const.
  Graph g = b->graph;
  const auto node = g.nodes().get(cell("G1"));
  EXPECT_EQ(area_list(g, node->hard_areas), "A1:C10");
  // The table is split into its key column A1:A10 and the rest, B1:C10. G2 sums exactly B1:C10, so
  // both formulas share that area and it has two soft readers.
  EXPECT_EQ(area_list(g, node->influence_areas), "A1:A10 B1:C10");
  EXPECT_EQ(area_list(g, g.nodes().value_part_areas(*g.nodes().index(cell("G1")))), "B1:C10");
  EXPECT_EQ(text_of_all(node->soft_cells), "") << "E1 and F1 are hard reads";
  EXPECT_EQ(text_of_all(g.area_soft_readers(id_of(g, "B1:C10"))), "G1 G2");

  // Takes away the value part on both sides: from the influences of G1 and from the soft readers
  // of the area. G2 reads the same area for itself and must stay.
  g.unselect(cell("G1"));
  EXPECT_EQ(area_list(g, g.nodes().get(cell("G1"))->influence_areas), "A1:A10");
  EXPECT_TRUE(g.nodes().value_part_areas(*g.nodes().index(cell("G1"))).empty());
  EXPECT_EQ(text_of_all(g.area_soft_readers(id_of(g, "B1:C10"))), "G2");
  EXPECT_EQ(area_list(g, g.nodes().get(cell("G1"))->hard_areas), "A1:C10") << "hard reads stay";
  g.unselect(cell("E1"));  // not a node: nothing happens
  // A second call for the same cell must change nothing.
  g.unselect(cell("G1"));
  EXPECT_EQ(text_of_all(g.area_soft_readers(id_of(g, "B1:C10"))), "G2");
}

TEST(GraphBuild, ReferenceOnlyUsesAreSoftReads) {
  // ROW needs only the address of A1, and OFFSET uses C1 only as a starting point, so neither
  // value is a hard read. D1 supplies the row shift and is one. The result of OFFSET may lie
  // anywhere, which puts B1 among the unbounded formulas.
  const auto b = build(Book().formula("B1", "=ROW(A1)+OFFSET(C1, D1, 0)").formula("B2", "=INDEX(A1:A9, 2)"));
  const Graph& g = b->graph;
  const auto b1 = g.nodes().get(cell("B1"));
  EXPECT_EQ(text_of_all(b1->cells), "D1");
  EXPECT_EQ(text_of_all(b1->soft_cells), "A1 C1");
  EXPECT_EQ(text_of_all(g.extra_readers(cell("A1"))), "B1");
  EXPECT_EQ(text_of_all(g.unbounded()), "B1");
  const auto b2 = g.nodes().get(cell("B2"));
  // INDEX picks one cell of A1:A9 when it is evaluated, so the range counts as an influence and
  // not as a hard read.
  EXPECT_TRUE(b2->hard_areas.empty());
  EXPECT_EQ(area_list(g, b2->influence_areas), "A1:A9");
}

TEST(GraphBuild, CellsInsideASpillReadAsTheAnchor) {
  const auto b = build(
      Book().formula("A1", "=SEQUENCE(3)").spills("A1:A3").formula("B1", "=A2+ROW(A3)").formula("B2", "=SUM(A2:A3)"));
  const Graph& g = b->graph;
  EXPECT_EQ(text_of_all(g.nodes().get(cell("B1"))->cells), "A1");
  EXPECT_EQ(text_of_all(g.nodes().get(cell("B1"))->soft_cells), "") << "A3 is the anchor, already a hard read";
  const auto b2 = g.nodes().get(cell("B2"));
  EXPECT_EQ(text_of_all(g.area_cells(b2->hard_areas[0])), "A1");
  // A2 and A3 both stand for the anchor, so the index lists A1 twice, while the area's member list
  // above holds it once.
  EXPECT_EQ(text_of_all(g.index().inside(g.areas()[b2->hard_areas[0]])), "A1 A1");
  const auto order = g.topo_order();
  ASSERT_TRUE(order);
  EXPECT_EQ(text_of_all(*order), "A1 B1 B2");
}

TEST(GraphBuild, UnparsedFormulasAreKeptIndexedAndPlacedUnderTheirGaps) {
  Book book;
  book.formula("A1", "=1").formula("A2", "=SUM(").formula("B1", "=SUM(A1:A5)+A2");
  // Declares the contents of A2:A3 as lost, which gives the graph its gap 0. A2 is in it and also
  // fails to parse, so both kinds of trouble meet in one cell.
  book.source.read_failures = {
      read::ReadFailure{read::ReadKind::Cells, std::string("Sheet1"), std::string("A2:A3"), std::nullopt, "lost"}};
  const auto b = build(book);
  const Graph& g = b->graph;
  ASSERT_EQ(g.failures().size(), 1u);
  EXPECT_EQ(text_of(g.failures()[0].cell), "A2");
  EXPECT_EQ(g.failures()[0].text, "SUM(");
  EXPECT_FALSE(g.failures()[0].error.empty());
  // Only A1 and B1 count: a formula that did not parse is kept as a failure and not as a formula
  // node.
  EXPECT_EQ(g.nodes().formula_count(), 2u);
  EXPECT_EQ(text_of_all(g.area_cells(0)), "A1 A2") << "an unparsed formula is still a member";
  EXPECT_EQ(text_of_all(g.nodes().get(cell("B1"))->cells), "A2") << "read as an ordinary precedent";
  ASSERT_EQ(g.gap_cells().count(0), 1u);
  // The failure's cell lies in the gap; B1 reads an area meeting it.
  EXPECT_EQ(text_of_all(g.gap_cells().at(0)), "A2 B1");
}

TEST(GraphBuild, PrecedentsAndReadersOfCells) {
  const auto b = build(Book()
                           .number("A1", 1)
                           .formula("A2", "=A1*2")
                           .formula("B1", "=A1+SUM(A1:A2)")
                           .formula("C1", "=SUM(A1:A2)+SUM(A2:A3)"));
  const Graph& g = b->graph;
  // B1 reads A1 directly and then A1 and A2 through the range, and the repeat is kept. In C1 the
  // second range adds A2 again, but A3 is empty and is not listed.
  EXPECT_EQ(text_of_all(g.precedents(cell("B1"))), "A1 A1 A2");
  EXPECT_EQ(text_of_all(g.precedents(cell("C1"))), "A1 A2 A2");
  EXPECT_TRUE(g.precedents(cell("A1")).empty()) << "a value cell reads nothing";
  // C1 is missing here because it reads A1 only through a range; B1 is listed for its direct read.
  EXPECT_EQ(text_of_all(*g.hard_readers(cell("A1"))), "A2 B1");
  const auto reads = g.hard_reads(cell("B1"));
  ASSERT_TRUE(reads);
  EXPECT_EQ(text_of_all(reads->cells), "A1");
  EXPECT_EQ(area_list(g, reads->areas), "A1:A2");
  // For a value cell this gives nothing, where precedents() gives an empty list.
  EXPECT_FALSE(g.hard_reads(cell("A1")));
}

TEST(GraphBuild, AddedInfluencesSkipHardReadsAndRepeatOtherwise) {
  const auto b = build(Book().number("A1", 1).formula("B1", "=A1").formula("C1", "=1"));
  Graph g = b->graph;
  // B1 already reads A1 as a hard read, so the influence is dropped.
  g.add_influence(cell("A1"), cell("B1"));
  EXPECT_TRUE(g.extra_readers(cell("A1")).empty());
  g.add_influence(cell("A1"), cell("C1"));
  g.add_influence(cell("A1"), cell("C1"));
  // Neither cell is a node, and the influence is recorded all the same.
  g.add_influence(cell("Z9"), cell("Y9"));
  EXPECT_EQ(text_of_all(g.extra_readers(cell("A1"))), "C1 C1");
  EXPECT_EQ(text_of_all(g.extra_readers(cell("Z9"))), "Y9");
}

TEST(GraphBuild, TheLastItemOfACellStandsForIt) {
  // Callers chain item lists (a model's formulas, then replacements for some cells): the
  // later item replaces the earlier one wholly, edges included.
  const auto set = books::Books::of(std::vector<merge::Source>{Book().source});
  const auto first = parser::parse("=B1+SUM(C1:C3)");
  const auto second = parser::parse("=D1");
  const auto b1 = parser::parse("=A1");
  // If the first A1 kept its reads, A1 and B1 would read each other, and C2, which reads A1, would
  // lie in the range C1:C3 that A1 sums. Only =D1 may count.
  const std::vector<Item> items{Item::parsed(cell("A1"), *first), Item::parsed(cell("B1"), *b1),
                                Item::parsed(cell("C2"), *b1), Item::parsed(cell("A1"), *second)};
  const Graph g = Graph::build_ids(items, set);
  EXPECT_EQ(text_of_all(g.nodes().get(cell("A1"))->cells), "D1");
  EXPECT_TRUE(g.nodes().get(cell("A1"))->hard_areas.empty());
  EXPECT_TRUE(g.hard_readers(cell("B1"))->empty());
  const auto order = g.topo_order();
  ASSERT_TRUE(order) << "the replaced formula's reads of B1 and C2 must not close loops";
  EXPECT_EQ(text_of_all(*order), "A1 B1 C2");
}

TEST(GraphBuild, ReferencesToOtherSheetsAndUnknownSheets) {
  const auto b = build(Book().formula("A1", "=Sheet2!B2+Nowhere!C3+SUM(Sheet2!A:A)").formula("A5", "=1", "Sheet2"));
  const Graph& g = b->graph;
  // A reference to an unknown sheet leaves no read behind, and it does not make the formula
  // unbounded either.
  EXPECT_EQ(text_of_all(g.nodes().get(cell("A1"))->cells), "Sheet2!B2");
  EXPECT_EQ(text_of_all(g.area_cells(0)), "Sheet2!A5");
  EXPECT_EQ(g.area_sheets().size(), 1u);
  EXPECT_TRUE(g.unbounded().empty());
}

TEST(GraphBuild, EdgesFromPairsKeepPairOrderWithinRows) {
  const std::vector<std::pair<NodeIndex, NodeIndex>> pairs{{2, 7}, {0, 5}, {2, 1}, {0, 9}};
  const Edges e = Edges::from_pairs(4, pairs);
  // Row r covers the targets from offsets[r] up to offsets[r + 1]. The rows hold 2, 0, 2 and 0
  // targets, which gives 0, 2, 2, 4, 4; an empty row repeats its offset. Row 2 keeps 7 before 1
  // because targets are not sorted.
  EXPECT_EQ(e.offsets, (std::vector<std::size_t>{0, 2, 2, 4, 4}));
  EXPECT_EQ(e.targets, (std::vector<NodeIndex>{5, 9, 7, 1}));
  const Edges l = Edges::from_lists({{5, 9}, {}, {7, 1}, {}});
  EXPECT_EQ(l.offsets, e.offsets);
  EXPECT_EQ(l.targets, e.targets);
}

TEST(GraphBuild, CellListSearchesInCellOrder) {
  const std::vector<CellId> table = cells({"A1", "A2", "B1", "C5"});
  // The list holds positions in the table and so stands for A1, B1 and C5, without A2. A search
  // that fails returns where the cell would be inserted: 1 for A2, and 3, the end, for D1.
  const std::vector<std::uint32_t> picks{0, 2, 3};
  const CellList list(table, picks);
  EXPECT_TRUE(list.binary_search(cell("B1")).found);
  EXPECT_EQ(list.binary_search(cell("B1")).position, 1u);
  EXPECT_FALSE(list.binary_search(cell("A2")).found);
  EXPECT_EQ(list.binary_search(cell("A2")).position, 1u);
  EXPECT_EQ(list.binary_search(cell("D1")).position, 3u);
}

// Two items read alike only when a graph would list the same reads for either, met in the same
// order: the hard reads and the influences both count.
TEST(GraphBuild, ItemsReadAlikeWhenTheirReadsAreTheSame) {
  test_support::Book b;
  b.name("Rate", "=Sheet1!$B$1");
  const books::Books set = books::Books::of(std::vector<merge::Source>{b.source});
  struct Case {
    const char* a;
    const char* b;
    reference::Delta offset_b;  // the second tree's offset; the first is read at C3 itself
    bool alike;
  };
  const std::vector<Case> cases = {
      {"=A1*2+B1", "=A1*2+B1", {}, true},
      {"=A1*2+B1", "=(A1*2)+B1", {}, true},             // a group reads what it holds
      {"=A1*2+B1", "=A1*3+B1", {}, true},               // constants read nothing
      {"=B1+A1", "=A1+B1", {}, true},                   // single cells are kept in cell order
      {"=Rate*2", "=$B$1*2", {}, true},                 // a name reads what it stands for
      {"=A2*2", "=A1*2", {0, 1}, true},                 // the same cell through the offset
      {"=A1*2", "=A1*2", {0, 1}, false},                // another cell through the offset
      {"=SUM(A1:B2)", "=SUM(A1:B2)+0", {}, true},
      {"=SUM(A1:B2)", "=SUM(A1:B3)", {}, false},
      {"=SUM(A1:A2)+SUM(B1:B2)", "=SUM(B1:B2)+SUM(A1:A2)", {}, false},  // areas met in another order
      {"=A1", "=ROW(A1)", {}, false},                   // a reference-only use is a soft read
      {"=VLOOKUP(1,A1:B4,2)", "=INDEX(A1:B4,1,2)", {}, false},
      {"=A1", "=INDIRECT(\"A1\")", {}, false},
  };
  const auto sheet = *set.key("Book1.xlsx", "Sheet1");
  // C3, as columns and rows count from zero. Both trees are read from this cell.
  const CellId at{sheet, 2, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    const auto a = parser::parse(c.a);
    const auto other = parser::parse(c.b);
    ASSERT_TRUE(a && other);
    EXPECT_EQ(reads_alike(Item::parsed(at, *a), Item::parsed(at, *other, c.offset_b), set), c.alike);
    // The same question with the items swapped must have the same answer.
    EXPECT_EQ(reads_alike(Item::parsed(at, *other, c.offset_b), Item::parsed(at, *a), set), c.alike);
  }
  const auto a = parser::parse("=A1");
  ASSERT_TRUE(a);
  EXPECT_FALSE(reads_alike(Item::parsed(at, *a), Item::failed(at, "=1+", "unexpected end"), set));
  // Two failed items are alike whatever their texts, since neither has a tree to read from.
  EXPECT_TRUE(reads_alike(Item::failed(at, "=1+", "unexpected end"), Item::failed(at, "=(", "unexpected end"), set));
}

// ---- Profile events -------------------------------------------------------------------------

std::mutex events_mutex;
std::vector<std::pair<std::string, std::uint64_t>> events;

// Appends under the lock, so events reported from several threads cannot corrupt the vector. The
// label is copied because a string_view does not keep its text alive.
void record(std::string_view label, std::uint64_t n) {
  const std::lock_guard lock(events_mutex);
  events.emplace_back(std::string(label), n);
}

TEST(GraphProfile, ConstructionReportsItsStepsAndStorage) {
  // The sink can be set once per process, so no test that runs earlier in the same program may set
  // one.
  ASSERT_TRUE(profile::set_sink(&record));
  EXPECT_FALSE(profile::set_sink(&record)) << "the sink is set once";
  EXPECT_TRUE(profile::enabled());
  // The sink stays installed, so the positions checked below count from the events of this build
  // alone.
  events.clear();
  const auto b = build(Book().formula("A1", "=SUM(B:B)").formula("B1", "=1").formula("B2", "=ROW(C1)"));
  std::vector<std::string> labels;
  for (const auto& [label, n] : events) labels.push_back(label);
  ASSERT_GE(labels.size(), 5u);
  EXPECT_EQ(labels[0], "graph.parsed");
  EXPECT_EQ(labels[1], "graph.index");
  EXPECT_EQ(labels[2], "graph.complete");
  EXPECT_EQ(labels[3], "graph.storage_snapshot_nodes");
  EXPECT_EQ(labels.back(), "graph.storage_snapshot_done");
  // The exact number of events is fixed here, so adding or removing one means changing this line.
  EXPECT_EQ(labels.size(), 26u);
  // The first and the last event both carry the number 3, and the workbook has three formulas.
  EXPECT_EQ(events[0].second, 3u);
  EXPECT_EQ(events.back().second, 3u);
  for (const auto& [label, n] : events)
    if (label == "bytes.area_cells.used") {
      // Column B has B1 and B2 as members, so the expected size is 24 + 2 × 16 = 56 bytes.
      EXPECT_EQ(n, 24u + 2u * 16u) << "one area, two members";
    }
}

}  // namespace
}  // namespace engine_core::graph
