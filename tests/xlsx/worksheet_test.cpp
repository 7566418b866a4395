#include "xlsx/worksheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xlsx {
namespace {

constexpr std::string_view kHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

SheetContext context_of(std::vector<std::string> strings = {}, std::vector<std::optional<std::string>> rich = {},
                        bool date1904 = false) {
  return SheetContext{std::move(strings), std::move(rich), date1904};
}

// The record a sheet whose sheetData holds `cells` (rows and what else the test writes) gives.
Workbook parse(std::string_view body, const SheetContext& context = context_of()) {
  Workbook wb;
  parse_sheet(std::string(kHead) + std::string(body) + "</worksheet>", "S", context, wb);
  return wb;
}

Workbook cells(std::string_view data, const SheetContext& context = context_of()) {
  return parse("<sheetData><row r=\"1\">" + std::string(data) + "</row></sheetData>", context);
}

ValueCell value(std::string cell, std::string text, ValueKind kind) {
  return {"S", std::move(cell), std::move(text), kind};
}

TEST(WorksheetXml, ValueCellsByType) {
  const std::vector<std::string> ten = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
  struct Case {
    std::string xml;
    std::vector<ValueCell> expected;
  };
  const std::vector<Case> cases = {
      {R"(<c r="A1"><v>3</v></c>)", {value("A1", "3", ValueKind::Number)}},
      {R"(<c r="A1" t="n"><v>1.5</v></c>)", {value("A1", "1.5", ValueKind::Number)}},
      {R"(<c r="A1" t="s"><v>3</v></c>)", {value("A1", "s3", ValueKind::Text)}},
      {R"(<c r="A1" t="s"><v> 3</v></c>)", {value("A1", "", ValueKind::Text)}},
      {R"(<c r="A1" t="s"><v>99</v></c>)", {value("A1", "", ValueKind::Text)}},
      {R"(<c r="A1" t="b"><v>1</v></c>)", {value("A1", "TRUE", ValueKind::Bool)}},
      {R"(<c r="A1" t="b"><v> 0 </v></c>)", {value("A1", "FALSE", ValueKind::Bool)}},
      {R"(<c r="A1" t="b"><v>0.0</v></c>)", {value("A1", "TRUE", ValueKind::Bool)}},
      {R"(<c r="A1" t="b"><v></v></c>)", {}},
      {R"(<c r="A1" t="e"><v>#N/A</v></c>)", {value("A1", "#N/A", ValueKind::Error)}},
      {R"(<c r="A1" t="str"><v>a_x000A_b</v></c>)", {value("A1", "a\nb", ValueKind::Text)}},
      {R"(<c r="A1" t="str"><v/></c>)", {value("A1", "", ValueKind::Text)}},
      {R"(<c r="A1" t="inlineStr"><is/></c>)", {value("A1", "", ValueKind::Text)}},
      {R"(<c r="A1" t="inlineStr"><is><r><t>ab</t></r><r><t>cd</t></r><rPh><t>xy</t></rPh></is></c>)",
       {value("A1", "abcd", ValueKind::Text)}},
      {R"(<c r="A1"><v/></c>)", {}},
      {R"(<c r="A1"/>)", {}},
      {R"(<c r="A1" t="n"><v>&#49;&amp;&bogus;2</v></c>)", {value("A1", "1&2", ValueKind::Number)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const Workbook wb = cells(c.xml, context_of(ten));
    EXPECT_EQ(wb.value_cells, c.expected);
    EXPECT_TRUE(wb.formula_cells.empty());
  }
}

TEST(WorksheetXml, FormulaCellsWithTheirCachedValues) {
  Workbook wb = cells(R"(<c r="A1" t="str"><f>"a"&amp;"b"</f><v></v></c>)"
                      R"(<c r="B1"><f>"x"</f><v></v></c>)"
                      R"(<c r="C1" t="s"><f>T("q")</f><v>7</v></c>)"
                      R"(<c r="D1" cm="1"><f>SEQUENCE(3)</f><v>1</v></c>)"
                      R"(<c r="E1"><f>"a_x000A_b"</f></c>)");
  ASSERT_EQ(wb.formula_cells.size(), 5u);
  const auto& a1 = wb.formula_cells[0];
  EXPECT_EQ(a1.formula, R"("a"&"b")");
  EXPECT_EQ(a1.cached, std::optional<std::string>(""));
  EXPECT_EQ(a1.cached_kind, ValueKind::Text);
  EXPECT_FALSE(a1.dynamic);
  EXPECT_EQ(wb.formula_cells[1].cached, std::nullopt);                     // an empty v of a number is no value
  EXPECT_EQ(wb.formula_cells[2].cached, std::optional<std::string>("7"));  // no lookup for formulas
  EXPECT_EQ(wb.formula_cells[2].cached_kind, ValueKind::Text);
  EXPECT_TRUE(wb.formula_cells[3].dynamic);
  EXPECT_EQ(wb.formula_cells[4].formula, "\"a\nb\"");
  EXPECT_TRUE(wb.value_cells.empty());
}

TEST(WorksheetXml, FormulaKindsAndGroups) {
  Workbook wb = cells(R"(<c r="B2"><f t="shared" ref="B2:B9" si="0">A1*2</f><v>2</v></c>)"
                      R"(<c r="B3"><f t="shared" si="0"/><v>4</v></c>)"
                      R"(<c r="B4"><f t="shared" si="-1"/></c>)"
                      R"(<c r="C2"><f t="array" ref="C2:C9">A1:A8*2</f><v>2</v></c>)"
                      R"(<c r="D2"><f t="dataTable" ref="D2:D3" dt2D="0" r1="A1"/><v>1</v></c>)"
                      R"(<c r="E2"><f t="Shared" si="4">1</f></c>)"
                      R"(<c r="F2"><f t="normal">2</f></c>)");
  ASSERT_EQ(wb.formula_cells.size(), 7u);
  const auto& master = wb.formula_cells[0];
  EXPECT_EQ(master.kind, FormulaKind::SharedMaster);
  EXPECT_EQ(master.shared_index, std::optional<std::uint32_t>(0));
  EXPECT_EQ(master.formula, "A1*2");
  EXPECT_EQ(master.array_ref, std::nullopt);  // a shared master's ref is not kept
  const auto& member = wb.formula_cells[1];
  EXPECT_EQ(member.kind, FormulaKind::SharedFollower);
  EXPECT_EQ(member.shared_index, std::optional<std::uint32_t>(0));
  EXPECT_EQ(member.formula, "");
  EXPECT_EQ(wb.formula_cells[2].shared_index, std::nullopt);
  EXPECT_EQ(wb.formula_cells[3].kind, FormulaKind::Array);
  EXPECT_EQ(wb.formula_cells[3].array_ref, std::optional<std::string>("C2:C9"));
  EXPECT_EQ(wb.formula_cells[4].kind, FormulaKind::DataTable);
  EXPECT_EQ(wb.formula_cells[4].array_ref, std::nullopt);
  EXPECT_EQ(wb.formula_cells[5].kind, FormulaKind::Normal);  // t is compared with its case
  EXPECT_EQ(wb.formula_cells[6].kind, FormulaKind::Normal);
}

TEST(WorksheetXml, RichValueErrorsReplaceTheShownError) {
  const auto rich = context_of({}, {std::string("#BLOCKED!"), std::nullopt});
  EXPECT_EQ(cells(R"(<c r="A1" t="e" vm="1"><v>#VALUE!</v></c>)", rich).value_cells,
            std::vector{value("A1", "#BLOCKED!", ValueKind::Error)});
  EXPECT_EQ(cells(R"(<c r="A1" t="e" vm="0"><v>#VALUE!</v></c>)", rich).value_cells,
            std::vector{value("A1", "#VALUE!", ValueKind::Error)});
  EXPECT_EQ(cells(R"(<c r="A1" t="str" vm="1"><v>VALUE</v></c>)", rich).value_cells,
            std::vector{value("A1", "VALUE", ValueKind::Text)});
  EXPECT_EQ(cells(R"(<c r="A1" t="e" vm="2"><v>#VALUE!</v></c>)", rich).value_cells,
            std::vector{value("A1", "#VALUE!", ValueKind::Error)});
  EXPECT_EQ(cells(R"(<c r="A1" t="e" vm="9"><v>#VALUE!</v></c>)", rich).value_cells,
            std::vector{value("A1", "#VALUE!", ValueKind::Error)});
  const auto formula = cells(R"(<c r="A1" t="e" vm="1"><f>X()</f><v>#VALUE!</v></c>)", rich).formula_cells;
  ASSERT_EQ(formula.size(), 1u);
  EXPECT_EQ(formula[0].cached, std::optional<std::string>("#BLOCKED!"));
}

TEST(WorksheetXml, HiddenRowsAndFilters) {
  const std::string rows = R"(<sheetData><row r="1" hidden="1"/><row r="5" hidden="1"/><row r="6" hidden="True"/>)"
                           R"(<row r="20" hidden="true"/><row r="21" hidden="1"/></sheetData>)";
  auto hidden = [](const Workbook& wb) {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (const auto& h : wb.hidden_rows) out.emplace_back(h.row, h.filtered);
    return out;
  };
  using P = std::pair<std::uint32_t, bool>;
  EXPECT_THAT(hidden(parse(rows + R"(<autoFilter ref="A1:D20"><filterColumn colId="0"/></autoFilter>)")),
              ::testing::ElementsAre(P{0, true}, P{4, true}, P{19, true}, P{20, false}));
  EXPECT_THAT(hidden(parse(rows + R"(<autoFilter ref="A1:D20"/>)")),
              ::testing::ElementsAre(P{0, false}, P{4, false}, P{19, false}, P{20, false}));
  EXPECT_THAT(hidden(parse(rows + R"(<autoFilter ref="$A$1:$D$20"><filterColumn colId="0"/></autoFilter>)")),
              ::testing::ElementsAre(P{0, true}, P{4, true}, P{19, true}, P{20, false}));
  EXPECT_THAT(hidden(parse(rows + R"(<autoFilter ref="A:D"><filterColumn colId="0"/></autoFilter>)")),
              ::testing::ElementsAre(P{0, false}, P{4, false}, P{19, false}, P{20, false}));
  EXPECT_EQ(parse(rows).hidden_rows.front().sheet, "S");
}

TEST(WorksheetXml, LotusSheetProperties) {
  EXPECT_THAT(parse(R"(<sheetPr transitionEvaluation="1"/>)").lotus_sheets, ::testing::ElementsAre("S"));
  EXPECT_THAT(parse(R"(<sheetPr transitionEvaluation="true"><tabColor/></sheetPr>)").lotus_sheets,
              ::testing::ElementsAre("S"));
  EXPECT_TRUE(parse(R"(<sheetPr transitionEvaluation="True"/>)").lotus_sheets.empty());
  EXPECT_TRUE(parse(R"(<sheetPr transitionEvaluation="yes"/>)").lotus_sheets.empty());
}

TEST(WorksheetXml, APartCutOffKeepsWhatWasComplete) {
  Workbook wb;
  parse_sheet(std::string(kHead) +
                  R"(<sheetData><row r="2" hidden="1"><c r="A2"><v>1</v></c><c r="B2"><v>2</v></c><c r="C2"><v>3)",
              "S", context_of(), wb);
  EXPECT_EQ(wb.value_cells, (std::vector{value("A2", "1", ValueKind::Number), value("B2", "2", ValueKind::Number)}));
  ASSERT_EQ(wb.hidden_rows.size(), 1u);
  EXPECT_EQ(wb.hidden_rows[0].row, 1u);

  Workbook broken;
  parse_sheet(std::string(kHead) + R"(<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"<v>2</v></c>)", "S",
              context_of(), broken);
  EXPECT_EQ(broken.value_cells, std::vector{value("A1", "1", ValueKind::Number)});
}

TEST(WorksheetXml, NamespacePrefixes) {
  // A prefix bound to SpreadsheetML reads like no prefix; one bound to nothing reads as nothing.
  Workbook bound;
  parse_sheet(R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
              R"(<x:sheetData><x:row r="1"><x:c r="A1"><x:v>5</x:v></x:c></x:row></x:sheetData></x:worksheet>)",
              "S", context_of(), bound);
  EXPECT_EQ(bound.value_cells, std::vector{value("A1", "5", ValueKind::Number)});
  Workbook unbound;
  parse_sheet(R"(<x:worksheet><x:sheetData><x:row r="1"><x:c r="A1"><x:v>5</x:v></x:c></x:row></x:sheetData>)"
              R"(</x:worksheet>)",
              "S", context_of(), unbound);
  EXPECT_TRUE(unbound.value_cells.empty());
}

// A cell or row without r stands just after the one before it.
TEST(WorksheetXml, CellsAndRowsWithoutAddressFollowThePreviousOne) {
  const Workbook wb =
      parse(R"(<sheetData><row><c><v>1</v></c><c><v>2</v></c><c r="E1"><v>3</v></c><c><v>4</v></c></row>)"
            R"(<row hidden="1"><c/><c><f>A1</f></c></row>)"
            R"(<row r="7"><c r="C7"><v>5</v></c><c t="s"><v>0</v></c></row><row><c><v>6</v></c></row>)"
            R"(</sheetData>)",
            context_of({"s"}));
  std::vector<std::string> addresses;
  for (const auto& c : wb.value_cells) addresses.push_back(c.cell);
  EXPECT_THAT(addresses, ::testing::ElementsAre("A1", "B1", "E1", "F1", "C7", "D7", "A8"));
  ASSERT_EQ(wb.formula_cells.size(), 1u);
  EXPECT_EQ(wb.formula_cells[0].cell, "B2");
  ASSERT_EQ(wb.hidden_rows.size(), 1u);
  EXPECT_EQ(wb.hidden_rows[0].row, 1u);
}

TEST(WorksheetXml, CellsPushedPastTheLastColumnHaveNoAddress) {
  const Workbook wb = cells(R"(<c r="XFD1"><v>1</v></c><c><v>2</v></c>)");
  ASSERT_EQ(wb.value_cells.size(), 2u);
  EXPECT_EQ(wb.value_cells[1].cell, "");
}

// Cells of type "d" hold ISO 8601 dates and read as serial numbers of the workbook's system.
TEST(WorksheetXml, DateCellsReadAsSerialNumbers) {
  const Workbook wb = cells(R"(<c r="A1" t="d"><v>2012-12-01</v></c><c r="B1" t="d"><v>1900-03-01T12:00:00</v></c>)"
                            R"(<c r="C1" t="d"><f>A1+1</f><v>2012-12-02</v></c><c r="D1" t="d"><v>soon</v></c>)");
  EXPECT_EQ(wb.value_cells,
            (std::vector{value("A1", "41244", ValueKind::Number), value("B1", "61.5", ValueKind::Number),
                         value("D1", "soon", ValueKind::Text)}));
  ASSERT_EQ(wb.formula_cells.size(), 1u);
  EXPECT_EQ(wb.formula_cells[0].cached, std::optional<std::string>("41245"));
  EXPECT_EQ(wb.formula_cells[0].cached_kind, ValueKind::Number);

  const Workbook in1904 = cells(R"(<c r="A1" t="d"><v>2012-12-01</v></c>)", context_of({}, {}, true));
  EXPECT_EQ(in1904.value_cells, std::vector{value("A1", "39782", ValueKind::Number)});
}

}  // namespace
}  // namespace xlsx
