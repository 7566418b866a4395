#include "workbook/shared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace workbook::shared {
namespace {

using xlsx::FormulaCell;
using xlsx::FormulaKind;

FormulaCell formula(std::string sheet, std::string cell, std::string text, FormulaKind kind = FormulaKind::Normal,
                    std::optional<std::uint32_t> index = std::nullopt) {
  FormulaCell c;
  c.sheet = std::move(sheet);
  c.cell = std::move(cell);
  c.formula = std::move(text);
  c.kind = kind;
  c.shared_index = index;
  return c;
}

FormulaCell master(std::string cell, std::string text, std::uint32_t index, std::string sheet = "S") {
  return formula(std::move(sheet), std::move(cell), std::move(text), FormulaKind::SharedMaster, index);
}

FormulaCell member(std::string cell, std::optional<std::uint32_t> index, std::string sheet = "S") {
  return formula(std::move(sheet), std::move(cell), "", FormulaKind::SharedFollower, index);
}

// The text each cell's formula gives, and whether it is a member of a group.
struct Got {
  std::string text;
  bool shared = false;
  friend bool operator==(const Got&, const Got&) = default;
};

std::vector<Got> texts(std::vector<FormulaCell> cells, std::uint64_t& orphans) {
  std::vector<Got> out;
  for (const auto& [cell, text] : source_formulas(std::move(cells), orphans)) {
    out.push_back({text.text().str(), text.shared() != nullptr});
  }
  return out;
}

TEST(SharedFormulas, MembersBorrowTheAnchorWithTheirPositions) {
  std::uint64_t orphans = 0;
  const auto got = source_formulas({member("B4", 0), master("B2", "A2*2", 0), member("B3", 0)}, orphans);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first.cell, "B4");
  ASSERT_NE(got[0].second.shared(), nullptr);
  EXPECT_EQ(got[0].second.shared()->col, 1u);
  EXPECT_EQ(got[0].second.shared()->row, 3u);
  EXPECT_EQ(got[0].second.text(), "A4*2");
  ASSERT_NE(got[1].second.plain(), nullptr);
  EXPECT_EQ(got[1].second.plain()->text, "A2*2");
  ASSERT_NE(got[2].second.shared(), nullptr);
  EXPECT_EQ(got[2].second.shared()->row, 2u);
  EXPECT_EQ(got[2].second.text(), "A3*2");
  // One master serves the whole group.
  EXPECT_EQ(got[0].second.shared()->master, got[2].second.shared()->master);
  EXPECT_EQ(orphans, 0u);
}

TEST(SharedFormulas, OrphansKeepTheirEmptyTextAndAreCounted) {
  std::uint64_t orphans = 0;
  const auto got =
      texts({master("B2", "1+A1", 0, "Other"), member("B3", 0), member("B4", std::nullopt), master("$C$2", "A1", 1),
             member("C3", 1), master("D0", "A1", 2), member("D3", 2), member("bad", 0, "Other")},
            orphans);
  EXPECT_EQ(got, (std::vector<Got>{{"1+A1", false},
                                   {"", false},
                                   {"", false},
                                   {"A1", false},
                                   {"", false},
                                   {"A1", false},
                                   {"", false},
                                   {"", false}}));
  EXPECT_EQ(orphans, 5u);
}

TEST(SharedFormulas, TheLaterAnchorOfAnIndexWins) {
  std::uint64_t orphans = 0;
  const auto got = texts({master("A1", "P1", 0), member("A2", 0), master("B1", "Y1", 0), member("B2", 0)}, orphans);
  EXPECT_EQ(got[1], (Got{"X2", true}));  // Y1 moved from B1 to A2: one column left, one row down
  EXPECT_EQ(got[3], (Got{"Y2", true}));
}

TEST(SharedFormulas, OtherCellsKeepTheirOwnText) {
  std::uint64_t orphans = 0;
  const auto got =
      texts({formula("S", "A1", "SUM(B:B)"), formula("S", "A2", "7", FormulaKind::SharedFollower, 3),
             formula("S", "A3", "{1}", FormulaKind::Array), formula("S", "A4", "", FormulaKind::DataTable)},
            orphans);
  EXPECT_EQ(got, (std::vector<Got>{{"SUM(B:B)", false}, {"7", false}, {"{1}", false}, {"", false}}));
  EXPECT_EQ(orphans, 0u);
}

TEST(SharedFormulas, TextsInPlaceLeaveTheCellsWhereTheyStand) {
  std::uint64_t orphans = 0;
  std::vector<FormulaCell> cells = {member("B3", 0), master("B2", "A2*Other!$C$1+A2", 0),
                                    formula("S", "C1", "SUM(A1:A9)"), member("B9", 7)};
  const auto texts = formula_texts(cells, orphans);
  ASSERT_EQ(texts.size(), 4u);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].cell, "B3");
  EXPECT_EQ(cells[3].cell, "B9");
  EXPECT_EQ(texts[0].text(), "A3*Other!$C$1+A3");
  EXPECT_EQ(texts[1].text(), "A2*Other!$C$1+A2");
  EXPECT_EQ(texts[2].text(), "SUM(A1:A9)");
  EXPECT_EQ(texts[3].text(), "");  // no anchor of index 7
  EXPECT_EQ(orphans, 1u);
  // A formula of its own is taken over, not copied; a member's anchor still holds its text.
  EXPECT_EQ(cells[2].formula, "");
  ASSERT_NE(texts[0].shared(), nullptr);
  EXPECT_EQ(texts[0].shared()->master->text(), "A2*Other!$C$1+A2");
}

TEST(SharedFormulas, SplitRef) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(split_ref("XFD1048576"), (P{16383, 1048575}));
  EXPECT_EQ(split_ref("xfd1"), (P{16383, 0}));
  EXPECT_EQ(split_ref("A+1"), (P{0, 0}));
  EXPECT_EQ(split_ref("A4294967295"), (P{0, 4294967294u}));
  for (const char* bad : {"XFE1", "A", "1", "AAAA1", "$A$1", "A0", "A4294967296", "A1 ", "", "A-1"}) {
    EXPECT_EQ(split_ref(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace workbook::shared
