/*
 * Builds small workbooks and checks the order in which their formulas would be calculated, or
 * which cells remain when a loop prevents a full order. Each case checks two results from the same
 * graph: the order, and the cells that lie on loops. They differ on purpose, since a formula that
 * merely reads a loop cannot be placed yet is no member of it.
 */
#include <gtest/gtest.h>

#include "graph_support.h"

#include "engine_core/graph/graph.h"

namespace engine_core::graph {
namespace {

using test_support::Book;
using test_support::build;
using test_support::cell;
using test_support::text_of_all;

// The order as text, or "unplaced: " and the cells left over.
std::string order_of(const Graph& g) {
  const Order o = g.topo_order();
  if (o) return text_of_all(*o);
  return "unplaced: " + text_of_all(o.error().cells);
}

// The order lists formulas only, so a workbook holding just values expects an empty text. With a
// loop, order holds the unplaced cells and loop only those that read themselves, directly or
// through others.
struct OrderCase {
  std::string what;
  std::vector<std::pair<std::string, std::string>> formulas;  // address, formula
  std::string order;
  std::string loop;
};

class RecalculationOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(RecalculationOrder, PlacesEveryFormulaAfterItsHardReadsOrNamesTheLoop) {
  const auto& c = GetParam();
  Book book;
  for (const auto& [address, text] : c.formulas) {
    // A leading equals sign makes a formula; other texts must be numbers, since std::stod throws
    // on anything it cannot read.
    if (text.starts_with("=")) {
      book.formula(address, text);
    } else {
      book.number(address, std::stod(text));
    }
  }
  const auto b = build(book);
  EXPECT_EQ(order_of(b->graph), c.order) << c.what;
  EXPECT_EQ(text_of_all(b->graph.cycle_members()), c.loop) << c.what;
}

// Cell order goes by column and then row, so A9 comes before Z1. Ready formulas wait in a queue:
// in the last case A1 and B1 start, A1 releases A2 behind B1, B1 releases C1 behind A2, and A2
// then releases B2, giving A1 B1 A2 C1 B2. Soft uses, such as the argument of ROW or the base of
// OFFSET, hold nothing back.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecalculationOrder,
    testing::Values(
        OrderCase{"no formulas", {{"A1", "1"}}, "", ""},
        OrderCase{"ready formulas first, in cell order",
                  {{"A1", "=1"}, {"A2", "=2"}, {"B1", "=A1"}, {"C1", "=A2+B1"}},
                  "A1 A2 B1 C1",
                  ""},
        OrderCase{"an area waits for all its formula members",
                  {{"B1", "=SUM(A1:A3)"}, {"A1", "=1"}, {"A3", "=C1"}, {"C1", "=5"}},
                  "A1 C1 A3 B1",
                  ""},
        OrderCase{"an area of values holds nothing back",
                  {{"B1", "=SUM(D1:D9)"}, {"D1", "1"}, {"D2", "2"}, {"A1", "=B1"}},
                  "B1 A1",
                  ""},
        OrderCase{"a formula reading itself", {{"A1", "=A1+1"}}, "unplaced: A1", "A1"},
        OrderCase{"a loop and a reader of it",
                  {{"A1", "=B1"}, {"B1", "=A1"}, {"C1", "=A1"}, {"D1", "=1"}},
                  "unplaced: A1 B1 C1",
                  "A1 B1"},
        OrderCase{"a formula reading an area holding itself", {{"A1", "=SUM(A1:A3)"}}, "unplaced: A1", "A1"},
        OrderCase{"a loop through an area",
                  {{"A1", "=SUM(B1:B2)"}, {"B2", "=A1*2"}, {"B1", "=7"}, {"C1", "=A1"}},
                  "unplaced: A1 B2 C1",
                  "A1 B2"},
        OrderCase{"two loops joined by one reader",
                  {{"A1", "=A2"}, {"A2", "=A1"}, {"B1", "=B2"}, {"B2", "=B1+A1"}, {"C1", "=C1"}},
                  "unplaced: A1 A2 B1 B2 C1",
                  "A1 A2 B1 B2 C1"},
        OrderCase{"reference-only uses close no loop", {{"A1", "=ROW(A1)"}}, "A1", ""},
        OrderCase{"an OFFSET base closes no loop", {{"A1", "=OFFSET(B1, 0, 0)"}, {"B1", "=A1"}}, "A1 B1", ""},
        OrderCase{"formulas released together go in cell order",
                  {{"Z1", "=1"}, {"C1", "=Z1"}, {"A5", "=Z1"}, {"B2", "=Z1"}, {"A9", "=2"}},
                  "A9 Z1 A5 B2 C1",
                  ""},
        OrderCase{"a formula released later queues behind those already waiting",
                  {{"A1", "=1"}, {"A2", "=A1"}, {"B1", "=2"}, {"B2", "=A2"}, {"C1", "=B1"}},
                  "A1 B1 A2 C1 B2",
                  ""}));

TEST(RecalculationOrder, AnEmptyGraph) {
  const Graph g = Graph::build_ids({}, books::Books{});
  const auto order = g.topo_order();
  // Stops the test if there is no order, because the next line dereferences it. An empty graph
  // must give an empty order, not an error.
  ASSERT_TRUE(order);
  EXPECT_TRUE(order->empty());
  EXPECT_TRUE(g.cycle_members().empty());
}

}  // namespace
}  // namespace engine_core::graph
