#include <string>

#include <gtest/gtest.h>

#include "golden.h"
#include "wasmapi/declarations.h"

namespace {

using wasmapi::define::declarations_from;
using wasmapi::define::DeclarationsOut;
using wasmapi::define::FormulaRow;

TEST(Declarations, EachKindOfEntry) {
  const std::vector<FormulaRow> rows = {
      {"Sheet1", "A1", "=SUM(A1:A3)"},
      {"Sheet1", "A2", "=SUM((("},
      {"Sheet1", "B2", "=MC_NORMAL(100,10,0)"},
      {"Sheet1", "B3", "=MC_NORMAL(100,10,MC_STATIC(0,\"Sales\",\"g=0.5\"))"},
      {"Sheet1", "B4", "=MC_NORMAL(100,10,MC_STATIC(0,\"\",\"g\"))"},
      {"Sheet1", "B5", "=mc_normal(B1,B2,0)"},
      {"Sheet1", "C1", "=MC_OUTPUT(B2,\"\")"},
      {"Sheet1", "C2", "=MC_OUTPUT(B2,\"Profit\")"},
      {"Sheet1", "C3", "=MC_OUTPUT(B2)"},
      {"Sheet1", "C3", "=MC_OUTPUT(B2)"},
  };
  const DeclarationsOut d = declarations_from(rows, "Book1.xlsx");
  ASSERT_EQ(d.assumptions.size(), 4u);
  ASSERT_EQ(d.forecasts.size(), 4u);
  EXPECT_EQ(d.assumptions[0].name, "Sheet1!B2");
  EXPECT_EQ(d.assumptions[0].kind, "Normal");
  EXPECT_FALSE(d.assumptions[0].group);
  EXPECT_FALSE(d.assumptions[0].group_rho);
  EXPECT_EQ(d.assumptions[1].name, "Sales");
  EXPECT_EQ(d.assumptions[1].group, "g");
  EXPECT_EQ(d.assumptions[1].group_rho, 0.5);
  EXPECT_EQ(d.assumptions[2].group, "g");
  EXPECT_FALSE(d.assumptions[2].group_rho);
  EXPECT_EQ(d.assumptions[3].summary, "MC_NORMAL(B1, B2)");
  EXPECT_FALSE(d.assumptions[3].kind);
  EXPECT_EQ(d.forecasts[0].name, "Sheet1!C1");
  EXPECT_EQ(d.forecasts[1].name, "Profit");
  EXPECT_EQ(d.forecasts[2].summary.value_or("").rfind("Invalid declaration: ", 0), 0u);
  EXPECT_EQ(d.forecasts[3], d.forecasts[2]);  // nothing is de-duplicated
  EXPECT_TRUE(d.unreadable.empty());

  const std::vector<FormulaRow> golden_rows = {rows[3], rows[5], rows[7], rows[8]};
  const std::string text = jsonkit::to_text(
      [&](jsonkit::Writer& w) { write(w, declarations_from(golden_rows, "Book1.xlsx")); });
  EXPECT_EQ(text, golden("declarations.json"));
}

}  // namespace
