#include "workbook/scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_core/text/parser.h"

namespace workbook::scope {
namespace {

namespace merge = engine_core::merge;
using engine_core::books::SheetKey;
using ::testing::ElementsAre;

SheetKey sheet() { return SheetKey::make("Book.xlsx", "S"); }

CellId at(std::uint32_t col, std::uint32_t row) { return CellId{sheet(), col, row}; }

merge::MergedCell cell(std::string address) {
  merge::MergedCell c;
  c.sheet = sheet();
  c.cell = std::move(address);
  return c;
}

merge::MergedCell value_cell(std::string address) {
  merge::MergedCell c = cell(std::move(address));
  c.content.v = merge::Content::Value{engine_core::value::Scalar::number(1)};
  return c;
}

merge::MergedCell formula_cell(std::string address, std::string_view text, engine_core::reference::Delta offset = {}) {
  merge::MergedCell c = cell(std::move(address));
  merge::Formula f;
  f.text = std::string(text);
  auto parsed = engine_core::parser::parse(text);
  f.tree = std::make_shared<const merge::Parsed>(
      parsed ? merge::Parsed(std::move(*parsed)) : tl::unexpected(merge::Unparsed{f.text, parsed.error().message}));
  f.offset = offset;
  c.content.v = std::move(f);
  return c;
}

merge::MergedCell spilling(std::string address, std::uint32_t rows, std::uint32_t cols) {
  merge::MergedCell c = formula_cell(std::move(address), "SEQUENCE(3,2)");
  c.spill = merge::Spill{merge::Spill::Extent{rows, cols}};
  return c;
}

TEST(FormulaTrees, FormulasOfTheModelInOrder) {
  merge::Merged merged;
  merged.cells.push_back(value_cell("A1"));
  merged.cells.push_back(formula_cell("B2", "A1*2", {0, 1}));
  merged.cells.push_back(formula_cell("C3", "1+"));
  merged.cells.push_back(formula_cell("not an address", "1"));
  merge::MergedCell taken = formula_cell("D4", "2");
  (void)taken.take_tree();
  merged.cells.push_back(std::move(taken));

  const auto trees = formula_trees(merged);
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[0].cell, at(1, 1));
  ASSERT_TRUE(std::holds_alternative<std::reference_wrapper<const engine_core::ast::Expr>>(trees[0].tree));
  const auto& tree = std::get<std::reference_wrapper<const engine_core::ast::Expr>>(trees[0].tree).get();
  EXPECT_EQ(&tree, &**merged.cells[1].content.formula()->tree);  // borrowed, not copied
  EXPECT_EQ(trees[0].offset, (engine_core::reference::Delta{0, 1}));
  EXPECT_EQ(trees[1].cell, at(2, 2));
  ASSERT_TRUE(std::holds_alternative<merge::Unparsed>(trees[1].tree));
  EXPECT_EQ(std::get<merge::Unparsed>(trees[1].tree).text, "1+");
}

TEST(SpillAliases, CellsOfASpillRangeMapToTheAnchor) {
  merge::Merged merged;
  merged.cells.push_back(spilling("B2", 3, 2));
  merge::MergedCell blocked = formula_cell("F1", "SEQUENCE(9)");
  blocked.spill = merge::Spill{merge::Spill::Blocked{}};
  merged.cells.push_back(std::move(blocked));
  merged.cells.push_back(value_cell("G1"));

  const auto aliases = spill_aliases(merged);
  std::vector<std::string> got;
  for (const auto& [cell, anchor] : aliases) got.push_back(a1_of(cell) + ">" + a1_of(anchor));
  EXPECT_THAT(got, ElementsAre("B3>B2", "B4>B2", "C2>B2", "C3>B2", "C4>B2"));

  EXPECT_THAT(seeds({at(2, 2)}, aliases), ElementsAre(at(2, 2), at(1, 1)));
  EXPECT_THAT(seeds({at(2, 2), at(2, 3)}, aliases), ElementsAre(at(2, 2), at(2, 3), at(1, 1), at(1, 1)));
  EXPECT_THAT(seeds({at(1, 1), at(9, 9)}, aliases), ElementsAre(at(1, 1), at(9, 9)));
}

TEST(SpillAliases, TheLaterOfOverlappingRangesWins) {
  merge::Merged merged;
  merged.cells.push_back(spilling("A1", 3, 1));
  merged.cells.push_back(spilling("A2", 2, 1));
  const auto aliases = spill_aliases(merged);
  EXPECT_EQ(aliases.at(at(0, 2)), at(0, 1));
  EXPECT_EQ(aliases.at(at(0, 1)), at(0, 0));  // the later anchor lies in the earlier range
  EXPECT_EQ(seeds({at(0, 1)}, aliases), (std::vector<CellId>{at(0, 1), at(0, 0)}));
}

// A recorded range of the whole sheet must not take hours or unbounded memory: ranges are cut
// at the sheet's edges and the aliases capped.
TEST(SpillAliases, AWholeSheetRangeIsBounded) {
  merge::Merged merged;
  merged.cells.push_back(spilling("A1", 1048576, 16384));
  merged.cells.push_back(spilling("XFD1048576", 5, 5));  // nothing past the edge
  const auto aliases = spill_aliases(merged, 5000);
  EXPECT_EQ(aliases.size(), 5000u);
  EXPECT_EQ(aliases.begin()->first, at(0, 1));
  EXPECT_EQ(aliases.rbegin()->first, at(0, 5000));  // column A, row by row

  merge::Merged edge;
  edge.cells.push_back(spilling("XFC1048575", 5, 5));
  EXPECT_EQ(spill_aliases(edge).size(), 3u);
}

TEST(CellAddresses, A1AndBack) {
  EXPECT_EQ(a1_of(at(27, 9)), "AB10");
  EXPECT_EQ(a1_of(at(16383, 1048575)), "XFD1048576");
  EXPECT_EQ(a1_of(at(0, 0)), "A1");
  EXPECT_EQ(a1_of(at(25, 0)), "Z1");
  EXPECT_EQ(a1_of(at(26, 0)), "AA1");
  EXPECT_EQ(a1_of(at(701, 0)), "ZZ1");

  EXPECT_EQ(cell_id(sheet(), "b7"), at(1, 6));
  EXPECT_EQ(cell_id(sheet(), "AAAA1"), at(18278, 0));
  EXPECT_EQ(cell_id(sheet(), "A+5"), at(0, 4));
  EXPECT_EQ(cell_id(sheet(), "A4294967295"), at(0, 4294967294u));
  for (const char* bad : {"B0", "$B$7", "7", "B7x", "", "B", "A4294967296", "AAAAAAAAAAAAAAAA1"}) {
    EXPECT_EQ(cell_id(sheet(), bad), std::nullopt) << bad;
  }
  for (const std::uint32_t col : {0u, 25u, 26u, 701u, 702u, 16383u, 18278u}) {
    EXPECT_EQ(cell_id(sheet(), a1_of(at(col, 41))), at(col, 41)) << col;
  }
}

}  // namespace
}  // namespace workbook::scope
