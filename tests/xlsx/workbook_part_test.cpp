#include "xlsx/workbook_part.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xlsx {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr std::string_view kSheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string workbook_part_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<workbook xmlns=\"" + std::string(kSheetMain) +
         "\" xmlns:r=\"" + std::string(kRels) + "\">" + std::string(body) + "</workbook>";
}

TEST(RelationshipTargets, NormalisesTargets) {
  const auto targets =
      relationship_targets(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
    <Relationship Id="rId1" Type="t" Target="/xl/worksheets/sheet2.xml"/>
    <Relationship Id="rId2" Type="t" Target="worksheets/sheet2.xml"/>
    <Relationship Id="rId3" Target="xl/xl/x.xml"></Relationship>
    <Relationship Id="rId4" Target="../customXml/item1.xml"/>
    <Relationship Id="rId5"/>
    <Relationship Target="orphan.xml"/>
    <Relationship Id="rId6" Target="a&amp;b.xml"/>
    <Relationship Id="rId1" Target="worksheets/sheet9.xml"/>
  </Relationships>)");
  EXPECT_THAT(targets, ElementsAre(Pair("rId1", "xl/worksheets/sheet9.xml"), Pair("rId2", "xl/worksheets/sheet2.xml"),
                                   Pair("rId3", "xl/x.xml"), Pair("rId4", "xl/../customXml/item1.xml"),
                                   Pair("rId6", "xl/a&b.xml")));
  EXPECT_TRUE(relationship_targets("").empty());
}

TEST(RelationshipTargets, PrefixedRelationshipsAndSyntaxErrors) {
  const auto targets = relationship_targets(
      R"(<p:Relationships xmlns:p="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<p:Relationship Id="rId1" Target="worksheets/sheet1.xml"/><p:Relationship Id="rId2" Target="b.xml"></q>)"
      R"(<p:Relationship Id="rId3" Target="c.xml"/>)");
  EXPECT_THAT(targets, ElementsAre(Pair("rId1", "xl/worksheets/sheet1.xml"), Pair("rId2", "xl/b.xml")));
}

const RelationshipTargets kTargets = {{"rId1", "xl/worksheets/sheet1.xml"}, {"rId2", "xl/worksheets/sheet2.xml"}};

TEST(WorkbookPart, SheetsAndTheirParts) {
  Workbook wb;
  const auto to_read = read_workbook_part(workbook_part_xml(R"(<sheets>
      <sheet name="Inputs" sheetId="1" r:id="rId1"/>
      <sheet name="Gone" sheetId="2" r:id="rId3"/>
      <sheet name="R&amp;D" sheetId="3" r:id="rId2"/>
      <sheet sheetId="4"/>
    </sheets>)"),
                                          kTargets, wb);
  EXPECT_THAT(wb.sheets, ElementsAre("Inputs", "Gone", "R&D", ""));
  EXPECT_THAT(to_read,
              ElementsAre(Pair("Inputs", "xl/worksheets/sheet1.xml"), Pair("R&D", "xl/worksheets/sheet2.xml")));
  // No workbookView: the first sheet is active.
  EXPECT_EQ(wb.active_sheet, "Inputs");
}

TEST(WorkbookPart, DefinedNames) {
  Workbook wb;
  read_workbook_part(workbook_part_xml(R"(<sheets><sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId2"/></sheets>
    <definedNames>
      <definedName name="Rate">A!$B$1</definedName>
      <definedName name="Local" localSheetId="1">B!$C$3</definedName>
      <definedName name="Plus" localSheetId="+0">A!$A$1</definedName>
      <definedName name="Far" localSheetId="5">A!$D$4</definedName>
      <definedName name="Negative" localSheetId="-1">A!$E$5</definedName>
      <definedName name="Amp">"R&amp;D"&amp;A!B1&#65;</definedName>
      <definedName name="Unknown">"&foo;"</definedName>
      <definedName name="Escaped">"a_x000D_b"</definedName>
      <definedName name="Rate">A!$B$2</definedName>
      <definedName>A!$Z$1</definedName>
      <definedName name="Cut"><![CDATA[ignored]]>A!$F$6<!-- note --></definedName>
      <definedName name="Empty"/>
    </definedNames>)"),
                     kTargets, wb);
  EXPECT_THAT(wb.defined_names,
              ElementsAre(Pair("Amp", "\"R&D\"&A!B1A"), Pair("Cut", "A!$F$6"), Pair("Escaped", "\"a\rb\""),
                          Pair("Far", "A!$D$4"), Pair("Negative", "A!$E$5"), Pair("Rate", "A!$B$2"),
                          Pair("Unknown", "\"&foo;\"")));
  EXPECT_THAT(wb.scoped_names, ElementsAre(ScopedName{"Local", "B", "B!$C$3"}, ScopedName{"Plus", "A", "A!$A$1"}));
}

TEST(WorkbookPart, ScopeCountsOnlySheetsSeenSoFar) {
  Workbook wb;
  read_workbook_part(workbook_part_xml(R"(<sheets><sheet name="A"/></sheets>
    <definedNames><definedName name="Early" localSheetId="1">1</definedName></definedNames>
    <sheets><sheet name="B"/></sheets>)"),
                     {}, wb);
  EXPECT_THAT(wb.defined_names, ElementsAre(Pair("Early", "1")));
}

