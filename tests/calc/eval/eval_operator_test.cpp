/*
 * Checks the operators on single values: arithmetic, concatenation, comparison, sign, percent and
 * powers, with a small check of function names at the end. The fixture builds sheets from two
 * workbooks, and its helpers turn a sheet number into an evaluation context, so the same operands
 * can be tried under ordinary, Lotus and 1904 rules. The ordering and power tests need no context
 * and call their functions directly. Larger groups of cases sit in tables of operands and expected
 * values that a loop runs through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "calc/value/date_calendar.h"
#include "calc/eval/eval_operator.h"
#include "calc/functions/financial/financial_extra.h"
#include "calc/sheet/sheet.h"
#include "support.h"

namespace calc::eval_operator {
namespace {

using value::ErrorValue;
using value::ExcelError;

Value num(double x) { return Value::number(x); }
Value txt(const char* s) { return Value::text(s); }
Value yes(bool b) { return Value::logical(b); }
using testing::err;

// A two-sheet model: "Sheet1" plain, "Lotus" evaluated with Lotus 1-2-3 rules, and a
// 1904-system workbook.
class Operators : public ::testing::Test {
 protected:
  // Sheets are numbered across the workbooks in the order listed: 0 is Sheet1 of a.xlsx, 1 is
  // Lotus, 2 is Sheet1 of mac.xlsx. The tests pass these numbers as they are, so inserting or
  // reordering a sheet here changes the rules they run under.
  void SetUp() override {
    auto books = std::make_shared<engine_core::books::Books>();
    engine_core::books::Book a;
    a.name = "a.xlsx";
    a.sheets = {"Sheet1", "Lotus"};
    engine_core::books::Book mac;
    mac.name = "mac.xlsx";
    mac.sheets = {"Sheet1"};
    mac.settings.date1904 = true;
    books->books = {a, mac};
    names = sheet::SheetNames::with_books(books);
    const engine_core::books::SheetKey lotus[] = {engine_core::books::SheetKey::make("a.xlsx", "Lotus")};
    // Comes after the assignment to names, which replaces the whole object and would drop a mark
    // set earlier. The Lotus rules come from this call and not from the sheet's name.
    names.set_lotus(lotus);
  }
  // The store stays empty and the cell position is arbitrary, because the operands are passed in
  // as values and never read from cells.
  sheet::Ctx ctx(sheet::SheetId id = 0) const { return sheet::Ctx::for_cell(store, names, id, {5, 5}, std::nullopt); }
  // By default the operation counts as an inner one, so a tiny residue is kept unless a test
  // passes final as true.
  Value at(BinOp op, const Value& l, const Value& r, bool final = false, sheet::SheetId id = 0) const {
    return binary_at(op, l, r, ctx(id), final);
  }

  sheet::Sheet store;
  sheet::SheetNames names;
};

// Text takes part in arithmetic when it reads as a number: "$1,000" minus "(1)" is 1000 - (-1) =
// 1001. An empty text does not read and gives #VALUE!, while an empty cell counts as 0. A product
// too large for a double gives #NUM!, and one too small gives 0.
TEST_F(Operators, ArithmeticTable) {
  struct Case {
    BinOp op;
    Value l, r;
    Value expected;
  };
  const Case cases[] = {
      {BinOp::Add, txt("a"), num(1), err(ErrorValue::Value, value::kWrongKind)},
      {BinOp::Add, yes(true), num(1), num(2)},
      {BinOp::Mul, txt("3"), txt("4"), num(12)},
      {BinOp::Add, txt(""), num(1), err(ErrorValue::Value, value::kWrongKind)},
      {BinOp::Add, Value::empty(), num(1), num(1)},
      {BinOp::Add, Value::empty_result(), num(1), num(1)},
      {BinOp::Div, num(1), num(0), err(ErrorValue::Div0, value::kDivByZero)},
      {BinOp::Div, num(1), Value::empty(), err(ErrorValue::Div0, value::kDivByZero)},
      {BinOp::Mul, num(1e300), num(1e300), err(ErrorValue::Num, value::kNotFinite)},
      {BinOp::Mul, num(1e-300), num(1e-300), num(0)},
      {BinOp::Mul, num(-1), num(0), num(0)},
      {BinOp::Add, txt("50%"), num(0), num(0.5)},
      {BinOp::Sub, txt("$1,000"), txt("(1)"), num(1001)},
      // The left operand's error wins, then its unreadable text, then the right operand's.
      {BinOp::Add, err(ErrorValue::Na), err(ErrorValue::Ref), err(ErrorValue::Na)},
      {BinOp::Add, txt("x"), err(ErrorValue::Ref), err(ErrorValue::Value, value::kWrongKind)},
      {BinOp::Add, num(1), err(ErrorValue::Ref), err(ErrorValue::Ref)},
      {BinOp::Pow, num(2), num(10), num(1024)},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.op, c.l, c.r), c.expected) << static_cast<int>(c.op);
  // An error keeps its origin and detail when passed on.
  const auto na = ExcelError::of(ErrorValue::Na, value::kNoMatch).at(3, 4, 0);
  // Compares the whole error, including the place it arose, so building a fresh #N/A in the
  // operator would fail here.
  EXPECT_EQ(at(BinOp::Mul, Value::error(na), num(1)), Value::error(na));
}

// The zero reading belongs to arithmetic only. Concatenation still uses the letters, and "a"=0
// stays false on the Lotus sheet, where reading the text as 0 would have made it true.
TEST_F(Operators, LotusSheetsReadTextAsZero) {
  EXPECT_EQ(at(BinOp::Add, txt("a"), num(1), false, 1), num(1));
  EXPECT_EQ(at(BinOp::Concat, txt("a"), num(1), false, 1), txt("a1"));
  EXPECT_EQ(at(BinOp::Concat, txt("a"), num(1), false, 0), txt("a1"));
  EXPECT_EQ(at(BinOp::Eq, txt("a"), num(0), false, 1), yes(false));
  EXPECT_EQ(at(BinOp::Eq, txt("a"), num(0), false, 0), yes(false));
  EXPECT_EQ(unary_at(UnOp::Neg, txt("a"), ctx(1)), num(0));
  EXPECT_EQ(percent_at(txt("a"), ctx(1)), num(0));
}

TEST_F(Operators, NearZeroOnlyForTheFinalOperation) {
  const Value first = at(BinOp::Sub, num(1), num(0.9));
  EXPECT_EQ(at(BinOp::Sub, first, num(0.1), true), num(0));
  // The multiplication by 1 comes after an inner subtraction, so the residue of 1-0.9-0.1
  // survives.
  EXPECT_EQ(at(BinOp::Mul, at(BinOp::Sub, first, num(0.1)), num(1)), num(-2.7755575615628914e-17));
  // Being final does not round the result: 0.1+0.2 is nowhere near zero and keeps its last digits.
  EXPECT_EQ(at(BinOp::Add, num(0.1), num(0.2), true), num(0.30000000000000004));
}

// Numbers sort before text and text before logicals, whatever they contain, so 1 is less than "1"
// and "z" less than TRUE. An empty value takes on the kind of the other side. Numbers are compared
// to 15 digits: 1.0000000000000002 equals 1, but 1.00000000000001 differs in the fifteenth digit
// and does not.
TEST_F(Operators, Comparisons) {
  struct Case {
    BinOp op;
    Value l, r;
    bool expected;
  };
  const Case cases[] = {
      {BinOp::Eq, txt("A"), txt("a"), true},
      {BinOp::Lt, txt("a"), txt("b"), true},
      {BinOp::Lt, num(1), txt("1"), true},
      {BinOp::Lt, txt("z"), yes(true), true},
      {BinOp::Lt, yes(false), yes(true), true},
      {BinOp::Eq, Value::empty(), txt(""), true},
      {BinOp::Eq, Value::empty(), num(0), true},
      {BinOp::Eq, Value::empty(), yes(false), true},
      {BinOp::Eq, Value::empty(), Value::empty_result(), true},
      {BinOp::Eq, num(0.1 + 0.2), num(0.3), true},
      {BinOp::Ne, num(0.1 + 0.2), num(0.3), false},
      {BinOp::Eq, num(1), num(1.0000000000000002), true},
      {BinOp::Eq, num(1), num(1.00000000000001), false},
      {BinOp::Le, num(2), num(2), true},
      {BinOp::Ge, num(1), num(2), false},
      {BinOp::Gt, txt("ab"), txt("a"), true},
      {BinOp::Lt, txt("abc"), txt("ABD"), true},
      {BinOp::Eq,
       txt("stra\xC3\x9F"
           "e"),
       txt("STRASSE"), true},                                // ß upper-cases to SS
      {BinOp::Lt, txt("\xC3\xA9"), txt("\xC3\x89z"), true},  // é against Éz
      {BinOp::Eq, num(-0.0), num(0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.op, c.l, c.r), yes(c.expected)) << static_cast<int>(c.op);
  // With errors on both sides the left one is the answer, and no comparison takes place.
  EXPECT_EQ(at(BinOp::Eq, err(ErrorValue::Na), err(ErrorValue::Ref)), err(ErrorValue::Na));
  EXPECT_EQ(at(BinOp::Lt, num(1), err(ErrorValue::Ref)), err(ErrorValue::Ref));
}

TEST(Compare, GeneralOrdering) {
  // A weak ordering has no result for values that cannot be ordered, so NaN has to count as
  // equivalent.
  EXPECT_EQ(compare(num(std::nan("")), num(1)), std::weak_ordering::equivalent);
  EXPECT_EQ(compare(err(ErrorValue::Na), err(ErrorValue::Ref)), std::weak_ordering::equivalent);
  EXPECT_EQ(compare(yes(true), err(ErrorValue::Na)), std::weak_ordering::less);
  // Against a number an empty value counts as 0, which is above -1; against text it counts as the
  // empty text, which is below "a".
  EXPECT_EQ(compare(Value::empty(), num(-1)), std::weak_ordering::greater);
  EXPECT_EQ(compare(Value::empty(), txt("a")), std::weak_ordering::less);
  // Without 15-digit rounding the general ordering tells close numbers apart.
  EXPECT_EQ(compare(num(1), num(1.0000000000000002)), std::weak_ordering::less);
  EXPECT_EQ(compare_operator_values(num(1), num(1.0000000000000002)), std::weak_ordering::equivalent);
}

TEST_F(Operators, ConcatAndUnary) {
  // Numbers are written with at most 15 digits when joined, so the stray last digits of 0.1+0.2
  // disappear.
  EXPECT_EQ(at(BinOp::Concat, num(0.1 + 0.2), yes(true)), txt("0.3TRUE"));
  EXPECT_EQ(at(BinOp::Concat, Value::empty(), num(1e20)), txt("1E+20"));
  EXPECT_EQ(at(BinOp::Concat, txt("a"), err(ErrorValue::Num)), err(ErrorValue::Num));
  const sheet::Ctx c = ctx();
  EXPECT_EQ(unary_at(UnOp::Neg, txt("3"), c), num(-3));
  // Unary plus converts nothing: the text "3" stays text, while minus above makes it a number.
  EXPECT_EQ(unary_at(UnOp::Plus, txt("3"), c), txt("3"));
  EXPECT_EQ(unary_at(UnOp::Plus, Value::empty(), c), Value::empty_result());
  EXPECT_EQ(unary_at(UnOp::Neg, num(0), c), num(0));
  // Needed beside the check above, because -0.0 compares equal to 0 and would pass there.
  EXPECT_FALSE(std::signbit(*unary_at(UnOp::Neg, num(0), c).as<double>()));
  EXPECT_EQ(unary_at(UnOp::Neg, txt("x"), c), err(ErrorValue::Value, value::kWrongKind));
  EXPECT_EQ(unary_at(UnOp::Neg, err(ErrorValue::Na), c), err(ErrorValue::Na));
  EXPECT_EQ(percent_at(num(50), c), num(0.5));
  EXPECT_EQ(percent_at(txt("50"), c), num(0.5));
  EXPECT_EQ(percent_at(Value::empty(), c), num(0));
  // The quotient is about 1E-322, which a double can still hold below its normal range, yet the
  // result must be 0.
  EXPECT_EQ(percent_at(num(1e-320), c), num(0));
  // Percent reads without the clock: a year-less date text does not read.
  sheet::Ctx with_clock = c;
  with_clock.now = 45000;
  EXPECT_EQ(percent_at(txt("3/4"), with_clock), err(ErrorValue::Value, value::kWrongKind));
  // With the clock set, minus reads the same text as a date in the current year. Only the kind is
  // checked, so the test does not depend on the serial.
  EXPECT_EQ(unary_at(UnOp::Neg, txt("3/4"), with_clock).kind(), Value::Kind::Number);
}

// The same date lies 1462 days apart in the two systems: 43831 against 42369. Reading the text
// without regard to the workbook would shift each result by that amount.
TEST_F(Operators, DateTextsReadInTheWorkbooksSystem) {
  // "1/1/2020"+0 on a 1904-system workbook gives that system's serial.
  EXPECT_EQ(at(BinOp::Add, txt("1/1/2020"), num(0), false, 0), num(43831));
  EXPECT_EQ(at(BinOp::Add, txt("1/1/2020"), num(0), false, 2), num(42369));
  EXPECT_EQ(unary_at(UnOp::Neg, txt("1/1/2020"), ctx(2)), num(-42369));
  EXPECT_EQ(percent_at(txt("1/1/2020"), ctx(2)), num(423.69));
  // The clock's year is taken in the workbook's own system.
  sheet::Ctx mac = ctx(2);
  mac.now = *date_calendar::date_in(true, 2021, 6, 1);
  // The month comes first, so "3/4" is 4 March. Taken in the other system, the clock's serial
  // would fall in 2017 and give the wrong year.
  EXPECT_EQ(binary_at(BinOp::Add, txt("3/4"), num(0), mac, false), num(*date_calendar::date_in(true, 2021, 3, 4)));
}

// A negative base is allowed with a whole exponent or one that amounts to an odd root: -32 to the
// power 0.2 is -2, while 0.25 gives #NUM!. A negative exponent works through the positive power:
// 1E-300 to the power 2 underflows to 0, so its reciprocal is a division by zero, while 1E300 to
// the power 2 overflows and its reciprocal is 0. Results below the normal range, such as 2 to the
// power -1074, become 0.
TEST(Power, Table) {
  struct Case {
    double x, y;
    Value expected;
  };
  const Case cases[] = {
      {0, 0, err(ErrorValue::Num)},
      {0, -1, err(ErrorValue::Div0, value::kDivByZero)},
      {-0.0, -1, err(ErrorValue::Div0, value::kDivByZero)},
      {0, 2, num(0)},
      {-8, 1.0 / 3, num(-1.9999999999999998)},
      {-8, 0.25, err(ErrorValue::Num)},
      {-2, 0.5, err(ErrorValue::Num)},
      {-32, 0.2, num(-2)},
      {10, 400, err(ErrorValue::Num)},
      {2, -1100, num(0)},
      {2, -1074, num(0)},
      {2, 0.5, num(std::sqrt(2.0))},
      {4, -0.5, num(0.5)},
      {-2, 3, num(-8)},
      {-2, -3, num(-0.125)},
      {-2, -2000, num(0)},
      {-2, 5000, err(ErrorValue::Num)},
      {-2, 4294967296.0, err(ErrorValue::Num)},
      {-1, 4294967295.0, err(ErrorValue::Num)},
      {1e-300, -2, err(ErrorValue::Div0, value::kDivByZero)},  // the power underflows to 0
      {1e300, -2, num(0)},
      {3, 5e-324, num(1)},
      {2, std::nan(""), err(ErrorValue::Num)},
      {-2, std::nan(""), err(ErrorValue::Num)},
      {-8, std::numeric_limits<double>::infinity(), err(ErrorValue::Num)},
      {-1, 1e-10, err(ErrorValue::Num)},
  };
  for (const auto& c : cases) EXPECT_EQ(power_value(c.x, c.y), c.expected) << c.x << "^" << c.y;
  // The form that writes into a caller's value is run as well, since the table goes only through
  // power_value.
  Value out;
  power(9, 0.5, out);
  EXPECT_EQ(out, num(3));
  // These two report a failure as a code instead of a cell error, so the error side is compared
  // here.
  EXPECT_EQ(power_number(0, -2).error(), PowerFailure::DivByZero);
  EXPECT_EQ(pow_signed(0, -2).error(), PowerFailure::DivByZero);
  EXPECT_EQ(pow_signed(2, -1e6), 0.0);  // an infinite power gives 0
}

// Case does not matter, but the whole name must match: plain DOLLAR is another function, and a
// name that still carries its _xlfn. prefix is not recognised.
TEST(IsDollar, Names) {
  EXPECT_TRUE(financial_extra::is_dollar("dollarde"));
  EXPECT_TRUE(financial_extra::is_dollar("DOLLARFR"));
  EXPECT_FALSE(financial_extra::is_dollar("DOLLAR"));
  EXPECT_FALSE(financial_extra::is_dollar("_xlfn.DOLLARDE"));
}

}  // namespace
}  // namespace calc::eval_operator
