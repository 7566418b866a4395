#include "xlsx/shared_strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace xlsx {
namespace {

using ::testing::ElementsAre;

std::string sst(std::string_view items) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="9" uniqueCount="9">)" +
         std::string(items) + "</sst>";
}

TEST(SharedStrings, ItemsRunsAndPhoneticGuides) {
  const auto table = collect_shared_strings(
      sst(R"(<si><t>Total</t></si>)"
          R"(<si><r><rPr><b/></rPr><t>Net</t></r><r><t xml:space="preserve"> sales</t></r></si>)"
          "<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x83\x88\xE3\x82\xA6</t></rPh>"
          "<phoneticPr fontId=\"1\"/></si>"
          R"(<si><t>  padded  </t></si>)"
          R"(<si><t/></si>)"
          R"(<si/>)"
          R"(<si><t>A&amp;B&nbsp;C&#x41;</t></si>)"
          R"(<si><t>a_x000D_b</t></si>)"
          R"(<si><t>_x00</t><r><t>41_</t></r></si>)"
          R"(<si><t>line
two<![CDATA[hidden]]></t></si>)"));
  EXPECT_THAT(table, ElementsAre("Total", "Net sales", "\xE6\x9D\xB1\xE4\xBA\xAC", "  padded  ", "", "", "A&BCA",
                                 "a\rb", "A", "line\ntwo"));
}

TEST(SharedStrings, CutOffPartKeepsCompletedItems) {
  const std::string whole =
      sst("<si><t>1</t></si><si><t>2</t></si><si><t>3</t></si><si><t>4</t></si><si><t>five</t></si>");
  const auto table = collect_shared_strings(whole.substr(0, whole.find("five") + 2));
  EXPECT_THAT(table, ElementsAre("1", "2", "3", "4"));
  EXPECT_THAT(collect_shared_strings("<sst><si><t>1</t></si><si><t>2</b></si>"), ElementsAre("1"));
  EXPECT_TRUE(collect_shared_strings("").empty());
}

TEST(SharedStrings, PrefixedSpreadsheetMl) {
  const auto table = collect_shared_strings(
      R"(<x:sst xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main"><x:si><x:t>a</x:t></x:si>)"
      R"(<x:si><x:r><x:t>b</x:t></x:r><x:rPh><x:t>no</x:t></x:rPh><o:t xmlns:o="urn:o">no</o:t></x:si></x:sst>)");
  EXPECT_THAT(table, ElementsAre("a", "b"));
}

}  // namespace
}  // namespace xlsx
