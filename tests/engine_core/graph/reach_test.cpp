/*
 * Walks graphs of small workbooks upstream to what cells read and downstream to what reads them,
 * and compares the cells reached as text. Most tests share one model that mixes single reads, an
 * area, a reference-only use and a loop, so each can be asked with hard reads only or with soft
 * ones too. The others build their own workbooks for shared areas, values read only through an
 * area and long lists of readers.
 */
#include <gtest/gtest.h>

#include "graph_support.h"

#include "engine_core/graph/graph.h"

namespace engine_core::graph {
namespace {

using test_support::Book;
using test_support::build;
using test_support::cell;
using test_support::cells;
using test_support::text_of_all;

// The seeds are part of the result, so an expected text includes them. The extra edges lead from a
// cell to further cells it reads; in down they lead to further readers.
std::string up(const Graph& g, std::initializer_list<std::string_view> seeds, bool hard_only,
               const ExtraEdges& extra = {}) {
  return text_of_all(g.upstream(cells(seeds), hard_only, extra));
}

std::string down(const Graph& g, std::initializer_list<std::string_view> seeds, bool hard_only,
                 const ExtraEdges& extra = {}) {
  return text_of_all(g.downstream(cells(seeds), hard_only, extra));
}

// A1 (value) ← B1 = A1*2 ← C1 = B1+SUM(A1:A3) ← D1 = ROW(C1) ; A2 = 5 ; E1 = E2, E2 = E1
std::unique_ptr<test_support::Built> model() {
  // A3 stays empty, so it never shows up in a reach although C1 sums over it. D1 uses C1 only as a
  // reference, which makes that edge soft.
  return build(Book()
                   .number("A1", 1)
                   .formula("A2", "=5")
                   .formula("B1", "=A1*2")
                   .formula("C1", "=B1+SUM(A1:A3)")
                   .formula("D1", "=ROW(C1)")
                   .formula("E1", "=E2")
                   .formula("E2", "=E1"));
}

TEST(Reach, SeedsAloneAndRepeated) {
  const auto b = model();
  EXPECT_EQ(up(b->graph, {}, false), "");
  EXPECT_EQ(down(b->graph, {}, true), "");
  // Z9 is in no formula and holds nothing, yet a seed is returned even when the graph does not
  // know it.
  EXPECT_EQ(up(b->graph, {"Z9"}, false), "Z9");
  EXPECT_EQ(down(b->graph, {"Z9"}, false), "Z9");
  EXPECT_EQ(up(b->graph, {"A2", "A2"}, false), "A2");
}

TEST(Reach, FollowsCellsAndAreasTransitively) {
  const auto b = model();
  EXPECT_EQ(up(b->graph, {"C1"}, true), "A1 A2 B1 C1");
  EXPECT_EQ(down(b->graph, {"A1"}, true), "A1 B1 C1");
  EXPECT_EQ(down(b->graph, {"A2"}, true), "A2 C1") << "A2 reaches C1 only through the area";
}

TEST(Reach, SoftReadsCountUnlessHardOnly) {
  const auto b = model();
  EXPECT_EQ(up(b->graph, {"D1"}, true), "D1");
  // Only the first step, from D1 to C1, is soft; once C1 is reached, its hard reads bring in the
  // rest.
  EXPECT_EQ(up(b->graph, {"D1"}, false), "A1 A2 B1 C1 D1");
  EXPECT_EQ(down(b->graph, {"C1"}, true), "C1");
  EXPECT_EQ(down(b->graph, {"C1"}, false), "C1 D1");
  EXPECT_EQ(down(b->graph, {"A1"}, false), "A1 B1 C1 D1");
}

TEST(Reach, LoopsEndTheWalk) {
  const auto b = model();
  EXPECT_EQ(up(b->graph, {"E1"}, true), "E1 E2");
  EXPECT_EQ(down(b->graph, {"E2"}, false), "E1 E2");
}

TEST(Reach, MembersWithoutNodesReachTheAreaReaders) {
  const auto b = build(Book().number("D2", 1).number("D5", 2).formula("B1", "=SUM(D1:D9)").formula("B2", "=B1"));
  // D2 is read by no formula on its own, so its readers are found through the area D1:D9 that
  // holds it. D3 lies in the same range but is empty, and the walk ends there.
  EXPECT_EQ(down(b->graph, {"D2"}, true), "B1 B2 D2");
  EXPECT_EQ(down(b->graph, {"D3"}, true), "D3") << "an empty position is no member";
  EXPECT_EQ(up(b->graph, {"B2"}, true), "B1 B2 D2 D5");
}

TEST(Reach, ExtraEdgesApplyWhereTheirCellIsReached) {
  const auto b = model();
  ExtraEdges extra;
  extra[cell("Z1")] = cells({"Z2"});  // never reached
  extra[cell("B1")] = cells({"E1"});
  // The extra edge from B1 reaches E1, and the graph's own edge then leads on to E2. Z2 stays out
  // because Z1 is not reached.
  EXPECT_EQ(up(b->graph, {"C1"}, true, extra), "A1 A2 B1 C1 E1 E2");
  ExtraEdges readers;
  readers[cell("C1")] = cells({"F9"});
  readers[cell("F9")] = cells({"G9"});
  // F9 is not in the workbook, but its extra edge to G9 is still followed.
  EXPECT_EQ(down(b->graph, {"A1"}, true, readers), "A1 B1 C1 F9 G9");
}

TEST(Reach, AddedInfluencesAreSoftReaders) {
  auto b = model();
  // The first cell is the one read and the second its reader. From A2 the soft walk now also takes
  // E1 and then E2, which reads E1; the hard walk is unchanged.
  b->graph.add_influence(cell("A2"), cell("E1"));
  EXPECT_EQ(down(b->graph, {"A2"}, false), "A2 C1 D1 E1 E2");
  EXPECT_EQ(down(b->graph, {"A2"}, true), "A2 C1");
}

TEST(Reach, OverlappingAreasAreEachExpandedOnce) {
  const auto b = build(Book()
                           .formula("A2", "=1")
                           .formula("B1", "=SUM(A1:A3)")
                           .formula("B2", "=SUM(A2:A5)")
                           .formula("B3", "=COUNT(A1:A3)+B1"));
  // A2 lies in both areas, A1:A3 has two readers, and B3 is also reached through B1, yet each cell
  // is listed once.
  EXPECT_EQ(down(b->graph, {"A2"}, true), "A2 B1 B2 B3");
  EXPECT_EQ(text_of_all(b->graph.downstream_of(std::vector{cell("A2")}, false)), "A2 B1 B2 B3");
}

TEST(Reach, LongListsOfReadersAreWalkedWhole) {
  // A1 read alone by B1..B40 and through an area by C1..C40: longer lists than the walk stacks.
  Book book;
  book.number("A1", 1);
  std::string readers;
  for (int row = 1; row <= 40; ++row) {
    book.formula("B" + std::to_string(row), "=A1").formula("C" + std::to_string(row), "=SUM(A1:A2)");
    readers += " B" + std::to_string(row);
  }
  // A separate loop, because the result lists all of column B before column C.
  for (int row = 1; row <= 40; ++row) readers += " C" + std::to_string(row);
  const auto b = build(book);
  EXPECT_EQ(down(b->graph, {"A1"}, true), "A1" + readers);
  EXPECT_EQ(down(b->graph, {"A1"}, false), "A1" + readers);
}

}  // namespace
}  // namespace engine_core::graph
