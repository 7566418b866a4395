// Formula compilation: defined names and LAMBDA inlining, operators resolved by entry kind
// and spill plan, ISFORMULA and FORMULATEXT answered at compile time, memo slots, and the
// compile cache that compiles each shared tree once.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calc/model/model_names.h"
#include "engine_core/model/book_set.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"

namespace calc::model::names {
namespace {

using engine_core::entry::Entry;
using engine_core::reference::Delta;

ast::Expr parse(const std::string& text) {
  auto tree = engine_core::parser::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? std::move(*tree) : ast::Expr();
}

class Compile : public ::testing::Test {
 protected:
  Compile() {
    engine_core::books::Book book;
    book.name = "Book1.xlsx";
    book.sheets = {"Sheet1", "Sheet2"};
    books.books.push_back(std::move(book));
  }

  void define(const std::string& name, const std::string& definition) {
    books.books[0].names.emplace(engine_core::unicode::upper(name), parse(definition));
  }

  static engine_core::books::SheetKey key(const char* sheet = "Sheet1") {
    return engine_core::books::SheetKey::make("Book1.xlsx", sheet);
  }

  static Formula formula(const char* address, Entry entry = Entry::Plain, const char* sheet = "Sheet1") {
    Formula f;
    f.sheet = key(sheet);
    f.address = address;
    f.entry = entry;
    return f;
  }

  // The compiled text of one formula.
  std::string compiled(const std::string& text, const char* address = "A1", Entry entry = Entry::Plain) {
    const Formula f = formula(address, entry);
    const Output out = compile_one(f, engine_core::merge::Parsed(parse(text)), Delta{}, books, plan, memo);
    const auto* tree = std::get_if<CompiledTree>(&out);
    EXPECT_NE(tree, nullptr) << text;
    return tree ? tree->tree->formula_text() : std::string();
  }

