#include "xlsx/rich_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xlsx {
namespace {

using ::testing::ElementsAre;
using Names = std::vector<std::optional<std::string>>;

const std::string kStructures =
    R"(<rvStructures xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata" count="2">)"
    R"(<s t="_error"><k n="colOffset" t="i"/><k n="errorType" t="i"/><k n="rwOffset" t="i"/><k n="subType" t="i"/></s>)"
    R"(<s t="_linkedEntity"><k n="errorType" t="i"/></s></rvStructures>)";

std::string values(std::string_view rvs) {
  return R"(<rvData xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">)" + std::string(rvs) +
         "</rvData>";
}

std::string metadata(std::string_view records) {
  return R"(<metadata xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:xlrd="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">)"
         R"(<metadataTypes count="2"><metadataType name="XLDAPR" minSupportedVersion="120000"/>)"
         R"(<metadataType name="XLRICHVALUE" minSupportedVersion="120000"/></metadataTypes>)"
         R"(<futureMetadata name="XLRICHVALUE" count="3"><bk><extLst><ext uri="{3e2802c4}"><xlrd:rvb i="0"/></ext></extLst></bk>)"
         R"(<bk><extLst><ext><xlrd:rvb i="1"/></ext></extLst></bk><bk><extLst><ext><xlrd:rvb/></ext></extLst></bk>)"
         R"(<bk><extLst><ext><xlrd:rvb i="2"/></ext></extLst></bk></futureMetadata>)"
         R"(<futureMetadata name="XLDAPR"><bk><extLst><ext><xda:dynamicArrayProperties xmlns:xda="urn:x" fDynamic="1"/>)"
         R"(<xlrd:rvb i="9"/></ext></extLst></bk></futureMetadata>)"
         R"(<valueMetadata count="9">)" +
         std::string(records) + "</valueMetadata></metadata>";
}

TEST(RichErrorNames, SpillThroughTheWholeChain) {
  const auto names = rich_error_names(metadata(R"(<bk><rc t="2" v="0"/></bk>)"), kStructures,
                                      values(R"(<rv s="0"><v>1</v><v>8</v><v>0</v><v>0</v></rv>)"));
  EXPECT_EQ(names, (Names{"#SPILL!"}));
}

TEST(RichErrorNames, ErrorTypeValues) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {{"13", "#CALC!"},       {"0", "#NULL!"},        {" 10 ", "#BLOCKED!"},
                        {"7", "#GETTING_DATA"}, {"14", std::nullopt},   {"007", std::nullopt},
                        {"+1", std::nullopt},   {"word", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    const auto names = rich_error_names(metadata(R"(<bk><rc t="2" v="0"/></bk>)"), kStructures,
                                        values(std::string(R"(<rv s="0"><v>1</v><v>)") + c.value + "</v></rv>"));
    EXPECT_EQ(names, (Names{c.expected})) << c.value;
  }
}

TEST(RichErrorNames, RecordsThatDoNotReachAnErrorGiveNothing) {
  const auto names = rich_error_names(
      metadata(
          R"(<bk><rc t="1" v="0"/></bk><bk><rc t="0" v="0"/></bk><bk><rc v="0"/></bk><bk><rc t="2"/></bk>)"
          R"(<bk><rc t="3" v="0"/></bk><bk><rc t="2" v="1"/></bk><bk><rc t="2" v="2"/></bk><bk><rc t="2" v="7"/></bk>)"
          R"(<bk><rc t="+2" v="+0"/></bk>)"),
      kStructures,
      // Value 1 belongs to a structure that is not an error structure; value 2 points nowhere.
      values(R"(<rv s="0"><v>0</v><v>3</v></rv><rv s="1"><v>8</v></rv><rv s="9"><v>0</v><v>8</v></rv>)"));
  // t=1 names XLDAPR; t=0, missing t, t=3 out of range, missing v; the non-error structure;
  // block 2 is rich value 2 whose structure is missing; v=7 has no block; "+2"/"+0" read.
  EXPECT_EQ(names, (Names{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, "#REF!"}));
}

TEST(RichErrorNames, AnyPrefixAndEitherElementForm) {
  const auto names = rich_error_names(
      R"(<x:metadata xmlns:x="urn:any"><x:metadataTypes><x:metadataType name="XLRICHVALUE"></x:metadataType></x:metadataTypes>)"
      R"(<x:futureMetadata name="XLRICHVALUE"><x:bk><q:rvb i="1"></q:rvb></x:bk></x:futureMetadata>)"
      R"(<x:valueMetadata><x:bk><x:rc t="1" v="0"></x:rc></x:bk></x:valueMetadata></x:metadata>)",
      R"(<r:rvStructures><r:s t="_error"><r:k n="errorType"></r:k></r:s></r:rvStructures>)",
      R"(<r:rvData><r:rv s="0"><r:v/></r:rv><r:rv s="0"><r:v>4</r:v></r:rv></r:rvData>)");
  EXPECT_EQ(names, (Names{"#NAME?"}));
}

TEST(RichErrorNames, BrokenPartsKeepWhatTheyRead) {
  // The value part breaks inside its second rich value: only the first one counts.
  const auto names = rich_error_names(metadata(R"(<bk><rc t="2" v="0"/></bk><bk><rc t="2" v="1"/></bk>)"), kStructures,
                                      values(R"(<rv s="0"><v>0</v><v>5</v></rv><rv s="0"><v>0</v><v>6</x></rv>)"));
  EXPECT_EQ(names, (Names{"#NUM!", std::nullopt}));
  EXPECT_TRUE(rich_error_names("", kStructures, values("")).empty());
}

}  // namespace
}  // namespace xlsx
