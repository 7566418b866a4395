// The ordered set of cells: whatever order the cells arrive in, the set holds each once, in
// cell order (sheet, then column, then row), and answers membership by that order.

#include <gtest/gtest.h>

#include <vector>

#include "engine_core/reference/cell_set.h"

namespace engine_core::graph {
namespace {

CellId at(const char* sheet, std::uint32_t col, std::uint32_t row) {
  return CellId{books::SheetKey::make("Book1.xlsx", sheet), col, row};
}

std::vector<CellId> listed(const CellSet& set) { return {set.begin(), set.end()}; }

TEST(CellSet, AnyArrivalOrderGivesCellOrderWithoutRepeats) {
  // Column before row: B1 follows A2; a sheet named later in the alphabet follows every cell
  // of an earlier one.
  const std::vector<CellId> ordered{at("S1", 0, 0), at("S1", 0, 1), at("S1", 1, 0), at("S2", 0, 0)};
  struct Case {
    const char* name;
    std::vector<CellId> arrival;
  };
  const std::vector<Case> cases{
      {"sorted", ordered},
      {"row by row", {at("S1", 0, 0), at("S1", 1, 0), at("S1", 0, 1), at("S2", 0, 0)}},
      {"reversed with repeats", {at("S2", 0, 0), at("S1", 1, 0), at("S1", 1, 0), at("S1", 0, 1), at("S1", 0, 0),
                                 at("S2", 0, 0)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed(CellSet(c.arrival)), ordered) << c.name << ": built at once";
    EXPECT_EQ(listed(CellSet(c.arrival.begin(), c.arrival.end())), ordered) << c.name << ": from a range";
    CellSet one_by_one;
    for (const CellId& cell : c.arrival) one_by_one.insert(cell);
    EXPECT_EQ(listed(one_by_one), ordered) << c.name << ": one by one";
    CellSet in_two;
    const auto half = c.arrival.begin() + static_cast<std::ptrdiff_t>(c.arrival.size() / 2);
    in_two.insert(c.arrival.begin(), half);
    in_two.insert(half, c.arrival.end());
    EXPECT_EQ(listed(in_two), ordered) << c.name << ": merged in two parts";
  }
}

TEST(CellSet, MembershipAndInsertionReportWhatWasThere) {
  CellSet set{at("S1", 2, 5), at("S1", 0, 9)};
  EXPECT_TRUE(set.contains(at("S1", 2, 5)));
  EXPECT_FALSE(set.contains(at("S1", 2, 4)));
  EXPECT_FALSE(set.contains(at("S2", 2, 5)));  // same place, another sheet
  EXPECT_EQ(set.find(at("S1", 1, 0)), set.end());

  const auto [first, added] = set.insert(at("S1", 1, 0));  // between the two
  EXPECT_TRUE(added);
  EXPECT_EQ(*first, at("S1", 1, 0));
  const auto [again, added_again] = set.insert(at("S1", 1, 0));
  EXPECT_FALSE(added_again);
  EXPECT_EQ(*again, at("S1", 1, 0));
  EXPECT_EQ(set.size(), 3u);

  EXPECT_EQ(set.erase(at("S1", 0, 9)), 1u);
  EXPECT_EQ(set.erase(at("S1", 0, 9)), 0u);
  EXPECT_EQ(set, (CellSet{at("S1", 1, 0), at("S1", 2, 5)}));
  EXPECT_EQ(*set.rbegin(), at("S1", 2, 5));
}

}  // namespace
}  // namespace engine_core::graph
