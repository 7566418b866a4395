#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_core/text/ast.h"
#include "wasmapi/riskplan_plan.h"

namespace {

using namespace wasmapi::riskplan;
using wasmapi::riskplan::Plan;  // named here: a batched neighbour brings in the import plan's Plan
using engine_core::ast::Expr;
using Cells = std::vector<std::vector<std::optional<double>>>;

// A workbook holding @RISK matrices by their texts and a few occupied cells.
class Source final : public CorrSource {
 public:
  std::map<std::string, MatrixRead> matrices;
  std::set<std::string> occupied;  // "Sheet!A1"
  tl::expected<MatrixRead, std::string> matrix(std::string_view, std::string_view text) const override {
    auto it = matrices.find(std::string(text));
    if (it == matrices.end()) return tl::unexpected("no range " + std::string(text));
    return it->second;
  }
  bool empty(std::string_view sheet, std::string_view cell) const override {
    return !occupied.contains(std::string(sheet) + "!" + std::string(cell));
  }
};

// C3:E5 on Sheet1: zero-based column 2, row 2.
MatrixRead c3e5(Cells rows) { return MatrixRead{"Sheet1", std::move(rows), 2, 2}; }

const Cells kThree = {{1, 0.5, 0.3}, {0.5, 1, 0.2}, {0.3, 0.2, 1}};

Member member(std::string cell, double position) {
  return Member{Write{"Sheet1", cell, "=RiskNormal(1,2)", "=MC_NORMAL(1,2,MC_STATIC(1,\"\",\"\"))", "assumption"},
                "Sheet1!" + cell, position};
}

TEST(CorrelationBlock, PlacesABlockBelowTheMatrix) {
  Source src;
  src.matrices["C3:E5"] = c3e5(kThree);
  auto block = correlation_block("Sheet1", "C3:E5", {member("B2", 3), member("B3", 1)}, &src);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->description, "C3:E5 as at Sheet1!B7 at Sheet1!B7 (2 assumptions)");
  ASSERT_EQ(block->writes.size(), 9u);
  EXPECT_EQ(block->writes[0].cell, "B7");
  EXPECT_EQ(block->writes[0].formula, "=MC_CORRMAT(\"\")");
  // Members in position order (B3 at 1, B2 at 3); the one coefficient comes from row 1, column 3.
  for (const Write& w : block->writes) {
    EXPECT_EQ(w.sheet, "Sheet1");
    EXPECT_EQ(w.expected, "");
    EXPECT_EQ(w.what, "");
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"B7", "=MC_CORRMAT(\"\")"}, {"C7", "=Sheet1!$B$3"}, {"B8", "=Sheet1!$B$3"}, {"D7", "=Sheet1!$B$2"},
      {"B9", "=Sheet1!$B$2"},        {"C8", "1"},            {"D8", "0.3"},          {"C9", "=D8"},
      {"D9", "1"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const Write& x : block->writes) got.emplace_back(x.cell, x.formula);
  EXPECT_EQ(got, expected);

  src.matrices["CorrA"] = c3e5(kThree);
  auto named = correlation_block("Sheet1", "CorrA", {member("B2", 1), member("B3", 2)}, &src);
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->description, "CorrA as \u201cCorrA\u201d at Sheet1!B7 (2 assumptions)");
  EXPECT_EQ(named->writes[0].formula, "=MC_CORRMAT(\"CorrA\")");
}