  engine_core::books::Books books;
  spill::SpillPlan plan;
  MemoTable memo;
};

TEST_F(Compile, NamesResolveEightLevelsDeep) {
  for (int i = 1; i <= 9; ++i) define("Level" + std::to_string(i), "Level" + std::to_string(i + 1));
  EXPECT_EQ(compiled("Level1"), "Level9");
  define("Rate", "Sheet2!$B$1");
  EXPECT_EQ(compiled("Rate*2"), "Sheet2!$B$1*2");
  // A name no workbook defines is Excel's #NAME?; one defined too deep to inline stays a name.
  EXPECT_EQ(compiled("Missing+1"), "#NAME?+1");
}

TEST_F(Compile, LambdaNamesInline) {
  define("F", "LAMBDA(_xlpm.x,_xlpm.x*2)");
  define("x", "100");
  EXPECT_EQ(compiled("F(3)"), "LET(_xlpm.x,3,_xlpm.x*2)");
  EXPECT_EQ(compiled("F(1,2)"), "#VALUE!");
  // The parameter shadows the defined name inside the body, but not in the formula's own LET.
  EXPECT_EQ(compiled("F(x)"), "LET(_xlpm.x,100,_xlpm.x*2)");
  EXPECT_EQ(compiled("LET(x,1,x)"), "LET(100,1,100)");
}

TEST_F(Compile, SelfCallingLambdaStaysWithinTheInliningBudget) {
  // Each level would copy the body ten times: 10^8 copies without a bound.
  define("F", "LAMBDA(x,F(x)+F(x)+F(x)+F(x)+F(x)+F(x)+F(x)+F(x)+F(x)+F(x))");
  const Output out = compile_one(formula("A1"), engine_core::merge::Parsed(parse("F(1)")), Delta{}, books, plan, memo);
  const auto& tree = *std::get<CompiledTree>(out).tree;
  std::size_t nodes = 0;
  bool calls_left = false;
  tree.walk([&](const ast::Expr& e) {
    ++nodes;
    if (const auto* c = e.as<ast::Call>(); c && c->name == "F") calls_left = true;
  });
  EXPECT_LE(nodes, 2 * kInlineBudget);
  EXPECT_TRUE(calls_left);
}

// A name that reads itself is inlined as deep as names are (eight levels, within the budget)
// and left a name there; a name defined nowhere among the inlined text is #NAME?. The names
// left over are only looked up, not copied out: every one of them once placed the whole
// definition again to learn that it was defined.
TEST_F(Compile, ANameThatReadsItselfIsLeftANameWhereInliningStops) {
  define("Loop", "Loop+Loop+Missing");
  const std::string text = compiled("Loop");
  EXPECT_NE(text.find("Loop+Loop+#NAME?"), std::string::npos) << text.substr(0, 200);
  EXPECT_EQ(text.find("Missing"), std::string::npos);
  std::string wide = "Wide";
  for (int i = 0; i < 40; ++i) wide += "+Wide";
  define("Wide", wide);
  const Output out = compile_one(formula("A1"), engine_core::merge::Parsed(parse("Wide")), Delta{}, books, plan, memo);
  std::size_t nodes = 0, names = 0;
  std::get<CompiledTree>(out).tree->walk([&](const ast::Expr& e) {
    ++nodes;
    if (const auto* n = e.as<ast::Name>(); n && n->ref.name == "Wide") ++names;
  });
  EXPECT_LE(nodes, 2 * kInlineBudget);
  EXPECT_GT(names, 1000u);
}

TEST_F(Compile, OperatorsFollowTheEntryKind) {
  EXPECT_EQ(compiled("SUM(A1:A3)"), "SUM(A1:A3)");
  EXPECT_EQ(compiled("A1:A3+1"), "SINGLE(A1:A3)+1");
  EXPECT_EQ(compiled("A1:A3+1", "A1", Entry::Dynamic), "A1:A3+1");
  EXPECT_EQ(compiled("SINGLE(A1)"), "A1");
  EXPECT_EQ(compiled("SINGLE(B1:B3)"), "SINGLE(B1:B3)");
  EXPECT_EQ(compiled("ABS(A1:A3)"), "ABS(SINGLE(A1:A3))");
}

TEST_F(Compile, AnchorArrayByPlan) {
  plan.anchors.emplace(spill::CellId{key(), 1, 1}, spill::Extent{3, 2, true});  // B2: 3 rows, 2 columns
  plan.anchors.emplace(spill::CellId{key(), 4, 4}, spill::Extent{0, 0, true});  // E5: blocked
  plan.formula_cells.insert(spill::CellId{key(), 1, 1});
  plan.formula_cells.insert(spill::CellId{key(), 3, 0});  // D1: formula without spill
  plan.formula_cells.insert(spill::CellId{key(), 4, 4});
  EXPECT_EQ(compiled("SUM(ANCHORARRAY(B2))", "Z1", Entry::Dynamic), "SUM(B2:C4)");
  EXPECT_EQ(compiled("SUM(ANCHORARRAY($B$2))", "Z1", Entry::Dynamic), "_MEMO(0,SUM($B$2:$C$4))");
  EXPECT_EQ(compiled("ANCHORARRAY(D1)", "Z1", Entry::Dynamic), "D1");
  EXPECT_EQ(compiled("ANCHORARRAY(E5)", "Z1", Entry::Dynamic), "E5");
  EXPECT_EQ(compiled("ANCHORARRAY(F9)", "Z1", Entry::Dynamic), "#REF!");
  EXPECT_EQ(compiled("ANCHORARRAY(Nowhere!B2)", "Z1", Entry::Dynamic), "#REF!");
}

TEST_F(Compile, FormulaMetadataAnsweredAtCompileTime) {
  plan.formula_cells.insert(spill::CellId{key(), 0, 0});
  plan.formula_texts.emplace(spill::CellId{key(), 0, 0}, "=1+1");
  EXPECT_EQ(compiled("ISFORMULA(A1)", "C1"), "TRUE");
  EXPECT_EQ(compiled("ISFORMULA(((B1)))", "C1"), "FALSE");
  EXPECT_EQ(compiled("FORMULATEXT(A1)", "C1"), "\"=1+1\"");
  EXPECT_EQ(compiled("FORMULATEXT(A1)", "C1", Entry::Cse), "{\"=1+1\"}");
  EXPECT_EQ(compiled("FORMULATEXT(B1)", "C1"), "#N/A");
  EXPECT_EQ(compiled("ISFORMULA(A1:B2)", "C1"), "{TRUE,FALSE;FALSE,FALSE}");
  EXPECT_EQ(compiled("ISFORMULA(Nowhere!A1)", "C1"), "#REF!");
  EXPECT_EQ(compiled("ISFORMULA(A1:J10001)", "Z1"), "ISFORMULA(A1:J10001)");
  const Output out =
      compile_one(formula("Z1"), engine_core::merge::Parsed(parse("ISFORMULA(A1:J10000)")), Delta{}, books, plan, memo);
  const auto* literal = std::get<CompiledTree>(out).tree->as<ast::Array>();
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->rows.size(), 10000u);
  EXPECT_EQ(literal->rows[0].size(), 10u);
}

TEST_F(Compile, MemoSlotsByTextSheetAndEntry) {
  const auto slot_text = [&](const char* text, const char* sheet, Entry entry = Entry::Plain) {
    const Output out =
        compile_one(formula("C1", entry, sheet), engine_core::merge::Parsed(parse(text)), Delta{}, books, plan, memo);
    return std::get<CompiledTree>(out).tree->formula_text();
  };
  EXPECT_EQ(slot_text("SUM($A$1:$A$100)*B1", "Sheet1"), "_MEMO(0,SUM($A$1:$A$100))*B1");
  EXPECT_EQ(slot_text("B1+SUM($A$1:$A$100)", "Sheet1"), "B1+_MEMO(0,SUM($A$1:$A$100))");
  EXPECT_EQ(slot_text("SUM($A$1:$A$100)*B1", "Sheet2"), "_MEMO(1,SUM($A$1:$A$100))*B1");
  EXPECT_EQ(slot_text("SUM($A$1:$A$100)*B1", "Sheet1", Entry::Dynamic), "_MEMO(2,SUM($A$1:$A$100))*B1");
  // The outermost cell-independent read is wrapped, never what lies inside it.
  EXPECT_EQ(slot_text("SUM($A$1:$A$100)*2", "Sheet1"), "_MEMO(3,SUM($A$1:$A$100)*2)");
  EXPECT_EQ(slot_text("SUM(A1:A100)", "Sheet1"), "SUM(A1:A100)");
  EXPECT_EQ(slot_text("SUM($A$1:$A$100)*B1+RAND()", "Sheet1"), "_MEMO(0,SUM($A$1:$A$100))*B1+RAND()");
  EXPECT_EQ(slot_text("SUM(OFFSET($A$1:$A$100,1,0))", "Sheet1"), "SUM(OFFSET($A$1:$A$100,1,0))");
  EXPECT_EQ(slot_text("$A$1:$A$100", "Sheet1", Entry::Dynamic), "$A$1:$A$100");
  EXPECT_EQ(memo.size(), 4u);
}

TEST(CompileFormulas, SharedTreesCompileOnceUnlessTheyAskAboutRelativeCells) {
  engine_core::books::Books books;
  engine_core::books::Book book;
  book.name = "Book1.xlsx";
  book.sheets = {"Sheet1"};
  books.books.push_back(std::move(book));
  const auto sheet = engine_core::books::SheetKey::make("Book1.xlsx", "Sheet1");
  const auto shared = std::make_shared<const engine_core::merge::Parsed>(parse("B1*2"));
  const auto asks = std::make_shared<const engine_core::merge::Parsed>(parse("ISFORMULA(B1)"));
  const auto bad = std::make_shared<const engine_core::merge::Parsed>(
      tl::unexpected(engine_core::merge::Unparsed{"=1+", "unexpected end"}));
  std::vector<Formula> formulas;
  std::vector<Input> inputs;
  for (std::uint32_t r = 0; r < 3; ++r) {
    Formula f;
    f.sheet = sheet;
    f.address = "A" + std::to_string(r + 1);
    formulas.push_back(f);
    inputs.push_back(Input{shared, Delta{0, static_cast<std::int32_t>(r)}});
    f.address = "C" + std::to_string(r + 1);
    formulas.push_back(f);
    inputs.push_back(Input{asks, Delta{0, static_cast<std::int32_t>(r)}});
  }
  Formula f;
  f.sheet = sheet;
  f.address = "D1";
  formulas.push_back(f);
  inputs.push_back(Input{bad, Delta{}});
  spill::SpillPlan plan;
  plan.formula_cells.insert(spill::CellId{sheet, 1, 1});  // B2
  const Compilation c = compile_formulas(formulas, inputs, books, plan);
  ASSERT_EQ(c.outputs.size(), 7u);
  const auto& a1 = std::get<CompiledTree>(c.outputs[0]);
  const auto& a2 = std::get<CompiledTree>(c.outputs[2]);
  EXPECT_EQ(a1.tree, a2.tree);
  EXPECT_EQ(a2.delta, (Delta{0, 1}));
  const auto& c1 = std::get<CompiledTree>(c.outputs[1]);
  const auto& c2 = std::get<CompiledTree>(c.outputs[3]);
  EXPECT_NE(c1.tree, c2.tree);
  EXPECT_EQ(c2.delta, Delta{});
  EXPECT_EQ(c1.tree->formula_text(), "FALSE");
  EXPECT_EQ(c2.tree->formula_text(), "TRUE");  // ISFORMULA(B2), moved to C2
  EXPECT_EQ(std::get<engine_core::merge::Unparsed>(c.outputs[6]).message, "unexpected end");
}

}  // namespace
}  // namespace calc::model::names
