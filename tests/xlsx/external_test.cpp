#include "xlsx/external.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "biff_builder.h"
#include "zip_builder.h"

namespace xlsx::external {
namespace {

using ::testing::ElementsAre;
using testing::Entry;
using ::testing::HasSubstr;
using testing::TempFile;
using testing::zip_bytes;

std::string workbook_with(std::string_view references) {
  return R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
         R"(<sheet name="S" sheetId="1" r:id="rId1"/></sheets>)" +
         std::string(references) + "</workbook>";
}

std::string rels(std::string_view relationships) {
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         std::string(relationships) + "</Relationships>";
}

std::string link_rel(std::string_view target) {
  return rels(
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLinkPath" Target=")" +
      std::string(target) + R"(" TargetMode="External"/>)");
}

std::vector<std::string> links_of(const std::vector<Entry>& entries) {
  TempFile file(zip_bytes(entries));
  auto links = link_targets(file.path());
  EXPECT_TRUE(links.has_value()) << (links ? "" : links.error().text());
  return links.value_or(std::vector<std::string>{"<failed>"});
}

const std::string kTwoLinks = rels(R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
                                   R"(<Relationship Id="rId3" Target="externalLinks/externalLink1.xml"/>)"
                                   R"(<Relationship Id="rId4" Target="/xl/externalLinks/externalLink2.xml"/>)");

// The links of a workbook with two external references whose link parts point at these targets.
std::vector<std::string> two_links(std::string_view first, std::string_view second) {
  return links_of({
      {"xl/workbook.xml", workbook_with(R"(<externalReferences><externalReference r:id="rId3"/>)"
                                        R"(<externalReference r:id="rId4"/></externalReferences>)")},
      {"xl/_rels/workbook.xml.rels", kTwoLinks},
      {"xl/externalLinks/_rels/externalLink1.xml.rels", link_rel(first)},
      {"xl/externalLinks/_rels/externalLink2.xml.rels", link_rel(second)},
  });
}

TEST(LinkTargets, FileNamesInReferenceOrder) {
  EXPECT_THAT(two_links("file:///Volumes/Shared/Budget%20Plan.xlsx", "../Data/Sales.xlsx"),
              ElementsAre("Budget Plan.xlsx", "Sales.xlsx"));
}

TEST(LinkTargets, BrokenChainsKeepTheirPositions) {
  const auto links = links_of({
      {"xl/workbook.xml", workbook_with(R"(<externalReferences><externalReference r:id="rId9"/>)"
                                        R"(<externalReference r:id="rId3"/><externalReference r:id="rId4"/>)"
                                        R"(</externalReferences>)")},
      {"xl/_rels/workbook.xml.rels", kTwoLinks},
      // externalLink1 has relationships but none in them; externalLink2 has none at all.
      {"xl/externalLinks/_rels/externalLink1.xml.rels", rels("")},
  });
  EXPECT_THAT(links, ElementsAre("", "", ""));
}

// A binary workbook lists its links as records: links to other workbooks carry the
// relationship id of their link part; the link to itself and add-in links are not numbered.
TEST(LinkTargets, BinaryWorkbookLinksInRecordOrder) {
  using testing::Bytes;
  using testing::record;
  constexpr std::uint16_t kExternalBook = 355, kSelfLink = 357, kAddinLink = 667;
  Bytes workbook;
  workbook.add(record(kExternalBook, Bytes().wide32(u"rId4")))
      .add(record(kSelfLink, Bytes().u32(0)))
      .add(record(kAddinLink, Bytes()))
      .add(record(kExternalBook, Bytes().u32(0xFFFFFFFFu)))  // an id that cannot be read keeps its place
      .add(record(kExternalBook, Bytes().wide32(u"rId3")));
  const auto links = links_of({
      {"xl/workbook.bin", workbook.str()},
      {"xl/_rels/workbook.bin.rels", rels(R"(<Relationship Id="rId3" Target="externalLinks/externalLink1.bin"/>)"
                                          R"(<Relationship Id="rId4" Target="externalLinks/externalLink2.bin"/>)")},
      {"xl/externalLinks/_rels/externalLink1.bin.rels", link_rel("file:///C:/Models/Rates%202024.xlsb")},
      {"xl/externalLinks/_rels/externalLink2.bin.rels", link_rel("Sales.xlsx")},
  });
  EXPECT_THAT(links, ElementsAre("Sales.xlsx", "", "Rates 2024.xlsb"));
}

TEST(LinkTargets, NoReferencesNoWorkbookPartOrNoPackage) {
  EXPECT_TRUE(links_of({{"xl/workbook.xml", workbook_with("")}}).empty());
  EXPECT_TRUE(links_of({{"xl/workbook.bin", "binary"}}).empty());
  // References without any workbook relationships: empty names at every position.
  EXPECT_THAT(links_of({{"xl/workbook.xml", workbook_with(R"(<externalReferences><externalReference r:id="rId3"/>)"
                                                          R"(</externalReferences>)")}}),
              ElementsAre(""));

  TempFile not_zip("plain text");
  const auto failed = link_targets(not_zip.path());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text(), HasSubstr("is not a valid .xlsx (zip) package"));
  EXPECT_FALSE(link_targets("/nonexistent/book.xlsx"));
}