TEST(CorrelationBlock, Refusals) {
  Source src;
  src.matrices["C3:E5"] = c3e5(kThree);
  src.matrices["Ones"] = c3e5({{1, 1, 0}, {1, 1, 0}, {0, 0, 1}});
  src.matrices["Near"] = c3e5({{1, 0.999, 0}, {0.999, 1, 0}, {0, 0, 1}});
  src.matrices["Text"] = c3e5({{1, std::nullopt, 0}, {0, 1, 0}, {0, 0, 1}});
  src.matrices["Lower"] = c3e5({{1, 0.5, 0}, {std::nullopt, 1, 0}, {0, 0, 1}});
  src.matrices["Skew"] = c3e5({{1, 0.5, 0}, {0.501, 1, 0}, {0, 0, 1}});
  src.matrices["Huge"] = c3e5({{1, 2, 0}, {2, 1, 0}, {0, 0, 1}});
  src.matrices["Wide"] = c3e5({{1, 0.5}, {0.5, 1}, {0, 0}});
  src.matrices["A1:C3"] = MatrixRead{"Sheet1", kThree, 0, 0};
  src.matrices["Bad"] = c3e5({{1, 0.9, -0.9}, {0.9, 1, 0.9}, {-0.9, 0.9, 1}});
  struct Case {
    const char* matrix;
    std::vector<Member> members;
    const char* result;  // the description, or the message
  } cases[] = {
      {"C3:E5", {member("B3", 4), member("B2", 1)}, "Sheet1!B3 claims position 4 of C3:E5, which has 3"},
      {"C3:E5", {member("B3", 1e300), member("B2", 1)}, "Sheet1!B3 claims position 1e300 of C3:E5, which has 3"},
      {"C3:E5", {member("B2", 2), member("B3", 2)}, "Sheet1!B2 and Sheet1!B3 both claim position 2 of C3:E5"},
      {"Ones", {member("B2", 1), member("B3", 2)}, "Ones holds 1 at row 1, column 2; a correlation must be between -1 and 1"},
      {"Huge", {member("B2", 1), member("B3", 2)}, "Huge holds 2 at row 1, column 2; a correlation must be between -1 and 1"},
      {"Near", {member("B2", 1), member("B3", 2)}, "Near as \u201cNear\u201d at Sheet1!B7 (2 assumptions)"},
      {"Text", {member("B2", 1), member("B3", 2)}, "Text has no number at row 1, column 2"},
      {"Lower", {member("B2", 1), member("B3", 2)}, "Lower as \u201cLower\u201d at Sheet1!B7 (2 assumptions)"},
      {"Skew", {member("B2", 1), member("B3", 2)}, "Skew is not symmetric at row 1, column 2 (0.5 against 0.501)"},
      {"Wide", {member("B2", 1), member("B3", 2)}, "Wide is not a square range"},
      {"Missing", {member("B2", 1), member("B3", 2)}, "no range Missing"},
      {"A1:C3", {member("B2", 1), member("B3", 2)},
       "A1:C3 starts in column A, leaving no column for the block's headers; move it right by one"},
  };
  for (const Case& c : cases) {
    auto block = correlation_block("Sheet1", c.matrix, c.members, &src);
    EXPECT_EQ(block ? block->description.value_or("<none>") : block.error(), c.result) << c.matrix;
  }
  // A matrix the sampler cannot achieve is refused with the verdict's own text.
  auto bad = correlation_block("Sheet1", "Bad", {member("B2", 1), member("B3", 2), member("B4", 3)}, &src);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());

  src.occupied.insert("Sheet1!C8");
  auto taken = correlation_block("Sheet1", "C3:E5", {member("B2", 1), member("B3", 3)}, &src);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the block for it needs 9 empty cells below C3:E5, and Sheet1!C8 is not empty");

  EXPECT_EQ(correlation_block("Sheet1", "C3:E5", {member("B2", 1)}, nullptr).error(), "the matrix could not be read");
  auto one = correlation_block("Sheet1", "C3:E5", {member("B2", 1)}, &src);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->writes.empty());
  EXPECT_FALSE(one->description);
  auto none = correlation_block("Sheet1", "C3:E5", {}, &src);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->writes.empty());
}

std::optional<double> values(std::string_view, const Expr& e) {
  const std::string text = e.formula_text();
  if (text == "A1") return 10;
  if (text == "B1") return 2;
  return std::nullopt;
}

