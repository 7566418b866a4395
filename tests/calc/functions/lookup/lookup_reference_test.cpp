// ADDRESS, AREAS, ROW, COLUMN, ROWS, COLUMNS, SHEET, SHEETS and HYPERLINK; ROWS and
// COLUMNS from the shape of their argument; which expressions may have a shape.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calc/functions/lookup/lookup.h"
#include "calc/functions/lookup/lookup_reference.h"
#include "engine_core/text/parser.h"
#include "lookup_support.h"

namespace calc {
namespace {

using namespace testing;  // the workbook and value helpers of the calc tests
using value::Area;

// Checks functions that describe references or write address text, at three levels. Most tables
// run whole formulas in a LookupBook, setting cells first where a result depends on their values.
// Sheets4 goes round formula evaluation and calls lookup::dispatch with hand-built operands, so a
// test can pick sheets from two workbooks or take the formula cell away. The shape table works on
// parsed syntax trees, before anything is evaluated. Each test that needs a workbook builds its
// own, so no cell values pass from one test to another.
TEST(Address, Table) {
  LookupBook book;
  // The third argument picks which parts are fixed: 1 both, 2 the row, 3 the column, 4 neither. In
  // R1C1 style a part that isn't fixed keeps its number inside brackets, so (2, 3, 2, FALSE) gives
  // R2C[3]. Fractions are cut, so column 1.9 is A, and column 28 is 26 + 2, hence AB. An empty
  // third argument means 1, while a written 0 is #VALUE!. With several error arguments the
  // leftmost wins. Empty sheet text still writes the "!", but the number 5 as sheet adds nothing.
  expect_values(book, {
                          {"=ADDRESS(1, 1)", txt("$A$1")},
                          {"=ADDRESS(1, 1, 4)", txt("A1")},
                          {"=ADDRESS(2, 3, 2)", txt("C$2")},
                          {"=ADDRESS(2, 3, 3)", txt("$C2")},
                          {"=ADDRESS(2, 3, 1, FALSE)", txt("R2C3")},
                          {"=ADDRESS(2, 3, 2, FALSE)", txt("R2C[3]")},
                          {"=ADDRESS(2, 3, 3, FALSE)", txt("R[2]C3")},
                          {"=ADDRESS(2, 3, 4, FALSE)", txt("R[2]C[3]")},
                          {"=ADDRESS(2, 3, 1, 0)", txt("R2C3")},
                          {"=ADDRESS(2, 3, 1, 7)", txt("$C$2")},
                          {"=ADDRESS(1, 28)", txt("$AB$1")},
                          {"=ADDRESS(1, 16384)", txt("$XFD$1")},
                          {"=ADDRESS(1048576, 1.9)", txt("$A$1048576")},
                          {"=ADDRESS(\"3\", 2)", txt("$B$3")},
                          {"=ADDRESS(1, 16385)", err(ErrorValue::Value)},
                          {"=ADDRESS(0, 1)", err(ErrorValue::Value)},
                          {"=ADDRESS(1048577, 1)", err(ErrorValue::Value)},
                          {"=ADDRESS(1, 1, 5)", err(ErrorValue::Value)},
                          {"=ADDRESS(1, 1, 0)", err(ErrorValue::Value)},
                          {"=ADDRESS(1, 1, 1, \"x\")", err(ErrorValue::Value)},
                          {"=ADDRESS(#N/A, #DIV/0!)", err(ErrorValue::Na)},
                          {"=ADDRESS(1, #DIV/0!)", err(ErrorValue::Div0)},
                          {"=ADDRESS(1, 1, 1, #NUM!)", err(ErrorValue::Num)},
                          {"=ADDRESS(1, 1, 1, TRUE, #REF!)", err(ErrorValue::Ref)},
                          {"=ADDRESS(\"x\", 1)", err(ErrorValue::Value, value::kWrongKind)},
                          // Arguments left empty take their defaults.
                          {"=ADDRESS(2, 3, , FALSE)", txt("R2C3")},
                          {"=ADDRESS(2, 3, 4, )", txt("C2")},
                          // The sheet, quoted when it must be.
                          {"=ADDRESS(1, 1, 1, TRUE, \"My Sheet\")", txt("'My Sheet'!$A$1")},
                          {"=ADDRESS(1, 1, 1, TRUE, \"Bob's\")", txt("'Bob''s'!$A$1")},
                          {"=ADDRESS(1, 1, 1, TRUE, \"Data\")", txt("Data!$A$1")},
                          {"=ADDRESS(1, 1, 4, FALSE, \"Data\")", txt("Data!R[1]C[1]")},
                          {"=ADDRESS(1, 1, 1, TRUE, 5)", txt("$A$1")},
                          {"=ADDRESS(1, 1, 1, TRUE, \"\")", txt("!$A$1")},
                      });
  // Called directly, since the helper's result is the bare name without the "!" that ADDRESS puts
  // after it.
  EXPECT_EQ(lookup_reference::quote_sheet("Hi!"), "'Hi!'");
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, \xA0b would be read as a single escape that is too large for a char. The bytes C2
  // A0 are one no-break space in UTF-8, so quoting has to recognise more than the ASCII space.
  EXPECT_EQ(lookup_reference::quote_sheet("a\xC2\xA0"
                                          "b"),
            "'a\xC2\xA0"
            "b'")
      << "no-break space";
  EXPECT_EQ(lookup_reference::quote_sheet("tab\there"), "'tab\there'");
  // A hyphen followed by digits doesn't call for quotes here.
  EXPECT_EQ(lookup_reference::quote_sheet("Sales-2024"), "Sales-2024");
  // An empty name comes back empty, not as a pair of quotes, which agrees with the "!$A$1" row in
  // the table above.
  EXPECT_EQ(lookup_reference::quote_sheet(""), "");
}

TEST(RowsColumns, FromTheArgumentsShape) {
  LookupBook book;
  // C2 and D1 stay blank on purpose: the HLOOKUP and VLOOKUP rows below fetch them.
  book.fill({{"A1", num(1)}, {"A2", num(2)}, {"A3", num(3)}, {"C1", num(1)}});
  // The shape comes from the operand, so a result that stays a range keeps its size: XLOOKUP of 2
  // finds A2 and returns A2:C2, 1 row by 3 columns. Parentheses around one area change nothing,
  // but a union is #REF!. VLOOKUP fetching the blank D1 counts as one row, unlike HLOOKUP fetching
  // the blank C2, so the two must not be merged into one rule.
  expect_values(book, {
                          {"=ROWS(A1:B3)", num(3)},
                          {"=COLUMNS(A1:B3)", num(2)},
                          {"=ROWS({1,2;3,4;5,6})", num(3)},
                          {"=COLUMNS({1,2;3,4;5,6})", num(2)},
                          {"=ROWS(5)", num(1)},
                          {"=ROWS(\"x\")", num(1)},
                          {"=ROWS(#N/A)", err(ErrorValue::Na)},
                          {"=ROWS((A1,B2))", err(ErrorValue::Ref)},
                          {"=ROWS(A:A)", num(1048576)},
                          {"=COLUMNS(A:A)", num(1)},
                          {"=COLUMNS(1:1)", num(16384)},
                          {"=ROWS((A1:A5))", num(5)},
                          {"=COLUMNS(ABS({1,2,3}))", num(3)},
                          {"=ROWS(ISFORMULA(A1:A4))", num(4)},
                          {"=ROWS(CHOOSE(2, A1, B1:B3))", num(3)},
                          {"=ROWS(XLOOKUP(2, A1:A3, A1:C3))", num(1)},
                          {"=COLUMNS(XLOOKUP(2, A1:A3, A1:C3))", num(3)},
                          {"=ROWS(INDEX(A:A, 100))", num(1)},
                          {"=ROWS(HLOOKUP(1, A1:A3, 2, FALSE))", num(1)},
                          // A blank fetched by HLOOKUP is no one-cell value.
                          {"=ROWS(HLOOKUP(1, C1:C2, 2, FALSE))", err(ErrorValue::Value)},
                          {"=ROWS((HLOOKUP(1, C1:C2, 2, FALSE)))", err(ErrorValue::Value)},
                          {"=ROWS(VLOOKUP(1, C1:D1, 2, FALSE))", num(1)},
                      });
}

TEST(RowsColumns, AnArgumentThatMayHaveAShapeIsEvaluatedAsAnArray) {
  LookupBook book;
  // The cells are blank, so the 3 can come only from the shape of A1:A3+1. Were the sum reduced to
  // one value first, ROWS would answer 1, as it does for ROWS(5).
  const auto rows = book.show("=ROWS(A1:A3+1)", "H1", Entry::Dynamic);
  // The assertion has to end the test here, because the next line dereferences the result.
  ASSERT_TRUE(rows) << rows.error().reason;
  EXPECT_EQ(*rows, num(3));
  const auto cols = book.show("=COLUMNS(A1:C1*2)", "H1", Entry::Dynamic);
  ASSERT_TRUE(cols) << cols.error().reason;
  EXPECT_EQ(*cols, num(3));
}

TEST(Index, AWholeColumnPastTheUsedRowsIsAnEmptyCell) {
  LookupBook book;
  book.set("A1", 1);
  book.set("A2", 2);
  // The operand is checked before the value: INDEX must still point at A100 although the filled
  // cells end at A2.
  const auto op = book.operand_of("=INDEX(A:A, 100)");
  ASSERT_TRUE(op) << op.error().reason;
  EXPECT_EQ(*op, ref("A100"));
  const auto v = book.show("=INDEX(A:A, 100)");
  ASSERT_TRUE(v) << v.error().reason;
  // The value read through that reference stays empty and is not turned into 0.
  EXPECT_TRUE(v->is_empty_kind());
  // Row 0 selects the whole column, so MATCH searches A:A and finds 2 at position 2.
  expect_values(book, {{"=INDEX(A:A, 2)", num(2)}, {"=MATCH(2, INDEX(A:A, 0), 0)", num(2)}});
}

// A context on the third of four sheets, beside another workbook.
struct Sheets4 {
  std::shared_ptr<engine_core::books::Books> books = std::make_shared<engine_core::books::Books>();
  sheet::SheetNames names;
  // No test here puts values into this sheet; the expected answers come from the positions and
  // sizes of the operands.
  sheet::Sheet cells;
  Sheets4() {
    // The order of the sheet names matters, since SHEET answers with the position in this list:
    // "Three" gives 3 and "Two" gives 2.
    engine_core::books::Book own;
    own.name = "Model.xlsx";
    own.sheets = {"One", "Two", "Three", "Four"};
    engine_core::books::Book other;
    other.name = "Other.xlsx";
    other.sheets = {"Rates"};
    books->books.push_back(std::move(own));
    books->books.push_back(std::move(other));
    // Done last, when both workbooks are in the list, so that sheets of either can be looked up by
    // name.
    names = sheet::SheetNames::with_books(books);
  }
  // Column and row count from zero, so (0, 4) is cell A5.
  sheet::Ctx ctx(sheet::SheetId sheet, std::uint32_t col, std::uint32_t row) {
    return sheet::Ctx::for_cell(cells, names, sheet, {col, row}, std::nullopt);
  }
  // Hands dispatch both forms of the arguments: the operands, which keep areas and arrays, and a
  // list of single values in the same order, so that values[i] belongs to ops[i]. Both lists are
  // empty for a call such as ROW().
  Value call(std::string_view name, std::vector<Operand> ops, const sheet::Ctx& c) {
    std::vector<Value> values;
    for (const Operand& op : ops) values.push_back(functions::scalar(op, c));
    return lookup::dispatch(name, ops, values, c);
  }
};

TEST(ReferenceFunctions, RowColumnAreasSheetHyperlink) {
  Sheets4 s;
  // The id is dereferenced without a check, so the workbook and sheet names here must match those
  // set in the Sheets4 constructor.
  const sheet::SheetId third = *s.names.id(engine_core::books::SheetKey::make("Model.xlsx", "Three"));
  const sheet::SheetId rates = *s.names.id(engine_core::books::SheetKey::make("Other.xlsx", "Rates"));
  const sheet::Ctx a5 = s.ctx(third, 0, 4);
  // The bounds are first column, first row, last column, last row, counted from zero: columns 1 to
  // 3 and rows 2 to 8 are B3:D9. That is 7 rows by 3 columns, with ROW 3 and COLUMN 2.
  const Operand b3d9 = Operand::reference(Area{1, 2, 3, 8, third});
  // Despite its name this union has three areas, A1, B2 and C3, which is why AREAS expects 3.
  const Operand pair = Operand::union_of({Area::cell(0, 0, third), Area::cell(1, 1, third), Area::cell(2, 2, third)});
  const Operand scalar5 = Operand::scalar(num(5));
  const Operand na = Operand::scalar(err(ErrorValue::Na));
  const Operand array = Operand::array(arr(3, 2, {num(1), num(2), num(3), num(4), num(5), num(6)}));
  struct Case {
    const char* name;
    std::vector<Operand> ops;
    Value want;
  };
  // The same operand gets different answers by function. A plain 5 is #VALUE! for ROW and AREAS
  // but one row for ROWS; an array counts as one area but has no ROW or COLUMN. The union is #REF!
  // for ROW and COLUMNS yet #N/A for SHEETS. A sheet of the other workbook has no position here,
  // so SHEET and SHEETS give #N/A. An error operand comes back unchanged.
  const std::vector<Case> cases = {
      {"ROW", {}, num(5)},
      {"COLUMN", {}, num(1)},
      {"ROW", {b3d9}, num(3)},
      {"COLUMN", {b3d9}, num(2)},
      {"ROW", {pair}, err(ErrorValue::Ref)},
      {"ROW", {scalar5}, err(ErrorValue::Value)},
      {"COLUMN", {array}, err(ErrorValue::Value)},
      {"ROW", {na}, err(ErrorValue::Na)},
      {"ROWS", {b3d9}, num(7)},
      {"COLUMNS", {b3d9}, num(3)},
      {"ROWS", {array}, num(3)},
      {"COLUMNS", {array}, num(2)},
      {"ROWS", {scalar5}, num(1)},
      {"ROWS", {na}, err(ErrorValue::Na)},
      {"COLUMNS", {pair}, err(ErrorValue::Ref)},
      {"AREAS", {pair}, num(3)},
      {"AREAS", {b3d9}, num(1)},
      {"AREAS", {array}, num(1)},
      {"AREAS", {scalar5}, err(ErrorValue::Value)},
      {"AREAS", {na}, err(ErrorValue::Na)},
      {"SHEET", {}, num(3)},
      {"SHEETS", {}, num(4)},
      {"SHEET", {Operand::reference(Area::cell(0, 0, 1))}, num(2)},
      {"SHEET", {b3d9}, num(3)},
      {"SHEET", {Operand::reference(Area::cell(0, 0, rates))}, err(ErrorValue::Na)},
      {"SHEET", {Operand::scalar(txt("Two"))}, num(2)},  // a sheet's name gives its position
      {"SHEET", {Operand::scalar(txt("Nowhere"))}, err(ErrorValue::Na)},
      {"SHEET", {na}, err(ErrorValue::Na)},
      {"SHEET", {Operand::scalar(err(ErrorValue::Ref))}, err(ErrorValue::Ref)},
      {"SHEETS", {b3d9}, num(1)},
      {"SHEETS", {pair}, err(ErrorValue::Na)},
      {"SHEETS", {Operand::reference(Area::cell(0, 0, rates))}, err(ErrorValue::Na)},
      {"HYPERLINK", {Operand::scalar(txt("https://example.com")), Operand::scalar(txt("Example"))}, txt("Example")},
      {"HYPERLINK", {Operand::scalar(txt("https://example.com"))}, txt("https://example.com")},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the message names
  // the function that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(s.call(c.name, c.ops, a5), c.want) << c.name << " with " << c.ops.size() << " arguments";
  }
  // Without a formula cell ROW() has nothing to answer; a sheet without a position counts as one.
  sheet::Ctx nowhere = a5;
  // Works on a copy, so a5 keeps its cell.
  nowhere.cell.reset();
  EXPECT_EQ(s.call("ROW", {}, nowhere), err(ErrorValue::Value));
  sheet::Ctx unknown = s.ctx(sheet::kNoSheet, 0, 0);
  EXPECT_EQ(s.call("SHEETS", {}, unknown), num(1));
  // SHEET has no such fallback: without a position there is no number to give, so it answers #N/A.
  EXPECT_EQ(s.call("SHEET", {}, unknown), err(ErrorValue::Na));
  EXPECT_TRUE(lookup_reference::same_book(third, 0, &s.names));
  EXPECT_FALSE(lookup_reference::same_book(third, rates, &s.names));
  // An id that names no sheet counts as being in the same book, so a caller can't use this result
  // to tell whether a sheet exists.
  EXPECT_TRUE(lookup_reference::same_book(third, 999, &s.names)) << "an unknown sheet";
}

TEST(ExpressionCanHaveShape, Table) {
  struct Case {
    const char* formula;
    bool want;
  };
  // True means that a shape is possible, not certain: SUM(A1:B2) is true although it adds up to
  // one value. For INDEX and VLOOKUP an array as index counts, but the range INDEX picks from and
  // a range as VLOOKUP's key do not. CHOOSE is false even with a range to choose, and so is an
  // unknown name or ABS with one argument too many. Case and the _xlfn. prefix make no difference.
  const Case cases[] = {
      {"=A1:B2", true},
      {"={1,2}", true},
      {"=A1", false},
      {"=1", false},
      {"=\"x\"", false},
      {"=(A1:B2)", true},
      {"=-A1:B2", true},
      {"=A1:B2%", true},
      {"=A1:B2+1", true},
      {"=1+A1", false},
      {"=ABS(A1:A3)", true},
      {"=ABS(A1)", false},
      {"=SUM(A1:B2)", true},
      {"=SORT(A1)", true},
      {"=_xlfn.SORT(A1)", true},
      {"=sort(A1)", true},
      {"=INDEX(A1:B2, 1)", false},
      {"=INDEX(A1:B2, {1,2})", true},
      {"=IF(A1:A2, 1)", false},
      {"=CHOOSE(1, A1:A2)", false},
      {"=NOSUCH(A1:A2)", false},
      {"=VLOOKUP(A1:A2, B1:C3, 2)", false},
      {"=VLOOKUP(1, B1:C3, {1,2})", true},
      {"=ABS(1, A1:A2)", false},
      {"=LAMBDA(x, x)(A1:A2)", true},
      {"=ABS(ABS(A1:A2))", true},
  };
  for (const Case& c : cases) {
    const auto tree = engine_core::parser::parse(c.formula);
    // A formula that doesn't parse ends the whole test, as the next line needs the tree.
    ASSERT_TRUE(tree) << c.formula;
    EXPECT_EQ(lookup_reference::expression_can_have_shape(*tree), c.want) << c.formula;
  }
  // Lowering marks every node the same way.
  LookupBook book;
  const auto& l = book.lowered("=ROWS(ABS(A1:A2)+1)");
  // The first child is the argument ABS(A1:A2)+1; the mark passes up through ABS and the addition
  // but stops at ROWS, which gives one number.
  EXPECT_TRUE(l.root.children[0].has(lowered::kCanHaveShape));
  EXPECT_FALSE(l.root.has(lowered::kCanHaveShape));
}

}  // namespace
}  // namespace calc

