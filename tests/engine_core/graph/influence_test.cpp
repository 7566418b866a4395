/*
 * Parses formulas and compares the references collected from them, as text, with what each case
 * expects: single cells, areas, lookup value parts and two flags. The formula cases share one
 * fixed workbook whose names chain, repeat and call themselves, so following names is tested as
 * much as reading plain references. Further tests cover hard reads through such names, table
 * references when the tables could not be read, and the rule that tells whether two areas together
 * make up a lookup table.
 */
#include <gtest/gtest.h>

#include "graph_support.h"

#include "engine_core/graph/dependency.h"
#include "engine_core/graph/graph.h"
#include "engine_core/text/parser.h"

namespace engine_core::graph {
namespace {

using test_support::text_of_all;

books::Books workbook_set(std::vector<read::ReadFailure> failures = {}) {
  test_support::Book b;
  b.name("Corner", "=Sheet1!$C$3").name("Twice", "=LAMBDA(x, x*2+Sheet1!$Z$1)");
  // Makes LinkA to LinkH, each naming the next, with LinkI ending the chain at A1. Reading LinkA
  // means going through nine names; its case expects the walk to give up before the end, so A1 is
  // not recorded and the result is unbounded.
  for (char i = 'A'; i < 'I'; ++i) b.name(std::string("Link") + i, std::string("=Link") + char(i + 1));
  b.name("LinkI", "=Sheet1!$A$1");
  // A name read several times over, and one that reads itself eight times at every level:
  // followed afresh each time, its 8^8 expansions would never end.
  b.name("Fan", "=Corner+Corner*Corner+Sheet1!$E$5");
  b.name("Many", "=Sheet1!$D$4+Many+Many+Many+Many+Many+Many+Many+Many");
  b.source.tables = {{"Sales", "Sheet2", "A1:B5", {"Region", "Amount"}, true, false}};
  b.source.read_failures = std::move(failures);
  return books::Books::of(std::vector<merge::Source>{b.source});
}

// A text that does not parse fails the test without stopping it, so an empty expression is
// returned instead of dereferencing a missing result.
ast::Expr tree(std::string_view text) {
  auto t = parser::parse(text);
  EXPECT_TRUE(t) << text;
  return t ? std::move(*t) : ast::Expr();
}

// The texts list references separated by spaces, and an empty text means that none may be
// recorded. Flags left out of a case are expected to be false.
struct InfluenceCase {
  std::string formula;
  std::string cells;
  std::string areas;
  std::string value_parts;
  bool unbounded = false;
  bool aggregate = false;
  // Moves relative references before they are recorded. With {0, -1}, one row up, B2 in =A1+B2
  // becomes B1 while A1 leaves the sheet, so only B1 is expected.
  reference::Delta offset{};
};

class Influences : public testing::TestWithParam<InfluenceCase> {};

TEST_P(Influences, RecordEveryReferenceTheFormulaMakes) {
  static const books::Books set = workbook_set();
  const auto& c = GetParam();
  const books::At at(set, *set.key("Book1.xlsx", "Sheet1"), 0, 0, c.offset);
  Refs r;
  collect_influences(tree(c.formula), at, 0, r);
  EXPECT_EQ(text_of_all(r.cells), c.cells) << c.formula;
  EXPECT_EQ(text_of_all(r.areas), c.areas) << c.formula;
  EXPECT_EQ(text_of_all(r.value_parts), c.value_parts) << c.formula;
  EXPECT_EQ(r.unbounded, c.unbounded) << c.formula;
  EXPECT_EQ(r.aggregate, c.aggregate) << c.formula;
}

// Unbounded marks reads that the formula text cannot settle. A1:Corner joins to A1:C3 because
// Corner is a fixed cell, but A1:INDEX(B1:B5, 2) has an end known only by evaluating, so its parts
// are recorded and the flag is set. A constant column narrows a lookup's value part: 3 gives
// C1:C10, while F1 could pick any column and gives B1:C10. A computed table such as A1:C10*1 is
// not split and stays a whole area.
INSTANTIATE_TEST_SUITE_P(Cases, Influences,
                         testing::Values(InfluenceCase{"=ROW(A1)", "A1", "", ""},
                                         InfluenceCase{"=OFFSET(A1, 1, 1)", "A1", "", "", true},
                                         InfluenceCase{"=INDIRECT(\"A1\")", "", "", "", true},
                                         InfluenceCase{"=Undefined+1", "", "", "", true},
                                         InfluenceCase{"=Nowhere!A1", "", "", ""},
                                         InfluenceCase{"=A1+B2", "B1", "", "", false, false, {0, -1}},
                                         InfluenceCase{"=LinkA", "", "", "", true},
                                         // A lookup table stands as its key part and its value part.
                                         InfluenceCase{"=VLOOKUP(E1, A1:C10, F1)", "E1 F1", "A1:A10", "B1:C10"},
                                         InfluenceCase{"=VLOOKUP(E1, A1:C10, 3)", "E1", "A1:A10", "C1:C10"},
                                         InfluenceCase{"=HLOOKUP(E1, A1:C10, F1, FALSE)", "E1 F1", "A1:C1", "A2:C10"},
                                         InfluenceCase{"=VLOOKUP(E1, A1:C10*1, 2)", "E1", "A1:C10", ""},
                                         InfluenceCase{"=INDEX(A1:A10, B1)", "B1", "A1:A10", ""},
                                         InfluenceCase{"=SUBTOTAL(9, A1:A3)", "", "A1:A3", "", false, true},
                                         InfluenceCase{"=AGGREGATE(9, 4, A1:A3)", "", "A1:A3", "", false, true},
                                         // Range joins, and called definitions.
                                         InfluenceCase{"=SUM(A1:Corner)", "", "A1:C3", ""},
                                         InfluenceCase{"=SUM(A1:INDEX(B1:B5, 2))", "A1", "B1:B5", "", true},
                                         InfluenceCase{"=Twice(A1)", "A1 Z1", "", "", true},
                                         InfluenceCase{"=Fan+Corner", "C3 E5", "", ""},
                                         InfluenceCase{"=Many", "D4", "", "", true},
                                         InfluenceCase{"=Twice(Many)+Twice(1)", "D4 Z1", "", "", true}));

// The hard reads follow each name once too: "Many" names itself eight times at every level.
TEST(Influences, HardReadsFollowANameMetAgainOnce) {
  static const books::Books set = workbook_set();
  const books::At at(set, *set.key("Book1.xlsx", "Sheet1"), 0, 0);
  // D4 comes from Many, C3 from Corner inside Fan, and E5 from Fan itself.
  EXPECT_EQ(text_of_all(dependency::hard_precedents(tree("=Many+Fan"), at).cells), "C3 D4 E5");
}

TEST(Influences, StructuredReferencesTouchTheTableGapsOfTheirWorkbook) {
  const books::Books set = workbook_set({read::ReadFailure{read::ReadKind::Tables, std::nullopt, std::nullopt,
                                                           std::nullopt, "tables could not be read"}});
  std::vector<std::size_t> touched;
  const books::At at(set, *set.key("Book1.xlsx", "Sheet1"), 0, 0, {}, &touched);
  Refs r;
  collect_influences(ast::Expr(ast::Structured{ast::TableRef{std::string("Sales"), {}}}), at, 0, r);
  // The set has one workbook with one failure, so 0 is the only index that can be reported.
  EXPECT_EQ(touched, std::vector<std::size_t>{0});

  // Without a gap list nothing is touched, and nothing else is recorded.
  const books::At plain(set, *set.key("Book1.xlsx", "Sheet1"));
  Refs s;
  collect_influences(ast::Expr(ast::Structured{ast::TableRef{std::string("Sales"), {}}}), plain, 0, s);
  EXPECT_TRUE(s.cells.empty() && s.areas.empty() && !s.unbounded);
}

TEST(TiledBy, RecognisesTheSplitsOfLookupTables) {
  const auto k = books::SheetKey::make("Book1.xlsx", "Sheet1");
  const auto other = books::SheetKey::make("Book1.xlsx", "Sheet2");
  // Corners are zero-based and inclusive, column before row, so 2, 9 is C10.
  const Area table{k, 0, 0, 2, 9};  // A1:C10
  // The split a VLOOKUP makes, A1:A10 beside B1:C10; the next check is the HLOOKUP split, A1:C1
  // above A2:C10.
  EXPECT_TRUE(tiled_by(table, Area{k, 0, 0, 0, 9}, Area{k, 1, 0, 2, 9}));
  EXPECT_TRUE(tiled_by(table, Area{k, 0, 0, 2, 0}, Area{k, 0, 1, 2, 9}));
  EXPECT_FALSE(tiled_by(table, Area{k, 0, 0, 0, 9}, Area{k, 2, 0, 2, 9})) << "a column is left out";
  EXPECT_FALSE(tiled_by(table, Area{k, 0, 0, 0, 9}, Area{other, 1, 0, 2, 9}));
  EXPECT_FALSE(tiled_by(table, Area{k, 1, 0, 1, 9}, Area{k, 2, 0, 2, 9})) << "the key part must start the table";
  // The key part stops at row 9 while the value part runs to row 10, so A10 would be covered by
  // neither.
  EXPECT_FALSE(tiled_by(table, Area{k, 0, 0, 0, 8}, Area{k, 1, 0, 2, 9}));
}

}  // namespace
}  // namespace engine_core::graph
