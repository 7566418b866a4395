// Spill planning, displayed formulas and the fitting of legacy array results.

#include <gtest/gtest.h>

#include "calc/model/model_spill.h"
#include "eval_support.h"

namespace calc::testing {
namespace {

using model::Formula;
using model::spill::CellId;
using model::spill::displayed_formula;
using model::spill::Extent;
using model::spill::plan_spills;

const engine_core::books::SheetKey& sheet1() {
  static const auto key = engine_core::books::SheetKey::make("Book1.xlsx", "Sheet1");
  return key;
}

CellId cell(std::string_view a1) {
  const auto ref = engine_core::reference::parse_a1(a1);
  return CellId{sheet1(), ref->col, ref->row};
}

Formula formula(std::string address, std::string text,
                std::optional<std::pair<std::uint32_t, std::uint32_t>> spill = {}, Entry entry = Entry::Dynamic) {
  Formula f;
  f.sheet = sheet1();
  f.address = std::move(address);
  f.text = std::move(text);
  if (spill) {
    f.spill = 1;
    f.spill_rows = spill->first;
    f.spill_columns = spill->second;
  }
  f.entry = entry;
  return f;
}

TEST(SpillPlan, FirstSpillKeepsCellsItCovers) {
  const std::vector<Formula> fs = {formula("B1", "=SEQUENCE(2,2)", {{2, 2}}),
                                   formula("A2", "=SEQUENCE(2,3)", {{2, 3}})};
  const auto plan = plan_spills(fs, false, {});
  EXPECT_EQ(plan.anchors.size(), 1u);
  EXPECT_EQ(plan.anchors.at(cell("B1")), (Extent{2, 2, true}));
  EXPECT_FALSE(plan.anchors.contains(cell("A2")));
  EXPECT_EQ(plan.covered.size(), 3u);
  EXPECT_EQ(plan.covered.at(cell("C2")), cell("B1"));
  EXPECT_TRUE(plan.formula_texts.empty());
}

TEST(SpillPlan, FormulaOrHeldFormulaInsideTheRectangleDropsTheSpill) {
  {
    const std::vector<Formula> fs = {formula("A1", "=SEQUENCE(3)", {{3, 1}}), formula("A3", "=1")};
    const auto plan = plan_spills(fs, false, {});
    EXPECT_TRUE(plan.anchors.empty());
    EXPECT_TRUE(plan.covered.empty());
  }
  {
    const std::vector<Formula> fs = {formula("A1", "=SEQUENCE(3)", {{3, 1}})};
    const std::map<CellId, std::string> held = {{cell("A2"), "=B7"}};
    const auto plan = plan_spills(fs, false, held);
    EXPECT_TRUE(plan.anchors.empty());
    EXPECT_TRUE(plan.formula_cells.contains(cell("A2")));
  }
}

TEST(SpillPlan, BlockedSpillCoversNothing) {
  const std::vector<Formula> fs = {formula("A1", "=SEQUENCE(3)", {{0, 0}}), formula("A2", "=1")};
  const auto plan = plan_spills(fs, false, {});
  EXPECT_EQ(plan.anchors.at(cell("A1")), (Extent{0, 0, true}));
  EXPECT_TRUE(plan.covered.empty());
}

TEST(SpillPlan, RecordedSpillOfTheWholeGridIsNotVisited) {
  // A file can claim any extent; planning must neither walk nor store billions of cells.
  const std::vector<Formula> fs = {formula("A1", "=SEQUENCE(3)", {{1048576, 16384}}),
                                   formula("B1", "=SEQUENCE(3)", {{2, 2}}),
                                   formula("A3000", "=SEQUENCE(3)", {{2049, 2048}})};
  const auto plan = plan_spills(fs, false, {});
  EXPECT_EQ(plan.anchors.at(cell("A1")), (Extent{1048576, 16384, false}));
  EXPECT_EQ(plan.anchors.at(cell("A3000")), (Extent{2049, 2048, false}));
  // A1 was never placed, so it does not take the cells B1 covers.
  EXPECT_TRUE(plan.anchors.at(cell("B1")).placeable);
  EXPECT_EQ(plan.covered.size(), 3u);
}

TEST(SpillPlan, FormulaTextsOnlyWhenWanted) {
  const std::vector<Formula> fs = {formula("A1", "=SEQUENCE(3)", std::nullopt, Entry::Plain)};
  const std::map<CellId, std::string> held = {{cell("C3"), "=_xlfn.SINGLE(A1:A3)"}};
  const auto plan = plan_spills(fs, true, held);
  EXPECT_EQ(plan.formula_texts.at(cell("A1")), "=@SEQUENCE(3)");
  EXPECT_EQ(plan.formula_texts.at(cell("C3")), "=@A1:A3");
  EXPECT_EQ(plan.formula_cells.size(), 2u);
}

// The set of formula cells grows past any room made for it and keeps every cell once, on
// either of two sheets with the same positions.
TEST(SpillPlan, FormulaCellsKeepEachCellOnceAsTheyGrow) {
  const auto other = engine_core::books::SheetKey::make("Book1.xlsx", "Sheet2");
  model::spill::FormulaCells cells;
  cells.reserve(4);
  for (std::uint32_t r = 0; r < 3000; ++r) {
    EXPECT_TRUE(cells.insert(CellId{sheet1(), r % 7, r}));
    EXPECT_TRUE(cells.insert(CellId{other, r % 7, r}));
  }
  EXPECT_FALSE(cells.insert(CellId{sheet1(), 2998 % 7, 2998}));
  EXPECT_EQ(cells.size(), 6000u);
  for (std::uint32_t r = 0; r < 3000; ++r) {
    EXPECT_TRUE(cells.contains(CellId{other, r % 7, r}));
    EXPECT_FALSE(cells.contains(CellId{sheet1(), r % 7 + 1, r}));
  }
}

TEST(DisplayedFormula, Table) {
  struct Case {
    const char* stored;
    Entry entry;
    const char* shown;
  };
  const Case cases[] = {
      {"=SEQUENCE(3)", Entry::Plain, "=@SEQUENCE(3)"},
      {"=SEQUENCE(3)", Entry::Dynamic, "=SEQUENCE(3)"},
      {"=SEQUENCE(3)", Entry::Cse, "{=SEQUENCE(3)}"},
      {"=_xlfn.SINGLE(A1:A3)", Entry::Plain, "=@A1:A3"},
      {"=_xlfn.SINGLE(A1:A3)+_xlfn.SINGLE((B1:B3))", Entry::Dynamic, "=@A1:A3+@(B1:B3)"},
      {"=_xlfn.XLOOKUP(1,A:A,B:B)", Entry::Dynamic, "=XLOOKUP(1,A:A,B:B)"},
      {"=_xlfn._xlws.SORT(A1:A3)", Entry::Dynamic, "=SORT(A1:A3)"},
      {"=_xlfn.LET(_xlpm.x,A1:A3,_xlpm.x+1)", Entry::Plain, "=LET(x,A1:A3,@x+1)"},
      {"=_xlfn.LET(_xlpm.x,5,_xlpm.x+1)", Entry::Plain, "=LET(x,5,x+1)"},
      {"=_xlfn.LET(_xlpm.x,A1:A3,_xlpm.x)", Entry::Plain, "=@LET(x,A1:A3,x)"},
      {"=_xlfn.LET(_xlpm.x,A1:A3,_xlpm.x+1)", Entry::Dynamic, "=LET(x,A1:A3,x+1)"},
      {"=_xlfn.LAMBDA(_xlpm.a,_xlpm.a*2)(3)", Entry::Plain, "=@LAMBDA(a,@a*2)(3)"},
      {"=CELL(\"width\",A1)", Entry::Plain, "=@CELL(\"width\",A1)"},
      {"=1+CELL(\"width\",A1)", Entry::Dynamic, "=1+CELL(\"width\",A1)"},
      {"=SUM(A1:A3)", Entry::Plain, "=SUM(A1:A3)"},
      {"=  A1 +  B1", Entry::Plain, "=  A1 +  B1"},
      {"=\"unterminated", Entry::Cse, "{=\"unterminated}"},
  };
  for (const Case& c : cases) EXPECT_EQ(displayed_formula(c.stored, c.entry), c.shown) << c.stored;
}

TEST(DisplayResult, LetBindingsShadowAndUnwind) {
  using model::spill::Bindings;
  using model::spill::DisplayResult;
  Bindings none;
  const auto show = [&](const char* text) {
    auto tree = engine_core::parser::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    return model::spill::display_result(*tree, none);
  };
  EXPECT_EQ(show("LET(x,A1:A3,x)"), DisplayResult::Array);
  EXPECT_EQ(show("LET(x,A1:A3,x,1,x)"), DisplayResult::Single);  // the later binding wins
  EXPECT_EQ(show("LET(x,A1:A3,y,x)"), DisplayResult::Array);     // the odd argument is ignored
  EXPECT_EQ(show("LET(f,LAMBDA(a,a),f(1))"), DisplayResult::Array);
  EXPECT_EQ(show("IF(A1,1,B1:B2)"), DisplayResult::Array);
  EXPECT_EQ(show("IF(A1:A2,1,2)"), DisplayResult::Single);
  EXPECT_EQ(show("SWITCH(A1,1,2,B1:B2)"), DisplayResult::Array);  // the default
  EXPECT_EQ(show("SWITCH(A1,B1:B2,2,3)"), DisplayResult::Single);
  EXPECT_EQ(show("LAMBDA(x,x)"), DisplayResult::Lambda);
  EXPECT_TRUE(none.empty());
}

TEST(LegacyFit, RepeatsOneRowAndFillsTheRestWithNa) {
  const Array row = arr(1, 3, {num(1), num(2), num(3)});
  const Array fitted = model::spill::legacy_fit(row, 2, 4);
  const Value na = err(ErrorValue::Na);
  EXPECT_EQ(fitted, arr(2, 4, {num(1), num(2), num(3), na, num(1), num(2), num(3), na}));
  const Array column = arr(2, 1, {num(1), num(2)});
  EXPECT_EQ(model::spill::legacy_fit(column, 3, 2), arr(3, 2, {num(1), num(1), num(2), num(2), na, na}));
}

}  // namespace
}  // namespace calc::testing