namespace calc {
namespace {

TEST(RowColumn, InFormulas) {
  LookupBook book;
  // The values serve the XLOOKUP row, which must find 3 in A3; the other rows depend on positions
  // alone.
  book.fill({{"A1", num(1)}, {"A2", num(2)}, {"A3", num(3)}, {"A4", num(4)}});
  // The formulas sit in H5, so ROW() is 5, COLUMN() is 8 and the sum is 5 + 8 * 10 = 85. The
  // OFFSET, INDEX and XLOOKUP rows work because those functions hand ROW and COLUMN a reference
  // rather than a value: OFFSET(A1, 4, 0) is A5, hence 5.
  expect_values(book,
                {
                    {"=ROW()", num(5)},
                    {"=COLUMN()", num(8)},
                    {"=ROW(B3)", num(3)},
                    {"=COLUMN(B3)", num(2)},
                    {"=ROW()+COLUMN()*10", num(85)},
                    {"=IF(ROW()>1, ROW(C9), 0)", num(9)},
                    // Outside an array formula a range answers with its first row or column.
                    {"=ROW(B3:B6)", num(3)},
                    {"=COLUMN(C1:E1)", num(3)},
                    {"=ROW(OFFSET(A1, 4, 0))", num(5)},
                    {"=ROW(INDEX(A:A, 7))", num(7)},
                    {"=COLUMN(XLOOKUP(3, A1:A4, A1:A4))", num(1)},
                    {"=ROW((A1,B2))", err(ErrorValue::Ref)},
                    {"=ROW(#N/A)", err(ErrorValue::Na)},
                },
                "H5");
}

TEST(RowColumn, ARangeGivesItsNumbersAsAnArray) {
  LookupBook book;
  const auto rows = book.array("=ROW(B3:D6)", "H1", Entry::Dynamic);
  ASSERT_TRUE(rows) << rows.error().reason;
  // One number for each row, in a single column: the three columns of B3:D6 don't widen the
  // result.
  EXPECT_EQ(*rows, arr(4, 1, {num(3), num(4), num(5), num(6)}));
  const auto cols = book.array("=COLUMN(B3:D6)", "H1", Entry::Dynamic);
  ASSERT_TRUE(cols) << cols.error().reason;
  EXPECT_EQ(*cols, arr(1, 3, {num(2), num(3), num(4)}));
  // The array feeds the functions around it.
  const auto sum = book.show("=SUM(ROW(A1:A4))", "H1", Entry::Cse);
  ASSERT_TRUE(sum) << sum.error().reason;
  // 1 + 2 + 3 + 4 = 10; had ROW answered with its first row alone, the sum would be 1.
  EXPECT_EQ(*sum, num(10));
  const auto whole = book.show("=ROWS(ROW(A:A))", "H1", Entry::Dynamic);
  ASSERT_TRUE(whole) << whole.error().reason;
  // The workbook is empty, so the array for a whole column is not cut down to the used rows.
  EXPECT_EQ(*whole, num(1048576));
}

}  // namespace
}  // namespace calc