TEST(WorkbookPart, ActiveSheetDateSystemAndSetVersion) {
  struct Case {
    std::string body;
    std::optional<std::string> active;
    bool date1904;
    std::optional<std::uint32_t> set_version;
  };
  const std::string sheets = R"(<sheets><sheet name="A"/><sheet name="B"/><sheet name="C"/></sheets>)";
  const std::string ext_open = R"(<extLst><ext uri="{D14903EA-33C4-47F7-8F05-3474C54BE107}" )"
                               R"(xmlns:x15ac="http://schemas.microsoft.com/office/spreadsheetml/2010/11/ac">)";
  const Case cases[] = {
      {R"(<bookViews><workbookView activeTab="2"/></bookViews>)" + sheets, "C", false, std::nullopt},
      {R"(<bookViews><workbookView activeTab="7"/></bookViews>)" + sheets, std::nullopt, false, std::nullopt},
      {R"(<bookViews><workbookView activeTab="x"/></bookViews>)" + sheets, "A", false, std::nullopt},
      {R"(<bookViews><workbookView activeTab="1"/><workbookView/></bookViews>)" + sheets, "B", false, std::nullopt},
      {R"(<workbookPr date1904="1"/>)" + sheets, "A", true, std::nullopt},
      {R"(<workbookPr date1904="true"/>)" + sheets, "A", true, std::nullopt},
      {R"(<workbookPr date1904="0"/>)" + sheets, "A", false, std::nullopt},
      {R"(<workbookPr date1904="false"/>)" + sheets, "A", false, std::nullopt},
      {R"(<workbookPr date1904="1"/><workbookPr defaultThemeVersion="1"/>)" + sheets, "A", true, std::nullopt},
      {R"(<workbookPr/>)" + sheets, "A", false, std::nullopt},
      {sheets + ext_open + R"(<x15ac:version setVersion="2"/></ext></extLst>)", "A", false, 2u},
      {sheets + ext_open + R"(<x15ac:version setVersion="two"/></ext></extLst>)", "A", false, std::nullopt},
      {sheets + R"(<extLst><ext uri="{other}"><x15ac:version setVersion="2"/></ext></extLst>)", "A", false,
       std::nullopt},
      {sheets + ext_open + R"(</ext><version setVersion="3"/></extLst>)", "A", false, std::nullopt},
      {"", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Workbook wb;
    read_workbook_part(workbook_part_xml(c.body), {}, wb);
    EXPECT_EQ(wb.active_sheet, c.active) << c.body;
    EXPECT_EQ(wb.date1904, c.date1904) << c.body;
    EXPECT_EQ(wb.set_version, c.set_version) << c.body;
  }
}

TEST(WorkbookPart, SyntaxErrorKeepsWhatWasRead) {
  Workbook wb;
  read_workbook_part(workbook_part_xml(R"(<sheets><sheet name="A" r:id="rId1"/></sheet><sheet name="B"/></sheets>)"),
                     kTargets, wb);
  EXPECT_THAT(wb.sheets, ElementsAre("A"));
  EXPECT_EQ(wb.active_sheet, "A");
}

// Some producers write every SpreadsheetML element with a prefix; transitional or strict, the
// elements are the same.
TEST(WorkbookPart, PrefixedSpreadsheetMlElements) {
  for (const std::string_view ns : {std::string_view("http://schemas.openxmlformats.org/spreadsheetml/2006/main"),
                                    std::string_view("http://purl.oclc.org/ooxml/spreadsheetml/main")}) {
    Workbook wb;
    const auto to_read =
        read_workbook_part("<x:workbook xmlns:x=\"" + std::string(ns) + "\" xmlns:r=\"" + std::string(kRels) + "\">" +
                               R"(<x:workbookPr date1904="1"/><x:bookViews><x:workbookView activeTab="1"/></x:bookViews>
               <x:sheets><x:sheet name="A" r:id="rId1"/><x:sheet name="B" r:id="rId2"/></x:sheets>
               <x:definedNames><x:definedName name="N" localSheetId="0">A!$A$1</x:definedName>
               <x:definedName name="G">B!$B$2</x:definedName></x:definedNames>
               <x:extLst><x:ext uri="{D14903EA-33C4-47F7-8F05-3474C54BE107}"><v:version xmlns:v="urn:v" setVersion="5"/>
               </x:ext></x:extLst></x:workbook>)",
                           kTargets, wb);
    EXPECT_THAT(wb.sheets, ElementsAre("A", "B")) << ns;
    EXPECT_EQ(to_read.size(), 2u);
    EXPECT_TRUE(wb.date1904);
    EXPECT_EQ(wb.active_sheet, "B");
    EXPECT_THAT(wb.scoped_names, ElementsAre(ScopedName{"N", "A", "A!$A$1"}));
    EXPECT_THAT(wb.defined_names, ElementsAre(Pair("G", "B!$B$2")));
    EXPECT_EQ(wb.set_version, 5u);
  }
}

TEST(WorkbookPart, ElementsOfOtherNamespacesStayIgnored) {
  Workbook wb;
  read_workbook_part(workbook_part_xml(R"(<sheets><sheet name="A"/></sheets><extLst><ext uri="{x}"
      xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><xm:sheet name="Not"/>
      <xm:definedName name="Not">1</xm:definedName></ext></extLst>)"),
                     {}, wb);
  EXPECT_THAT(wb.sheets, ElementsAre("A"));
  EXPECT_TRUE(wb.defined_names.empty());
}

TEST(IsLotus, TransitionEvaluation) {
  EXPECT_TRUE(is_lotus(xml::Tag{"sheetPr", R"(transitionEvaluation="1")"}));
  EXPECT_TRUE(is_lotus(xml::Tag{"sheetPr", R"(codeName="S" transitionEvaluation="true")"}));
  for (const char* other : {R"(transitionEvaluation="True")", R"(transitionEvaluation="yes")",
                            R"(transitionEvaluation="0")", R"(transitionEntry="1")", ""}) {
    EXPECT_FALSE(is_lotus(xml::Tag{"sheetPr", other})) << other;
  }
}

}  // namespace
}  // namespace xlsx