TEST(LinkTargets, FirstRelationshipInIdOrder) {
  const auto links = links_of({
      {"xl/workbook.xml",
       workbook_with(R"(<externalReferences><externalReference r:id="rId3"/></externalReferences>)")},
      {"xl/_rels/workbook.xml.rels", kTwoLinks},
      {"xl/externalLinks/_rels/externalLink1.xml.rels",
       rels(R"(<Relationship Id="rId2" Target="Second.xlsx"/><Relationship Id="rId1" Target="First.xlsx"/>)")},
  });
  EXPECT_THAT(links, ElementsAre("First.xlsx"));
}

// A file name written with XML references means the characters they stand for, and percent
// escapes are undone after them: a link to R&D.xlsx must name R&D.xlsx to match its workbook.
TEST(LinkTargets, ReferencesThenPercentEscapes) {
  EXPECT_THAT(two_links("file:///C:/Models/R&amp;D.xlsx", "Q%26A%20&#x41;%E6%9D%B1.xlsx"),
              ElementsAre("R&D.xlsx", "Q&A A\xE6\x9D\xB1.xlsx"));
  // A target with a reference that does not resolve keeps every reference as written.
  EXPECT_THAT(two_links("C:\\Models\\Plan.xlsx", "R&amp;D&bogus;.xlsx"),
              ElementsAre("Plan.xlsx", "R&amp;D&bogus;.xlsx"));
}

TEST(LinkTargets, PrefixedSpreadsheetMlWorkbook) {
  const auto links = links_of({
      {"xl/workbook.xml",
       R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
       R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
       R"(<x:externalReferences><x:externalReference r:id="rId3"/></x:externalReferences></x:workbook>)"},
      {"xl/_rels/workbook.xml.rels", kTwoLinks},
      {"xl/externalLinks/_rels/externalLink1.xml.rels", link_rel("Plan.xlsx")},
  });
  EXPECT_THAT(links, ElementsAre("Plan.xlsx"));
}

TEST(LinkTargets, PartPastTheLimitFails) {
  TempFile file(zip_bytes({{"xl/workbook.xml", workbook_with(std::string(2 << 20, ' '))}}));
  const auto failed = link_targets(file.path(), Limits{.part = 1 << 20, .file = 1 << 30});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text(), HasSubstr("xl/workbook.xml in " + file.path().string()));
}

TEST(ExternalReferenceRids, EveryIdAttributeInOrder) {
  EXPECT_THAT(external_reference_rids(
                  R"(<workbook><externalReference r:id="rIdX"/><externalReferences>)"
                  R"(<externalReference r:id="rId1" o:id="rId2" sheetId="3"/><externalReference r:id="a&amp;b"/>)"
                  R"(</externalReferences><externalReference r:id="rIdY"/></workbook>)"),
              ElementsAre("rId1", "rId2", "a&amp;b"));
}

TEST(RelTargets, IdsTargetsAndErrors) {
  const auto map =
      rel_targets(rels(R"(<Relationship Id="b" Target="B"/><Relationship Id="" Target="E"/>)"
                       R"(<Relationship Target="N"/><Relationship Id="a"/><Relationship Id="b" Target="B2"/>)"
                       R"(</Wrong><Relationship Id="c" Target="C"/>)"));
  EXPECT_THAT(map, ElementsAre(::testing::Pair("a", ""), ::testing::Pair("b", "B2")));
}

TEST(NormalisePart, Table) {
  EXPECT_EQ(normalise_part("externalLinks/externalLink1.xml"), "xl/externalLinks/externalLink1.xml");
  EXPECT_EQ(normalise_part("/xl/externalLinks/externalLink1.xml"), "xl/externalLinks/externalLink1.xml");
  EXPECT_EQ(normalise_part("//xl/a.xml"), "xl/a.xml");
  EXPECT_EQ(normalise_part("xl/"), "xl/");
  EXPECT_EQ(normalise_part("xl"), "xl/xl");
}

TEST(FileName, LastSegmentAndPercentEscapes) {
  EXPECT_EQ(file_name("C:\\Models\\Plan.xlsx"), "Plan.xlsx");
  EXPECT_EQ(file_name("a/b\\c/d.xlsx"), "d.xlsx");
  EXPECT_EQ(file_name("dir/"), "");
  EXPECT_EQ(file_name("%4z.xlsx"), "%4z.xlsx");
  EXPECT_EQ(file_name("50%"), "50%");
  EXPECT_EQ(file_name("a%2"), "a%2");
  EXPECT_EQ(file_name("%41%62"), "Ab");
  EXPECT_EQ(file_name("%FF.xlsx"), "\xEF\xBF\xBD.xlsx");
}

}  // namespace
}  // namespace xlsx::external
