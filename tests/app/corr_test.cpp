// Correlation group retagging against the stand-in Excel on Risk.xlsx.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/corr/corr.h"
#include "sim/mcfn.h"
#include "standin.h"
#include "windows_fixture.h"

namespace {

using namespace vantrio;
using vantrio::testing::kRiskBook;
using vantrio::testing::risk_formula;
using vantrio::testing::StandIn;

std::optional<sim::mcfn::Declaration> declared_at(const std::string& cell) {
  const auto declared = sim::mcfn::declared_text(risk_formula("Inputs", cell));
  if (!declared) return std::nullopt;
  if (const auto* a = std::get_if<sim::mcfn::Assumption>(&*declared)) return a->declaration;
  return std::nullopt;
}

TEST(CorrRegroup, TagsAreWrittenOrRefusedWithTheCellUnchanged) {
  StandIn s;
  vantrio::testing::open_risk(s);
  struct Case {
    std::string cell, name, tag;
    std::string refusal;  // empty: written
    std::optional<std::string> group = std::nullopt;
    std::optional<double> rho = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"C7", "Labour", "", "", std::nullopt},
      {"C4", "Sales", "Costs=0.7", "", "Costs", 0.7},
      {"C4", "Sales", "Costs", "", "Costs"},
      {"C4", "Sales", "a=b", "", "a=b"},
      {"C5", "Units", "Team \"A\" (east), west", "", "Team \"A\" (east), west"},
      {"C5", "Units", "Costs=1", "correlation group `Costs` states a coefficient of 1, which must be between -1 and 1"},
      {"C5", "Units", " Costs = -1.5 ",
       "correlation group `Costs` states a coefficient of -1.5, which must be between -1 and 1"},
      {"C5", "Renamed", "Costs", "Inputs!C5 no longer holds the assumption Renamed. Refresh, then try again."},
      {"D9", "Inputs!D9", "Costs", "Inputs!D9 no longer holds the assumption Inputs!D9. Refresh, then try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell + " " + c.tag);
    const std::string before = risk_formula("Inputs", c.cell);
    const auto done = corr::corr_regroup(kRiskBook, "Inputs", c.cell, c.name, c.tag);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.refusal);
      EXPECT_EQ(risk_formula("Inputs", c.cell), before);
      continue;
    }
    ASSERT_TRUE(done) << done.error();
    const auto d = declared_at(c.cell);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->correlation_group, c.group);
    EXPECT_EQ(d->group_rho, c.rho);
  }
}

TEST(CorrRegroup, CellReadingParametersStayByteForByte) {
  StandIn s;
  vantrio::testing::open_risk(s);
  const std::string before = risk_formula("Inputs", "C6");
  ASSERT_TRUE(corr::corr_regroup(kRiskBook, "Inputs", "C6", "Price", "Costs=0.4"));
  const std::string after = risk_formula("Inputs", "C6");
  EXPECT_TRUE(after.starts_with("=MC_NORMAL(B1,2,")) << after;
  EXPECT_NE(after.find("Costs=0.4"), std::string::npos) << after;
  ASSERT_TRUE(corr::corr_regroup(kRiskBook, "Inputs", "C6", "Price", ""));
  EXPECT_EQ(risk_formula("Inputs", "C6"), before);
}

}  // namespace
