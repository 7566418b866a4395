// The patterns a model's reader parses once for every copy of a formula: which rows a pattern
// leaves out, and that two formulas of one pattern always read alike.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/cli/formula_shape.h"
#include "engine_core/text/parser.h"

namespace vantrio::cli {
namespace {

std::string pattern_of(std::string_view formula) {
  std::string out = "stale";
  row_pattern(formula, out);
  return out;
}

TEST(FormulaShape, PatternLeavesOutTheRowsOfPlainReferencesOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"=A17*Inputs!$B$2+B17", "=A1*Inputs!$B$1+B1"},
      {"=SUM(F9:J100000)", "=SUM(F1:J1)"},
      {"=$XFD$1048576", "=$XFD$1"},
      {"=A1 B22", "=A1 B1"},
      {"=-c12%", "=-c1%"},
      // Rows outside the grid, a leading zero, row numbers of whole rows, numbers.
      {"=A0+A1048577+A012", "=A0+A1048577+A012"},
      {"=SUM(3:7)+1E22+12", "=SUM(3:7)+1E22+12"},
      // Words that are or may be something else: a function's name, a sheet's, a table's, a
      // longer word, a name of four letters, a spill, a word before a space.
      {"=LOG10(A2)+LOG10 (A3)", "=LOG10(A1)+LOG10 (A1)"},
      {"=Q3!A5+T2[x]+A1.5+ABCD7+A3#+A4 +R1C1", "=Q3!A1+T2[x]+A1.5+ABCD7+A3#+A4 +R1C1"},
      // Texts, quoted sheet names and brackets stay as written.
      {"=\"A5\"&'Q 3'!B7&[Book9.xlsx]S!C4", "=\"A5\"&'Q 3'!B1&[Book9.xlsx]S!C1"},
      {"", ""},
  };
  for (const auto& [formula, want] : cases) EXPECT_EQ(pattern_of(formula), want) << formula;
}

TEST(FormulaShape, OwnFunctionsAreSeenInAnyCase) {
  EXPECT_TRUE(mentions_own_functions("=MC_NORMAL(1,2,1)"));
  EXPECT_TRUE(mentions_own_functions("=1+_xlfn.mc_output(A1,\"x\")"));
  EXPECT_TRUE(mentions_own_functions("=Mc_"));
  EXPECT_FALSE(mentions_own_functions("=MC"));
  EXPECT_FALSE(mentions_own_functions("=SUM(MCA1)+M_C"));
}

// The template with its first hole ("{}") filled with `a` and any later one with `b`.
std::string fill(std::string_view t, std::string_view a, std::string_view b) {
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t.substr(i, 2) == "{}") {
      out += first ? a : b;
      first = false;
      ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

// Every formula of each template, with rows in and out of the grid put in its holes; whichever
// two share a pattern must both read or both not.
TEST(FormulaShape, FormulasOfOnePatternReadAlike) {
  const std::vector<std::string_view> templates = {
      "=A{}*2",         "=A{}*",          "=$A${}:$B${}",    "=LOG{}(2)",      "=LOG{} (2)",
      "=A{} (B{})",     "=1E{}",          "=A{}:5",          "=Q{}!A1",        "=T{}[x]",
      "=A{}#",          "=R{}C1",         "={A{}}",        "=A{}.5",         "='S{}'!A{}",
      "=\"A{}\"",       "=XFD{}",         "=XFE{}",          "=ZZZZ{}",        "=1:{}",
      "=A{}:A",         "=SUM(A{}",       "=a{}*b{}",        "=A{}:B{}:C{}",   "=A{} A{}",
      "=IF(A{},1,)",    "=A{}%",          "=-A{}^2",         "=@A{}",          "=S!A{}:S!B{}",
      "=A{}(1)",        "=A{}!B{}",       "=SUM(A{}:{})",    "=A{}:$B$C{}",    "=IMLOG{} (1)",
      // After a span of sheets only a cell or a range reads: a row out of the grid fails there.
      "=Sheet1:Sheet2!A{}", "=Sheet1:Sheet2!A{}:B{}", "=S{}:S2!A1",
  };
  const std::vector<std::string_view> rows = {"1", "2", "10", "99", "1048576", "0", "1048577", "07", "99999999"};
  for (const auto t : templates) {
    std::map<std::string, std::pair<std::string, bool>> seen;  // pattern: first formula, whether it reads
    for (const auto a : rows) {
      for (const auto b : rows) {
        const std::string formula = fill(t, a, b);
        const bool parses = engine_core::parser::parse(formula).has_value();
        const auto [at, fresh] = seen.emplace(pattern_of(formula), std::make_pair(formula, parses));
        if (!fresh) {
          EXPECT_EQ(parses, at->second.second) << formula << " and " << at->second.first;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantrio::cli