TEST(Plan, SummaryOfTheFiveKinds) {
  const std::vector<Row> rows = {
      {"Sheet1", "A1", "=RiskNormal(10,2)"},
      {"Sheet1", "A2", "=RiskTriang(1,2,3)"},
      {"Sheet1", "A3", "=RiskUniform(0,1,RiskSeed(4))"},
      {"Sheet1", "A9", "=RiskPearson5(2,3)"},
      {"Sheet1", "B1", "=RiskOutput()+A1"},
      {"Sheet1", "C10", "=RiskMean(B1)"},
      {"Sheet1", "D1", "=SUM(A1:A3)"},
  };
  const Plan p = plan(rows, values, nullptr);
  EXPECT_EQ(p.results, std::vector<std::string>{"Sheet1!C10 (RiskMean)"});
  EXPECT_EQ(p.notes, std::vector<std::string>{"Sheet1!A3: RiskSeed is not carried"});
  ASSERT_EQ(p.writes.size(), 4u);
  EXPECT_EQ(p.writes[0], (Write{"Sheet1", "A1", "=RiskNormal(10,2)", "=MC_NORMAL(10,2,MC_STATIC(10,\"\",\"\"))",
                                "assumption"}));
  EXPECT_EQ(p.writes[3], (Write{"Sheet1", "B1", "=RiskOutput()+A1", "=MC_OUTPUT(A1,\"Sheet1!B1\")", "forecast"}));
  const auto [text, complete] = summary(p);
  EXPECT_EQ(text,
            "Converted 3 assumptions and 1 forecast. 1 cell could not be converted and is still @RISK's: Sheet1!A9: "
            "RiskPearson5 has no Vantrio distribution; define this assumption by hand. 1 cell @RISK filled from its "
            "results was left as it is (Vantrio's results are in the report): Sheet1!C10 (RiskMean). Also: Sheet1!A3: "
            "RiskSeed is not carried. Save the workbook to keep them.");
  EXPECT_FALSE(complete);
}

Write w(std::string what, std::string expected = "=x") { return Write{"S", "A1", std::move(expected), "=y", std::move(what)}; }

TEST(Summary, Texts) {
  std::vector<std::string> ten, five;
  for (int i = 1; i <= 10; ++i) ten.push_back("r" + std::to_string(i));
  for (int i = 1; i <= 5; ++i) five.push_back("m" + std::to_string(i));
  struct Case {
    Plan plan;
    const char* text;
    bool complete;
  } cases[] = {
      {Plan{}, "Nothing was converted.", true},
      {Plan{{w("assumption"), w(""), w("")}, {}, {}, {}, {}, {}},
       "Converted 1 assumption and 2 inputs unmarked (RiskMakeInput). Save the workbook to keep them.", true},
      {Plan{{w("assumption"), w("assumption"), w("forecast"), w(""), w("", "")}, {}, {}, {}, {}, {}},
       "Converted 2 assumptions, 1 forecast and 1 input unmarked (RiskMakeInput). Save the workbook to keep them.",
       true},
      {Plan{{w("forecast"), w("forecast")}, {}, {}, {}, {}, {}},
       "Converted 2 forecasts. Save the workbook to keep them.", true},
      {Plan{{}, {}, ten, {}, {}, {}},
       "Nothing was converted. 10 cells could not be converted and are still @RISK's: r1; r2; r3; r4; r5; r6; r7; r8; "
       "and 2 more.",
       false},
      {Plan{{w("assumption")}, {"X!A1 (RiskMean)", "X!A2 (RiskMax)"}, {}, {"n1"}, five, {}},
       "Converted 1 assumption. 5 correlation matrices written as blocks of cells below @RISK's: m1; m2; m3; m4; and "
       "1 more. 2 cells @RISK filled from its results were left as they are (Vantrio's results are in the report): "
       "X!A1 (RiskMean); X!A2 (RiskMax). Also: n1. Save the workbook to keep them.",
       true},
      {Plan{{w("assumption"), w("", "")}, {}, {}, {}, {"m1"}, {}},
       "Converted 1 assumption. 1 correlation matrix written as a block of cells below @RISK's: m1. Save the workbook "
       "to keep them.",
       true},
  };
  for (const Case& c : cases) {
    const auto [text, complete] = summary(c.plan);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(complete, c.complete) << c.text;
  }
}

