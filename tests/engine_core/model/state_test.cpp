#include "engine_core/model/state.h"

#include <gtest/gtest.h>

namespace engine_core::state {
namespace {

Divergence d(std::string cell, std::string excel, std::string computed) {
  return Divergence{"Book.xlsx", "Sheet1", std::move(cell), std::move(excel), std::move(computed)};
}

std::vector<Divergence> many(std::size_t n) {
  std::vector<Divergence> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(d("A" + std::to_string(i + 1), "1", "2"));
  return out;
}

std::optional<Action> select(std::string workbook, std::string sheet, std::string cell) {
  return Action{Action::Select{std::move(workbook), std::move(sheet), std::move(cell)}};
}
std::optional<Action> label(std::string text) { return Action{Action::Label{std::move(text)}}; }

const std::string kBlockedRun = " The run is blocked.";
const std::string kCellUnsure = "Vantrio could not determine whether the requested calculation reads this cell.";

TEST(Blocked, EveryKindGivesItsTexts) {
  struct Case {
    Blocked problem;
    std::string title;
    std::string explanation;
    std::string detail;
    std::optional<Action> action;
  };
  const std::string disagree =
      "It won't simulate until they agree \u2014 a disagreement here means results could be wrong in ways you "
      "wouldn't see.";
  const std::string unlisted =
      "3 cell(s) would have been dropped, and anything reading them would have come out as zero. This is a defect in "
      "Vantrio, not in your model \u2014 please report it.";
  const std::string twice =
      "Vantrio received two copies of the same workbook and can't tell which is current. This is a defect in "
      "Vantrio, not in your model \u2014 please report it.";
  const std::string numbered =
      "A formula refers to a linked workbook by number, a form Excel is not expected to hand Vantrio. Vantrio can't "
      "tell which workbook the number means, so it refuses rather than guess. Please report it.";
  const std::string pending =
      "The values on screen may not match the formulas behind them. Vantrio checks its own results against those "
      "values before running, so it needs Excel to be up to date.";
  const std::string same =
      "2 open workbooks are named Plan.xlsx, in different folders. Excel's formulas don't record which folder, so "
      "Vantrio can't tell them apart. Close the one you're not using.";
  const std::string loop =
      "These formulas refer back to themselves, directly or through other cells: Sheet1!A1, Sheet1!B1. Vantrio "
      "cannot calculate this loop.";
  const Case cases[] = {
      {{Blocked::UnreadPart{"Book.xlsx", "Defined names", "The names part is damaged"}},
       "Defined names could not be read in Book.xlsx",
       "The names part is damaged",
       "The names part is damaged Vantrio cannot exclude this missing information from the requested calculation. "
       "The run is blocked.",
       std::nullopt},
      {{Blocked::UnreadableWorkbook{true, "Book.xlsx", "the file is encrypted"}},
       "Workbook could not be read: Book.xlsx",
       "the file is encrypted. The workbook's formulas and Vantrio definitions are unavailable.",
       "the file is encrypted. The workbook's formulas and Vantrio definitions are unavailable. The requested "
       "calculation reads this workbook." +
           kBlockedRun,
       std::nullopt},
      {{Blocked::UnreadableWorkbook{false, "Book.xlsx", "gone"}},
       "Workbook could not be read: Book.xlsx",
       "gone. The workbook's formulas and Vantrio definitions are unavailable.",
       "gone. The workbook's formulas and Vantrio definitions are unavailable. Vantrio could not determine whether "
       "the requested calculation reads this workbook." +
           kBlockedRun,
       std::nullopt},
      {{Blocked::UnreadableCell{true, true, "Book.xlsx", "Sheet1", "B7", "the formula is cut short"}},
       "Formula could not be read at Sheet1!B7",
       "the formula is cut short.",
       "the formula is cut short. The requested calculation reads this cell." + kBlockedRun,
       select("Book.xlsx", "Sheet1", "B7")},
      {{Blocked::UnreadableCell{false, false, "Book.xlsx", "Sheet1", "B7", "bad"}},
       "Cell value could not be read at Sheet1!B7",
       "bad.",
       "bad. " + kCellUnsure + kBlockedRun,
       select("Book.xlsx", "Sheet1", "B7")},
      {{Blocked::NotConnected{"Rates.xlsx", "an assumption or forecast"}},
       "Rates.xlsx isn't connected",
       "an assumption or forecast reads Rates.xlsx, whose current cell values are unavailable to Vantrio.",
       "an assumption or forecast reads Rates.xlsx, whose current cell values are unavailable to Vantrio. No "
       "accepted cached value can supply this dependency for the run.",
       label("Open the workbook and click Vantrio once")},
      {{Blocked::UnlistedSheet{3, "Book.xlsx", "Hidden"}},
       "Book.xlsx sent cells for a sheet it didn't list: Hidden",
       unlisted,
       unlisted,
       std::nullopt},
      {{Blocked::SuppliedTwice{"Book.xlsx"}}, "Book.xlsx was supplied twice", twice, twice, std::nullopt},
      {{Blocked::NumberedLink{"Book.xlsx"}},
       "Book.xlsx refers to another workbook by number",
       numbered,
       numbered,
       std::nullopt},
      {{Blocked::Loop{{"Sheet1!A1", "Sheet1!B1"}}},
       "Sheet1!A1 refers back to itself",
       loop,
       loop + " The requested calculation depends on this loop, so the run is blocked.",
       std::nullopt},
      {{Blocked::Loop{}},
       "A cell refers back to itself",
       "These formulas refer back to themselves, directly or through other cells: . Vantrio cannot calculate this "
       "loop.",
       "These formulas refer back to themselves, directly or through other cells: . Vantrio cannot calculate this "
       "loop. The requested calculation depends on this loop, so the run is blocked.",
       std::nullopt},
      {{Blocked::PendingRecalculation{}},
       "Excel has formulas waiting to be recalculated",
       pending,
       pending,
       std::nullopt},
      {{Blocked::SameNameWorkbooks{2, "Plan.xlsx"}},
       "Two open workbooks are both called Plan.xlsx",
       same,
       same,
       label("Close the workbook you're not using")},
      {{Blocked::Disagreement{1, {d("C4", "12", "13")}}},
       "Vantrio and Excel disagree on 1 cell",
       disagree + "\nSheet1!C4 \u2014 Excel 12, we computed 13",
       disagree + "\nSheet1!C4 \u2014 Excel 12, we computed 13",
       select("Book.xlsx", "Sheet1", "C4")},
      {{Blocked::Disagreement{0, {}}}, "Vantrio and Excel disagree on 0 cells", disagree, disagree, std::nullopt},
      {{Blocked::FormulaNotComputable{true, true, "unexpected token", "Book.xlsx", "Sheet1", "D2"}},
       "Vantrio cannot parse the formula at Sheet1!D2",
       "Vantrio could not interpret the formula's syntax. Reported reason: unexpected token.",
       "Vantrio could not interpret the formula's syntax. Reported reason: unexpected token. The requested "
       "calculation reads this cell." +
           kBlockedRun,
       select("Book.xlsx", "Sheet1", "D2")},
      {{Blocked::FormulaNotComputable{false, false, "INFO is not supported", "Book.xlsx", "Sheet1", "D2"}},
       "Vantrio cannot evaluate the formula at Sheet1!D2",
       "Vantrio could not calculate a result for this formula. Reported reason: INFO is not supported.",
       "Vantrio could not calculate a result for this formula. Reported reason: INFO is not supported. " + kCellUnsure +
           kBlockedRun,
       select("Book.xlsx", "Sheet1", "D2")},
      {{Blocked::InvalidDefinition{"Book.xlsx", "Inputs", "C3",
                                   DefinitionError{DefinitionError::Kind::Syntax, "missing ')'"}}},
       "Invalid Vantrio definition syntax",
       "Inputs!C3: missing ')'",
       "Inputs!C3: missing ')'",
       select("Book.xlsx", "Inputs", "C3")},
      {{Blocked::InvalidDefinition{"Book.xlsx", "Inputs", "C3",
                                   DefinitionError{DefinitionError::Kind::Parameter, "sd must be positive"}}},
       "Invalid Vantrio definition parameter",
       "Inputs!C3: sd must be positive",
       "Inputs!C3: sd must be positive",
       select("Book.xlsx", "Inputs", "C3")},
      {{Blocked::NoForecast{}},
       "No forecast defined",
       "Select the cell whose range of outcomes you want, then press Define Forecast.",
       "Select the cell whose range of outcomes you want, then press Define Forecast.",
       std::nullopt},
      {{Blocked::NoAssumptions{}},
       "No assumptions defined",
       "Every trial would produce the same number.",
       "Every trial would produce the same number.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.problem.title(), c.title);
    EXPECT_EQ(c.problem.explanation(), c.explanation);
    EXPECT_EQ(c.problem.detail(), c.detail);
    EXPECT_EQ(c.problem.action(), c.action);
  }
}

TEST(Blocked, DivergenceLinesStopAtFiveAndCountTheRest) {
  const std::string first = "It won't simulate until they agree";
  const auto lines = [](const Blocked& b) {
    const std::string detail = b.detail();
    return std::count(detail.begin(), detail.end(), '\n');
  };
  const Blocked seven{Blocked::Disagreement{7, many(20)}};
  EXPECT_EQ(lines(seven), 6);
  EXPECT_TRUE(seven.detail().ends_with("\nSheet1!A5 \u2014 Excel 1, we computed 2\n\u2026and 2 more"));
  const Blocked five{Blocked::Disagreement{5, many(5)}};
  EXPECT_EQ(lines(five), 5);
  EXPECT_TRUE(five.detail().ends_with("Sheet1!A5 \u2014 Excel 1, we computed 2"));
  // The figure comes from the count, not from the length of the list.
  const Blocked short_list{Blocked::Disagreement{30, many(2)}};
  EXPECT_EQ(lines(short_list), 3);
  EXPECT_TRUE(short_list.detail().ends_with("\n\u2026and 25 more"));
  EXPECT_TRUE(seven.title() == "Vantrio and Excel disagree on 7 cells");
  EXPECT_EQ(seven.detail().substr(0, first.size()), first);
}

TEST(Warning, EveryKindGivesItsTexts) {
  struct Case {
    Warning warning;
    std::string title;
    std::string explanation;
    std::string detail;
  };
  const std::string differ = "Vantrio calculated a different result from the value Excel reported.";
  const std::string fixed =
      "The fixed value written in an assumption's Vantrio definition differs from the cell value Excel reported.";
  const std::string pending =
      "Excel reports pending calculation somewhere among the open workbooks. Run validates this model's stored "
      "values directly; if they disagree, it will report the differences as a warning.";
  const std::string closed =
      "Assumptions are only found in workbooks that are open. Values from a closed workbook are used exactly as "
      "Excel last computed them, so an assumption defined in one would be missing from this run \u2014 and the "
      "result would look more certain than it is.";
  const std::string lotus1 =
      "Vantrio inferred Lotus 1-2-3 compatibility (\"transition formula evaluation\") from Excel's stored values for "
      "Old. Vantrio uses those rules on these sheets, where text counts as 0 in arithmetic.";
  const std::string lotus3 =
      "Vantrio inferred Lotus 1-2-3 compatibility (\"transition formula evaluation\") from Excel's stored values for "
      "A, B and C. Vantrio uses those rules on these sheets, where text counts as 0 in arithmetic.";
  const Case cases[] = {
      {{Warning::CalculationsDiffer{{d("B2", "0.1", "0.2")}, 1}},
       "Vantrio calculations differ from Excel in 1 cell",
       differ + "\nSheet1!B2 \u2014 Excel 0.1, Vantrio 0.2",
       differ + "\nSheet1!B2 \u2014 Excel 0.1, Vantrio 0.2\nThe run can continue using Vantrio's calculations."},
      {{Warning::CalculationsDiffer{many(20), 9}},
       "Vantrio calculations differ from Excel in 9 cells",
       differ + "\nSheet1!A1 \u2014 Excel 1, Vantrio 2\nSheet1!A2 \u2014 Excel 1, Vantrio 2\nSheet1!A3 \u2014 Excel 1, "
                "Vantrio 2\nSheet1!A4 \u2014 Excel 1, Vantrio 2\nSheet1!A5 \u2014 Excel 1, Vantrio 2\n\u2026and 4 more",
       differ + "\nSheet1!A1 \u2014 Excel 1, Vantrio 2\nSheet1!A2 \u2014 Excel 1, Vantrio 2\nSheet1!A3 \u2014 Excel 1, "
                "Vantrio 2\nSheet1!A4 \u2014 Excel 1, Vantrio 2\nSheet1!A5 \u2014 Excel 1, Vantrio 2\n\u2026and 4 "
                "more\nThe run can continue using Vantrio's calculations."},
      {{Warning::DefinitionValuesDiffer{{d("C3", "5", "6")}, 2}},
       "Vantrio definition values differ from Excel in 2 cells",
       fixed + "\nSheet1!C3 \u2014 Excel reported 5, definition specifies 6",
       fixed + "\nSheet1!C3 \u2014 Excel reported 5, definition specifies 6\nThe run can continue. Vantrio uses the "
               "definition's fixed value for the initial calculation and samples its distribution during trials."},
      {{Warning::CachedValues{"Rates.xlsx", 1}},
       "1 value from Rates.xlsx used as cached",
       "Rates.xlsx is not open. Its values are available only from Excel's last calculation.",
       "Rates.xlsx is not open. The run can continue using the values Excel last calculated for it, held constant "
       "across every trial."},
      {{Warning::CachedValues{"Rates.xlsx", 0}},
       "0 values from Rates.xlsx used as cached",
       "Rates.xlsx is not open. Its values are available only from Excel's last calculation.",
       "Rates.xlsx is not open. The run can continue using the values Excel last calculated for it, held constant "
       "across every trial."},
      {{Warning::AssumptionNotRead{"Book.xlsx", "Inputs", "C3", "Growth"}},
       "Growth isn't read by the forecast",
       "Book.xlsx Inputs!C3 is defined but does not affect this result.",
       "Book.xlsx Inputs!C3 is defined but does not affect this result."},
      {{Warning::AssumptionNotRead{"Book.xlsx", "Inputs", "C3", ""}},
       "Book.xlsx Inputs!C3 isn't read by the forecast",
       "Book.xlsx Inputs!C3 is defined but does not affect this result.",
       "Book.xlsx Inputs!C3 is defined but does not affect this result."},
      {{Warning::PendingRecalculation{}}, "Excel has formulas waiting to be recalculated", pending, pending},
      {{Warning::ClosedWorkbooks{{"A.xlsx"}}}, "Open A.xlsx if it defines assumptions", closed, closed},
      {{Warning::ClosedWorkbooks{{"A.xlsx", "B.xlsx"}}},
       "Open A.xlsx and B.xlsx if they define assumptions",
       closed,
       closed},
      {{Warning::LotusSheets{{"Old"}}}, "1 sheet calculated by Lotus 1-2-3 rules, as Excel does", lotus1, lotus1},
      {{Warning::LotusSheets{{"A", "B", "C"}}},
       "3 sheets calculated by Lotus 1-2-3 rules, as Excel does",
       lotus3,
       lotus3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.warning.title(), c.title);
    EXPECT_EQ(c.warning.explanation(), c.explanation);
    EXPECT_EQ(c.warning.detail(), c.detail);
  }
}

TEST(State, JoinAnd) {
  EXPECT_EQ(join_and({}), "");
  EXPECT_EQ(join_and({"A"}), "A");
  EXPECT_EQ(join_and({"A", "B"}), "A and B");
  EXPECT_EQ(join_and({"A", "B", "C"}), "A, B and C");
  EXPECT_EQ(join_and({"A", "B", "C", "D"}), "A, B, C and D");
}

TEST(State, DefinitionErrorShowsItsMessageAlone) {
  const DefinitionError e{DefinitionError::Kind::Parameter, "sd must be positive"};
  EXPECT_EQ(e.display(), "sd must be positive");
}

}  // namespace
}  // namespace engine_core::state
