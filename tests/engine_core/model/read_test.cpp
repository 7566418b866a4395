/*
 * Checks how a failed read of a workbook becomes a gap, and which cells, names and areas that gap
 * covers. Each test builds a ReadFailure, passes it to Gap::make with an index and a workbook
 * name, and questions the result. Gap::make turns the range text into a zero-based rectangle,
 * which the cell and area questions then use. The kind of read decides which questions can be
 * answered yes, and a missing sheet, range or name widens the gap instead of emptying it.
 */
#include "engine_core/model/read.h"

#include <gtest/gtest.h>

namespace engine_core::read {
namespace {

using books::SheetKey;

// The reason is fixed, since only the diagnostic text shows it. The name defaults to none because
// most cases concern cells.
ReadFailure failure(ReadKind kind, std::optional<std::string> sheet, std::optional<std::string> range,
                    std::optional<std::string> name = std::nullopt) {
  return ReadFailure{kind, std::move(sheet), std::move(range), std::move(name), "unreadable"};
}

// Takes the column before the row, both from zero, so at(book, sheet, 2, 0) is C1.
graph::CellId at(std::string_view book, std::string_view sheet, std::uint32_t col, std::uint32_t row) {
  return graph::CellId{SheetKey::make(book, sheet), col, row};
}

// Corners may come in either order: C5:A1 gives columns 0 to 2 and rows 0 to 4. Text that is not
// one or two full A1 addresses gives no area, and the gap is still made.
TEST(Gap, ReadsItsRangeAsTheSmallestRectangleHoldingBothCorners) {
  struct Case {
    std::optional<std::string> range;
    std::optional<reference::Rect> area;
  };
  const Case cases[] = {
      {"C5:A1", reference::Rect{0, 0, 2, 4}},
      {"B2", reference::Rect{1, 1, 1, 1}},
      {"$A$1:$B$2", reference::Rect{0, 0, 1, 1}},
      {"R1C1", std::nullopt},
      {"A1:", std::nullopt},
      {":B2", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Gap g = Gap::make(4, "Model.xlsx", failure(ReadKind::Cells, "Data", c.range));
    EXPECT_EQ(g.area, c.area) << c.range.value_or("(none)");
    // Index and workbook are checked for every row, so they must survive a range that cannot be
    // read.
    EXPECT_EQ(g.index, 4u);
    EXPECT_EQ(g.workbook, "Model.xlsx");
  }
}

// Workbook and sheet compare without regard to case, and both corners of the area are inside it.
// Only the Cells and Arrays kinds hold cells here; Names and Tables hold none, whatever their
// range.
TEST(Gap, HoldsTheCellsOfItsWorkbookSheetAndArea) {
  struct Case {
    ReadKind kind;
    std::optional<std::string> sheet;
    // Both no range and an unreadable one leave the gap without an area, so it covers the whole
    // sheet. That errs towards reporting too much as unread rather than too little.
    std::optional<std::string> range;
    graph::CellId cell;
    bool holds;
  };
  // Column 16383 and row 1048575 are the last cell of an Excel sheet, XFD1048576, counted from
  // zero.
  const Case cases[] = {
      {ReadKind::Cells, "Data", "A1:B2", at("model.xlsx", "DATA", 0, 0), true},
      {ReadKind::Cells, "Data", "A1:B2", at("model.xlsx", "DATA", 1, 1), true},
      {ReadKind::Cells, "Data", "A1:B2", at("model.xlsx", "DATA", 2, 0), false},  // C1
      {ReadKind::Cells, "Data", "A1:B2", at("model.xlsx", "Other", 0, 0), false},
      {ReadKind::Cells, "Data", "A1:B2", at("other.xlsx", "Data", 0, 0), false},
      {ReadKind::Cells, "Data", "A1:B2", at("/x/Model.xlsx", "Data", 0, 0), false},  // whole name compared
      {ReadKind::Arrays, "Data", "A1:B2", at("Model.xlsx", "Data", 0, 1), true},
      {ReadKind::Names, "Data", "A1:B2", at("Model.xlsx", "Data", 0, 0), false},
      {ReadKind::Tables, std::nullopt, std::nullopt, at("Model.xlsx", "Data", 0, 0), false},
      {ReadKind::Cells, std::nullopt, std::nullopt, at("Model.xlsx", "Anything", 500, 9000), true},
      {ReadKind::Cells, "Data", std::nullopt, at("Model.xlsx", "data", 16383, 1048575), true},
      {ReadKind::Cells, "Data", std::nullopt, at("Model.xlsx", "Else", 0, 0), false},
      {ReadKind::Cells, "Data", "R1C1", at("Model.xlsx", "Data", 99, 99), true},  // no area: the whole sheet
  };
  for (const auto& c : cases) {
    const Gap g = Gap::make(0, "Model.xlsx", failure(c.kind, c.sheet, c.range));
    EXPECT_EQ(g.holds_cell(c.cell), c.holds) << g.debug() << " " << c.cell.display();
  }
}

TEST(Gap, HoldsNamesOfItsWorkbookSheetAndName) {
  // With neither sheet nor name given, any name in the workbook is held, but the workbook must
  // still match.
  const Gap any = Gap::make(0, "Model.xlsx", failure(ReadKind::Names, std::nullopt, std::nullopt));
  EXPECT_TRUE(any.holds_name("MODEL.XLSX", "Sheet1", "Rate"));
  EXPECT_TRUE(any.holds_name("Model.xlsx", "", "Anything"));
  EXPECT_FALSE(any.holds_name("Other.xlsx", "Sheet1", "Rate"));

  // When both sheet and name are given, both must match, again ignoring case.
  const Gap scoped = Gap::make(0, "Model.xlsx", failure(ReadKind::Names, "Sheet2", std::nullopt, "Rate"));
  EXPECT_TRUE(scoped.holds_name("Model.xlsx", "sheet2", "RATE"));
  EXPECT_FALSE(scoped.holds_name("Model.xlsx", "Sheet1", "Rate"));
  EXPECT_FALSE(scoped.holds_name("Model.xlsx", "Sheet2", "Base"));

  // A failed read of cells says nothing about names, even when it covers the whole workbook.
  const Gap cells = Gap::make(0, "Model.xlsx", failure(ReadKind::Cells, std::nullopt, std::nullopt));
  EXPECT_FALSE(cells.holds_name("Model.xlsx", "Sheet1", "Rate"));
}

TEST(Gap, MeetsAreasThatShareACell) {
  const auto area = [](std::uint32_t c1, std::uint32_t r1, std::uint32_t c2, std::uint32_t r2) {
    return graph::Area{SheetKey::make("Model.xlsx", "Data"), c1, r1, c2, r2};
  };
  const Gap c3d4 = Gap::make(0, "Model.xlsx", failure(ReadKind::Cells, "Data", "C3:D4"));
  // D1:D9 shares rows 1 to 3 with A1:C3 but lies one column to the right, so overlap is needed on
  // both axes.
  const Gap d1d9 = Gap::make(1, "Model.xlsx", failure(ReadKind::Cells, "Data", "D1:D9"));
  const Gap sheet = Gap::make(2, "Model.xlsx", failure(ReadKind::Cells, "Data", std::nullopt));
  // Its range would cover A1:C3, so only the kind makes the answer no.
  const Gap names = Gap::make(3, "Model.xlsx", failure(ReadKind::Names, "Data", "A1:Z99"));
  const graph::Area a1c3 = area(0, 0, 2, 2);
  EXPECT_TRUE(c3d4.meets_area(a1c3));  // they share C3
  EXPECT_FALSE(d1d9.meets_area(a1c3));
  EXPECT_TRUE(sheet.meets_area(a1c3));
  EXPECT_FALSE(names.meets_area(a1c3));
  // The rectangle contains C3:D4, so only the sheet tells them apart.
  EXPECT_FALSE(c3d4.meets_area(graph::Area{SheetKey::make("Model.xlsx", "Other"), 0, 0, 9, 9}));
}

// The sheet comes first, then the range, or the name if there is no range; when both are given the
// name is dropped. The text starts with a space so it can follow other words directly, and is
// empty when there is no place to name.
TEST(Gap, LocationNamesThePlace) {
  struct Case {
    std::optional<std::string> sheet, range, name;
    std::string location;
  };
  const Case cases[] = {
      {"Data", std::nullopt, "Rate", " (Data!Rate)"},   {std::nullopt, "A1:B2", "Rate", " (A1:B2)"},
      {"Data", "A1:B2", std::nullopt, " (Data!A1:B2)"}, {"Data", std::nullopt, std::nullopt, " (Data)"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Gap::make(0, "B.xlsx", failure(ReadKind::Names, c.sheet, c.range, c.name)).location(), c.location);
  }
}

// The text is compared exactly, so a field added, renamed or reordered in the output must be
// changed here too. B2 shows as 1 in all four bounds, since they count from zero.
TEST(Gap, DiagnosticTextListsEveryField) {
  const Gap g = Gap::make(7, "B.xlsx", failure(ReadKind::HiddenRows, "S", "B2"));
  EXPECT_EQ(g.debug(),
            "Gap { workbook: \"B.xlsx\", failure: ReadFailure { kind: HiddenRows, sheet: Some(\"S\"), range: "
            "Some(\"B2\"), name: None, reason: \"unreadable\" }, index: 7, area: Some(Rect { first_col: 1, "
            "first_row: 1, last_col: 1, last_row: 1 }) }");
}

}  // namespace
}  // namespace engine_core::read
