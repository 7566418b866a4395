/*
 * Tests how a single formula tree is turned into the cells and areas it reads, without building a
 * graph. tree() parses each formula, and at() places it on Sheet1 of one shared set of names, with
 * an offset that moves relative references. A table of cases covers the hard precedents, and
 * separate tests cover static areas, the parts of lookup tables, the function-name checks and what
 * counts as a source of references. Two chains of names, one just within the depth limit and one
 * just past it, show where following names stops.
 */
#include "engine_core/graph/dependency.h"

#include <gtest/gtest.h>

#include "graph_support.h"

#include "engine_core/text/parser.h"

namespace engine_core::dependency {
namespace {

using test_support::text_of_all;

// Book1.xlsx with the names the cases use: constants, a table, a cell, a chain of names
// nine deep (LinkA → … → LinkI → Sheet1!$A$1) and one eight deep (StepA → … → StepH → $A$1).
books::Books workbook_set() {
  test_support::Book b;
  b.name("Rate", "=0.05").name("Idx", "=2").name("Tbl", "=Sheet1!$B$1:$D$10").name("Corner", "=Sheet1!$C$3");
  // The loop ends with LinkH, which refers to LinkI, so the name after it has to be defined
  // separately as the end of the chain. The Step chain below works the same way.
  for (char i = 'A'; i < 'I'; ++i) b.name(std::string("Link") + i, std::string("=Link") + char(i + 1));
  b.name("LinkI", "=Sheet1!$A$1");
  for (char i = 'A'; i < 'H'; ++i) b.name(std::string("Step") + i, std::string("=Step") + char(i + 1));
  b.name("StepH", "=Sheet1!$A$1");
  return books::Books::of(std::vector<merge::Source>{b.source});
}

// Built on first use and then shared; the tests only read it.
const books::Books& set() {
  static const books::Books s = workbook_set();
  return s;
}

// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that has
// a result. After a parse failure the test goes on with an empty expression.
ast::Expr tree(std::string_view text) {
  auto t = parser::parse(text);
  EXPECT_TRUE(t) << text;
  return t ? std::move(*t) : ast::Expr();
}

books::At at(reference::Delta offset = {}) {
  return books::At(set(), *set().key("Book1.xlsx", "Sheet1"), 0, 0, offset);
}

// The expected reads are given as text. Cells appear once each and sorted, so =C1+A1+C1 gives "A1
// C1", while areas keep the order in which they are met, repeats included. The offset is columns,
// then rows: {1, 2} turns A1 into B3.
struct HardCase {
  std::string formula;
  std::string cells;
  std::string areas;
  reference::Delta offset{};
};

class HardPrecedents : public testing::TestWithParam<HardCase> {};

TEST_P(HardPrecedents, ListsTheCellsAndAreasEveryEvaluationReads) {
  const auto& c = GetParam();
  const graph::Refs r = hard_precedents(tree(c.formula), at(c.offset));
  EXPECT_EQ(text_of_all(r.cells), c.cells) << c.formula;
  EXPECT_EQ(text_of_all(r.areas), c.areas) << c.formula;
  // The other parts of the result must stay empty even for VLOOKUP and OFFSET, since this function
  // collects hard reads alone.
  EXPECT_TRUE(r.value_parts.empty() && r.gaps.empty() && !r.unbounded && !r.aggregate) << c.formula;
}

// In B1:D10 the literal index 2 picks column C beside the key column B, while 4 is past the three
// columns, and 2.5 or a cell is no usable literal, so the whole table is read. SUMIF stretches B1
// to the ten rows of A1:A10; from B1048570 that would end at row 1048579, below the last row
// 1048576, so the argument is read as written. With offset {0, -1} the relative A1 falls off the
// sheet and only $A$1 remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardPrecedents,
    testing::Values(
        // Lookups read the key column and the result column of a literal index only.
        HardCase{"=VLOOKUP(A1, B1:D10, 2, FALSE)", "A1", "B1:B10 C1:C10"},
        HardCase{"=VLOOKUP(A1, B1:D10, 1)", "A1", "B1:B10 B1:B10"}, HardCase{"=VLOOKUP(A1, B1:D10, 0)", "A1", "B1:D10"},
        HardCase{"=VLOOKUP(A1, B1:D10, 4)", "A1", "B1:D10"}, HardCase{"=VLOOKUP(A1, B1:D10, 2.5)", "A1", "B1:D10"},
        HardCase{"=VLOOKUP(A1, B1:D10, E1)", "A1 E1", "B1:D10"}, HardCase{"=VLOOKUP(A1, B1:D10, Idx)", "A1", "B1:D10"},
        HardCase{"=vlookup(A1, Tbl, (3))", "A1", "B1:B10 D1:D10"},
        HardCase{"=HLOOKUP(A1, B1:K3, 3)", "A1", "B1:K1 B3:K3"}, HardCase{"=HLOOKUP(A1, B1:K3, 4)", "A1", "B1:K3"},
        // SUMIF and AVERAGEIF read the value range with the criteria range's shape.
        HardCase{"=SUMIF(A1:A10, E1, B1)", "E1", "A1:A10 B1:B10"}, HardCase{"=SUMIF(A1:A10, E1)", "E1", "A1:A10"},
        HardCase{"=AVERAGEIF(A1:B5, 1, C1:C2)", "", "A1:B5 C1:D5"},
        HardCase{"=SUMIF(A1:A10, E1, B1048570)", "B1048570 E1", "A1:A10"},
        HardCase{"=SUMIF(A1:A10, E1, B1:B3*1)", "E1", "A1:A10 B1:B3"},
        // Reference-only arguments.
        HardCase{"=ROW(A1)", "", ""}, HardCase{"=ROWS(A1:B9)", "", ""}, HardCase{"=COLUMN(A1)", "", ""},
        HardCase{"=COLUMNS(A1:B9)", "", ""}, HardCase{"=AREAS(A1:B9)", "", ""}, HardCase{"=ISREF(A1)", "", ""},
        HardCase{"=ROWS(Tbl)", "", ""}, HardCase{"=ROW((A1))", "", ""}, HardCase{"=CELL(\"Address\", A1)", "", ""},
        HardCase{"=CELL((\"width\"), A1)", "", ""}, HardCase{"=CELL(\"contents\", A1)", "A1", ""},
        HardCase{"=CELL(B1, A1)", "A1 B1", ""}, HardCase{"=ROWS(A1:B9, 1)", "", "A1:B9"},
        HardCase{"=ROW(A1+1)", "A1", ""}, HardCase{"=INDEX(A1:A10, B1)", "B1", ""},
        HardCase{"=INDEX(A1:A10*1, B1)", "B1", "A1:A10"}, HardCase{"=INDEX(A1:A10)", "", "A1:A10"},
        HardCase{"=OFFSET(A1, B1, C1)", "B1 C1", ""}, HardCase{"=OFFSET(A1, B1)", "A1 B1", ""},
        HardCase{"=XLOOKUP(A1, B1:B10, C1:C10)", "A1", "B1:B10"},
        HardCase{"=XLOOKUP(A1, B1:B10, C1:C10 * 2)", "A1", "B1:B10 C1:C10"},
        HardCase{"=ROW(INDEX(A1:A10, B1))", "B1", ""},
        // Range joins: one area when both corners are static on one sheet.
        HardCase{"=SUM(A1:Corner)", "", "A1:C3"}, HardCase{"=SUM(D5:Corner)", "", "C3:D5"},
        HardCase{"=SUM(Sheet2!A1:Corner)", "Sheet2!A1 C3", ""}, HardCase{"=SUM(A1:INDEX(B1:B5, 2))", "A1", ""},
        // Names, sheets, offsets.
        HardCase{"=SUM(Tbl)+Rate", "", "B1:D10"}, HardCase{"=LinkA", "", ""}, HardCase{"=StepA", "A1", ""},
        HardCase{"=Sheet2!A1+Nowhere!A1+Undefined", "Sheet2!A1", ""}, HardCase{"=A1", "B3", "", {1, 2}},
        HardCase{"=$A$1+A1+A1:B3", "A1", "", {0, -1}}, HardCase{"=SUM(Sheet1:Sheet2!A1)", "", ""},
        HardCase{"=A1*{1,2}+B1%-(-C1)", "A1 B1 C1", ""}, HardCase{"=C1+A1+C1", "A1 C1", ""}));

TEST(StaticArea, CellsRangesAndNamesOfThem) {
  // The offset moves B2 to C3, which is column 2 and row 2 counted from zero. A single cell is an
  // area whose two corners are equal.
  const auto a = static_area(tree("=B2"), at({1, 1}), 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->area(), (graph::Area{a->sheet, 2, 2, 2, 2}));
  const auto t = static_area(tree("=((Tbl))"), at(), 0);
  ASSERT_TRUE(t);
  // Tbl is B1:D10, so it starts at column 1 and row 0 and is 3 wide and 10 high.
  EXPECT_EQ(std::tie(t->col, t->row, t->width, t->height), std::make_tuple(1u, 0u, 3u, 10u));
  // One column to the left of A1 is off the sheet, so there is no area.
  EXPECT_FALSE(static_area(tree("=A1"), at({-1, 0}), 0));
  EXPECT_FALSE(static_area(tree("=Nowhere!A1"), at(), 0));
  EXPECT_FALSE(static_area(tree("=Rate"), at(), 0));
  EXPECT_TRUE(static_area(tree("=StepA"), at(), 0)) << "eight names lead to a reference at depth 8";
  EXPECT_FALSE(static_area(tree("=LinkA"), at(), 0)) << "the ninth name is not followed";
  EXPECT_FALSE(static_area(tree("=A1+1"), at(), 0));
}

TEST(TableParts, SplitsALookupTableIntoKeyAndValueParts) {
  const auto parts = [](std::string_view text) {
    // The tree is kept in a local because call refers into it. The cast result is used unchecked,
    // so each text must be a function call at its root.
    const ast::Expr t = tree(text);
    const auto& call = *t.as<ast::Call>();
    const auto p = table_parts(call.name, call.args, at(), 0);
    return p ? test_support::text_of(p->first) + " " + test_support::text_of(p->second) : std::string("none");
  };
  // The index F1 is not known beforehand, so every column after the key may supply the value. The
  // literal 3 in the next case narrows that to column C.
  EXPECT_EQ(parts("=VLOOKUP(E1, A1:C10, F1)"), "A1:A10 B1:C10");
  EXPECT_EQ(parts("=VLOOKUP(E1, A1:C10, 3)"), "A1:A10 C1:C10");
  // A table of one column has nothing beside its key, so the same column serves as both parts.
  EXPECT_EQ(parts("=VLOOKUP(E1, A1:A10, F1)"), "A1:A10 A1:A10");
  EXPECT_EQ(parts("=HLOOKUP(E1, A1:C10, F1)"), "A1:C1 A2:C10");
  EXPECT_EQ(parts("=HLOOKUP(E1, A1:C1, F1)"), "A1:C1 A1:C1");
  EXPECT_EQ(parts("=VLOOKUP(E1, F1)"), "F1:F1 F1:F1") << "a cell is a table of one cell";
  // A product is a computed array and not a range, so there is nothing to split.
  EXPECT_EQ(parts("=VLOOKUP(E1, A1:C10*2, 2)"), "none");
  EXPECT_EQ(parts("=XLOOKUP(E1, A1:C10, 2)"), "none");
  EXPECT_EQ(parts("=SUM(E1, A1:C10, 2)"), "none");
}

TEST(FunctionNames, ReferenceReturningAndUnbounded) {
  // The mixed spellings show that the case of a name does not matter.
  for (const char* n : {"INDEX", "_RANGE", "offset", "XLookup", "INDIRECT"}) EXPECT_TRUE(returns_reference(n)) << n;
  for (const char* n : {"SUM", "CHOOSE", "IF", ""}) EXPECT_FALSE(returns_reference(n)) << n;
  // OFFSET and INDIRECT can lead to cells outside their arguments, whereas INDEX stays within the
  // range it is given.
  EXPECT_TRUE(unbounded_reference("offset"));
  EXPECT_TRUE(unbounded_reference("INDIRECT"));
  EXPECT_FALSE(unbounded_reference("INDEX"));
}

TEST(ReferenceSource, FollowsGroupsAndNames) {
  EXPECT_TRUE(reference_source(tree("=((A1))"), at(), 0));
  EXPECT_TRUE(reference_source(tree("=Tbl"), at(), 0));
  EXPECT_TRUE(reference_source(tree("=OFFSET(A1,1,1)"), at(), 0));
  EXPECT_FALSE(reference_source(tree("=Rate"), at(), 0));
  EXPECT_FALSE(reference_source(tree("=LinkA"), at(), 0)) << "the chain is cut before its reference";
  EXPECT_FALSE(reference_source(tree("=A1+1"), at(), 0));
}

TEST(HardPrecedentsDepth, AFormulaNestedAsDeepAsTheParserAllowsIsCollected) {
  // Operators nest one level per character; collection must not need a stack frame per level.
  std::string text = "=";
  // Each pass adds one more operator around the tree so far. A1 is read 8000 times but must be
  // listed once.
  for (int i = 0; i < 8000; ++i) text += "A1+";
  text += "B1";
  const graph::Refs r = hard_precedents(tree(text), at());
  EXPECT_EQ(text_of_all(r.cells), "A1 B1");
}

}  // namespace
}  // namespace engine_core::dependency