TEST(Plan, StaticValuesFromTheWorkbook) {
  const std::vector<Row> rows = {
      {"Sheet1", "C1", "=RiskNormal(A1,2)"},
      {"Sheet1", "C2", "=RiskNormal(Z9,2)"},
      {"Sheet1", "C3", "=RiskNormal(A1,-B1)"},
      {"Sheet1", "C4", "=RiskNormal(A1,B1,RiskTruncate(0,20))"},
  };
  const Plan p = plan(rows, values, nullptr);
  ASSERT_EQ(p.writes.size(), 2u);
  EXPECT_EQ(p.writes[0].formula, "=MC_NORMAL(A1,2,MC_STATIC(10,\"\",\"\"))");
  EXPECT_EQ(p.writes[0].what, "assumption");
  EXPECT_EQ(p.writes[1].formula.substr(0, 34), "=MC_TRUNC(MC_NORMAL(A1,B1,MC_STATI");
  ASSERT_EQ(p.refused.size(), 2u);
  EXPECT_EQ(p.refused[0], "Sheet1!C2: Vantrio could not read a number from Z9 to set the value the cell shows");
  EXPECT_EQ(p.refused[1].substr(0, 11), "Sheet1!C3: ");
}

TEST(Plan, CorrelationGroups) {
  Source src;
  src.matrices["C3:E5"] = c3e5(kThree);
  src.matrices["Sheet1!C3:E5"] = c3e5(kThree);
  const std::vector<Row> rows = {
      {"Sheet1", "B2", "=RiskNormal(1,2,RiskCorrmat(C3:E5,1))"},
      {"Sheet1", "A1", "=RiskUniform(0,1)"},
      {"Sheet1", "B3", "=RiskNormal(1,2,RiskCorrmat(C3:E5,2))"},
      {"Sheet2", "B2", "=RiskNormal(1,2,RiskCorrmat(Sheet1!C3:E5,1))"},
      {"Sheet2", "B3", "=RiskNormal(1,2,RiskCorrmat(Sheet1!C3:E5,3))"},
  };
  const Plan p = plan(rows, values, &src);
  // The unmatrixed write first, then the first group's members and block; the second group
  // names the same range from Sheet2, so its block would land on the first one's cells.
  ASSERT_EQ(p.writes.size(), 1u + 2u + 9u);
  EXPECT_EQ(p.writes[0].cell, "A1");
  EXPECT_EQ(p.writes[1].cell, "B2");
  EXPECT_EQ(p.writes[2].cell, "B3");
  EXPECT_EQ(p.writes[3].cell, "B7");
  EXPECT_EQ(p.matrices, std::vector<std::string>{"C3:E5 as at Sheet1!B7 at Sheet1!B7 (2 assumptions)"});
  const std::string why =
      "correlated through Sheet1!C3:E5 (RiskCorrmat); the block for it needs 9 empty cells below Sheet1!C3:E5, and "
      "Sheet1!B7 is not empty";
  EXPECT_EQ(p.refused, (std::vector<std::string>{"Sheet2!B2: " + why, "Sheet2!B3: " + why}));
  // The group's members and its block go to Excel in one batch.
  EXPECT_EQ(p.together, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 11}}));

  // The same range named with the sheet in another case is the same sheet's cells.
  Source lower = src;
  lower.matrices["sheet1!C3:E5"] = MatrixRead{"sheet1", kThree, 2, 2};
  const std::vector<Row> cased = {
      {"Sheet1", "B2", "=RiskNormal(1,2,RiskCorrmat(C3:E5,1))"},
      {"Sheet1", "B3", "=RiskNormal(1,2,RiskCorrmat(C3:E5,2))"},
      {"Sheet2", "B2", "=RiskNormal(1,2,RiskCorrmat(sheet1!C3:E5,1))"},
      {"Sheet2", "B3", "=RiskNormal(1,2,RiskCorrmat(sheet1!C3:E5,3))"},
  };
  const Plan q = plan(cased, values, &lower);
  EXPECT_EQ(q.writes.size(), 2u + 9u);
  ASSERT_EQ(q.refused.size(), 2u);
  EXPECT_NE(q.refused[0].find("and sheet1!B7 is not empty"), std::string::npos) << q.refused[0];

  // Without a source no member of a group is written.
  const Plan blind = plan(rows, values, nullptr);
  ASSERT_EQ(blind.writes.size(), 1u);
  EXPECT_EQ(blind.refused.size(), 4u);
  EXPECT_EQ(blind.refused[0],
            "Sheet1!B2: correlated through C3:E5 (RiskCorrmat); the matrix could not be read");
}

}  // namespace
