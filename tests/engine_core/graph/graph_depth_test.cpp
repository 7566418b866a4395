// A chain of a million formulas (A2 = A1+1, A3 = A2+1, …) must order, report its reach and
// find the loop that closes it without needing stack in proportion to its length: the work
// runs on a thread with the default stack size.

#include <gtest/gtest.h>

#include <thread>

#include "graph_support.h"

#include "engine_core/graph/graph.h"
#include "engine_core/text/parser.h"

namespace engine_core::graph {
namespace {

using test_support::cell;

constexpr std::uint32_t kChain = 1'000'000;

struct Chain {
  books::Books set = books::Books::of(std::vector<merge::Source>{test_support::Book().source});
  ast::Expr step = *parser::parse("=A1+1");  // read at A2; every later cell shares it
  ast::Expr close = *parser::parse("=A1000000+1");
  std::vector<Item> items;

  explicit Chain(bool closed) {
    const auto key = *set.key("Book1.xlsx", "Sheet1");
    items.reserve(kChain);
    if (closed) items.push_back(Item::parsed(CellId{key, 0, 0}, close));
    for (std::uint32_t r = 1; r < kChain; ++r)
      items.push_back(Item::parsed(CellId{key, 0, r}, step, reference::Delta{0, static_cast<std::int32_t>(r) - 1}));
  }
};

template <class F>
void on_a_plain_thread(F&& f) {
  std::thread t(std::forward<F>(f));
  t.join();
}

TEST(GraphDepth, AMillionFormulaChainOrdersAndReaches) {
  on_a_plain_thread([] {
    const Chain chain(false);
    const Graph g = Graph::build_ids(chain.items, chain.set);
    ASSERT_EQ(g.nodes().formula_count(), kChain - 1);
    const auto order = g.topo_order();
    ASSERT_TRUE(order);
    ASSERT_EQ(order->size(), kChain - 1);
    EXPECT_EQ(order->front(), cell("A2"));
    EXPECT_EQ(order->back(), cell("A1000000"));
    EXPECT_TRUE(g.cycle_members().empty());

    const auto down = g.downstream(std::vector{cell("A1")}, true);
    EXPECT_EQ(down.size(), kChain);
    const auto up = g.upstream(std::vector{cell("A1000000")}, false);
    EXPECT_EQ(up.size(), kChain);
  });
}

TEST(GraphDepth, TheLoopClosingAMillionFormulaChainIsFound) {
  on_a_plain_thread([] {
    const Chain chain(true);
    const Graph g = Graph::build_ids(chain.items, chain.set);
    const auto order = g.topo_order();
    ASSERT_FALSE(order);
    EXPECT_EQ(order.error().cells.size(), kChain);
    const CellSet loop = g.cycle_members();
    EXPECT_EQ(loop.size(), kChain);
    EXPECT_EQ(*loop.begin(), cell("A1"));
    EXPECT_EQ(*loop.rbegin(), cell("A1000000"));
  });
}

}  // namespace
}  // namespace engine_core::graph
