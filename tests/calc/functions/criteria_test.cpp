#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/functions/criteria.h"
#include "calc/value/date_calendar.h"
#include "support.h"

namespace calc::criteria {
namespace {

using value::ErrorValue;
using value::ExcelError;

using testing::err;
Value num(double x) { return Value::number(x); }
Value txt(const char* s) { return Value::text(s); }
Value logical(bool b) { return Value::logical(b); }
const Value kEmpty = Value::empty();
const Value kEmptyResult = Value::empty_result();

TEST(Criterion, Reading) {
  struct Case {
    Value given;
    Value value;
    Ordering ordering;
    bool or_equal, negate, bare, pattern;
  };
  const Case cases[] = {
      {num(1), num(1), Ordering::None, false, false, true, false},
      {logical(true), logical(true), Ordering::None, false, false, true, false},
      {kEmpty, kEmpty, Ordering::None, false, false, true, false},
      {err(ErrorValue::Na), err(ErrorValue::Na), Ordering::None, false, false, true, false},
      {txt("1"), num(1), Ordering::None, false, false, true, false},
      {txt("  >= 10 "), num(10), Ordering::Greater, true, false, false, false},
      {txt("<=-2.5e1"), num(-25), Ordering::Less, true, false, false, false},
      {txt("<>5"), num(5), Ordering::None, false, true, false, false},
      {txt("<3"), num(3), Ordering::Less, false, false, false, false},
      {txt(">.5"), num(0.5), Ordering::Greater, false, false, false, false},
      {txt("=+7."), num(7), Ordering::None, false, false, false, false},
      {txt("50%"), num(0.5), Ordering::None, false, false, true, false},
      {txt("50 %"), num(0.5), Ordering::None, false, false, true, false},
      {txt("50\xC2\xA0%"), num(0.5), Ordering::None, false, false, true, false},  // a no-break space
      // a stray continuation byte before the percent sign is no space: the criterion is a text
      {txt("50 \x80%"), txt("50 \x80%"), Ordering::None, false, false, true, false},
      {txt("$1000"), num(1000), Ordering::None, false, false, true, false},
      {txt("$ 1$0"), num(10), Ordering::None, false, false, true, false},
      {txt("1,000"), txt("1,000"), Ordering::None, false, false, true, false},
      {txt("$1,000"), txt("$1,000"), Ordering::None, false, false, true, false},
      // a date or time written in a criterion is its serial number
      {txt("1/1/2020"), num(43831), Ordering::None, false, false, true, false},
      {txt(">=2024-07-01"), num(45474), Ordering::Greater, true, false, false, false},
      {txt("<12:00"), num(0.5), Ordering::Less, false, false, false, false},
      // a month name alone, or a day and month without a year (the criterion has no clock), stays text
      {txt("May"), txt("May"), Ordering::None, false, false, true, false},
      {txt("=Jan 5"), txt("Jan 5"), Ordering::None, false, false, false, false},
      {txt("inf"), txt("inf"), Ordering::None, false, false, true, false},  // not finite: a text
      {txt("1e400"), txt("1e400"), Ordering::None, false, false, true, false},
      {txt("1e-400"), num(0), Ordering::None, false, false, true, false},
      {txt("TRUE"), logical(true), Ordering::None, false, false, true, false},
      {txt("=false"), logical(false), Ordering::None, false, false, false, false},
      {txt("#N/A"), err(ErrorValue::Na), Ordering::None, false, false, true, false},
      {txt(">#n/a"), err(ErrorValue::Na), Ordering::Greater, false, false, false, false},
      {txt("#oops"), err(ErrorValue::Other), Ordering::None, false, false, true, false},
      {txt(""), txt(""), Ordering::None, false, false, true, false},
      {txt("   "), txt(""), Ordering::None, false, false, true, false},
      {txt("="), txt(""), Ordering::None, false, false, false, false},
      {txt("<>"), txt(""), Ordering::None, false, true, false, false},
      // a comparison operator alone compares against nothing: the empty value, which passes nothing
      {txt(">"), kEmpty, Ordering::Greater, false, false, false, false},
      {txt(" <= "), kEmpty, Ordering::Less, true, false, false, false},
      {txt("a*"), txt("a*"), Ordering::None, false, false, true, true},
      {txt("<>a?c"), txt("a?c"), Ordering::None, false, true, false, true},
      {txt("=~x"), txt("~x"), Ordering::None, false, false, false, true},
      {txt(">a*"), txt("a*"), Ordering::Greater, false, false, false, false},  // orderings take no pattern
      {txt("apple"), txt("apple"), Ordering::None, false, false, true, false},
  };
  for (const Case& c : cases) {
    const Criterion k = criterion(c.given);
    SCOPED_TRACE(::testing::PrintToString(c.given));
    EXPECT_EQ(k.value, c.value);
    EXPECT_EQ(k.ordering, c.ordering);
    EXPECT_EQ(k.or_equal, c.or_equal);
    EXPECT_EQ(k.negate, c.negate);
    EXPECT_EQ(k.bare, c.bare);
    EXPECT_EQ(k.pattern.has_value(), c.pattern);
  }
}

// A criterion against the values of a range.
TEST(Criterion, Passes) {
  const double jan1 = *date_calendar::date_in(false, 2020, 1, 1);
  struct Case {
    Value criterion;
    std::vector<Value> passing;
    std::vector<Value> failing;
  };
  const std::vector<Case> cases{
      {num(1), {num(1), txt("1"), txt(" 1 ")}, {num(2), logical(true), kEmpty, txt("one")}},
      {txt("1"), {num(1), txt("1")}, {num(1.5), logical(true)}},
      {txt("=1"), {num(1), txt("1")}, {kEmpty}},
      {txt("<>1"), {txt("1"), num(2), kEmpty, logical(true)}, {num(1)}},
      {txt(">1"), {num(5)}, {txt("5"), kEmpty, num(1), logical(true)}},
      {txt(">=1"), {num(1), num(1.5)}, {num(0.5), kEmpty}},
      {txt("<5"), {num(-1), num(4.9)}, {num(5), kEmpty, txt("4")}},
      {txt("<>5"), {kEmpty, kEmptyResult, txt("5"), num(4)}, {num(5)}},
      {txt(""), {kEmpty, kEmptyResult, txt("")}, {num(0), txt(" "), logical(false)}},
      {txt("  "), {kEmpty, txt("")}, {num(0)}},
      {txt("="), {kEmpty, kEmptyResult}, {txt(""), num(0)}},
      {txt("<>"), {txt(""), num(0), txt("a"), err(ErrorValue::Na)}, {kEmpty, kEmptyResult}},
      {txt(">"), {}, {txt("a"), txt(" "), txt(""), num(1), kEmpty, logical(true)}},
      {txt(">="), {}, {txt(""), txt("a"), num(1), num(0), kEmpty}},
      {txt("<"), {}, {txt(""), txt("a"), num(-1), kEmpty}},
      {txt("<="), {}, {txt(""), txt("a"), num(-1), kEmpty, logical(false)}},
      {txt("a*"), {txt("Apple"), txt("a"), txt("A*")}, {num(1), txt("ba"), kEmpty}},
      {txt("<>a*"), {num(1), txt("ba"), kEmpty}, {txt("apple")}},
      {txt("a?c"), {txt("abc"), txt("ABC")}, {txt("ac"), txt("abbc")}},
      {txt("~*"), {txt("*")}, {txt("a"), txt("~*")}},
      {txt("~x"), {txt("~x"), txt("~X")}, {txt("x")}},
      {txt(">b"), {txt("c"), txt("B1"), txt("bb")}, {txt("a"), txt("B"), num(5)}},
      {txt("50%"), {num(0.5)}, {num(50)}},
      {txt("1,000"), {txt("1,000")}, {num(1000)}},
      {txt("TRUE"), {logical(true)}, {txt("TRUE"), num(1)}},
      {txt("true"), {logical(true)}, {txt("true")}},
      {txt("#N/A"), {err(ErrorValue::Na)}, {err(ErrorValue::Div0), txt("x")}},
      {err(ErrorValue::Div0), {err(ErrorValue::Div0)}, {err(ErrorValue::Na)}},
      {txt("#oops"), {err(ErrorValue::Other)}, {err(ErrorValue::Na)}},
      {txt(">#N/A"), {}, {err(ErrorValue::Na), err(ErrorValue::Div0), num(1)}},
      {txt("<>#N/A"), {num(1), err(ErrorValue::Div0), txt("#N/A")}, {err(ErrorValue::Na)}},
      {txt("1/1/2020"), {num(jan1), txt("1/1/2020"), txt("2020-01-01")}, {num(jan1 + 1), txt("x")}},
      {txt(">=1/1/2020"), {num(jan1), num(jan1 + 1)}, {num(jan1 - 1), txt("1/2/2020")}},
      {num(jan1), {num(jan1), txt("1/1/2020"), txt("2020-01-01")}, {txt("1/2/2020")}},
      {kEmpty, {}, {kEmpty, num(0), txt("")}},
      {logical(false), {logical(false)}, {num(0), kEmpty, txt("FALSE")}},
  };
  for (const Case& c : cases) {
    const Criterion k = criterion(c.criterion);
    for (const Value& v : c.passing)
      EXPECT_TRUE(k.passes(v)) << ::testing::PrintToString(c.criterion) << " should pass "
                               << ::testing::PrintToString(v);
    for (const Value& v : c.failing)
      EXPECT_FALSE(k.passes(v)) << ::testing::PrintToString(c.criterion) << " should not pass "
                                << ::testing::PrintToString(v);
  }
  // An error value equals a text criterion naming it.
  EXPECT_TRUE(criterion(txt("#DIV/0!")).equals(err(ErrorValue::Div0)));
  Criterion named_error;
  named_error.value = txt("#div/0!");
  EXPECT_TRUE(named_error.equals(err(ErrorValue::Div0)));
}

TEST(Wildcards, CompileAndMatch) {
  using T = Wild::Tag;
  EXPECT_EQ(compile_wild("a*?"), (Pattern{{T::Literal, 'a'}, {T::Run, 0}, {T::One, 0}}));
  EXPECT_EQ(compile_wild("~*~?~~"), (Pattern{{T::Literal, '*'}, {T::Literal, '?'}, {T::Literal, '~'}}));
  EXPECT_EQ(compile_wild("~x~"), (Pattern{{T::Literal, '~'}, {T::Literal, 'x'}, {T::Literal, '~'}}));
  EXPECT_EQ(compile_wild("**"), (Pattern{{T::Run, 0}, {T::Run, 0}}));
  EXPECT_EQ(compile_wild("\xF0\x9F\x98\x80"), (Pattern{{T::Literal, 0xD83D}, {T::Literal, 0xDE00}}));  // 😀
  EXPECT_TRUE(compile_wild("").empty());

  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"?", "", false},
      {"?", "\xF0\x9F\x98\x80", false},  // one character, two UTF-16 units
      {"??", "\xF0\x9F\x98\x80", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbcd", false},
      {"*b*", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"*a", "bab", false},
      {"**a**", "xa", true},
      {"AbC", "aBc", true},
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false},                                // ß is one unit; SS is two
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},  // été, ÉTÉ
      {"i*", "\xC4\xB1stanbul", true},                   // dotless ı upper-cases to I
      {"~*", "*", true},
      {"~*", "a", false},
      {"\xF0\x9F\x98\x80*", "\xF0\x9F\x98\x80x", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glob_match(compile_wild(c.pattern), c.text), c.matches) << c.pattern << " ~ " << c.text;
}

TEST(Wildcards, CaseFolding) {
  EXPECT_TRUE(fold_eq('a', 'A'));
  EXPECT_FALSE(fold_eq('a', 'b'));
  EXPECT_TRUE(fold_eq(U'\u00E9', U'\u00C9'));  // é É
  EXPECT_TRUE(fold_eq(U'\u03C3', U'\u03C2'));  // σ ς share Σ
  EXPECT_TRUE(fold_eq(U'\u0131', 'i'));        // ı and i both upper-case to I
  EXPECT_FALSE(fold_eq(U'\u00DF', 's'));

  EXPECT_EQ(simple_case("stra\xC3\x9F"
                        "e",
                        true),
            "STRA\xC3\x9F"
            "E");  // ß maps to two characters: kept
  EXPECT_EQ(simple_case("\xC3\xA9t\xC3\xA9 abc", true), "\xC3\x89T\xC3\x89 ABC");
  EXPECT_EQ(simple_case("\xC3\x89T\xC3\x89 ABC", false), "\xC3\xA9t\xC3\xA9 abc");
  EXPECT_EQ(simple_case("\xC4\xB0", false), "\xC4\xB0");                 // İ lower-cases to two characters: kept
  EXPECT_EQ(simple_case("\xC7\x85", true), "\xC7\x84");                  // ǅ → Ǆ
  EXPECT_EQ(simple_case("\xF0\x90\x90\xA8", true), "\xF0\x90\x90\x80");  // Deseret 𐐨 → 𐐀
}

// Ranges on one sheet: A1:A3 tested, B1:B3 summed, and so on.
struct Grid {
  sheet::Sheet cells;
  sheet::SheetNames names;
  sheet::Ctx ctx;
  Grid() { ctx = sheet::Ctx::for_cell(cells, names, 0, {10, 10}, std::nullopt); }
  void column(std::uint32_t col, std::vector<Value> values) {
    for (std::uint32_t r = 0; r < values.size(); ++r) cells.set(0, col, r, values[r]);
  }
};
Operand ref(std::uint32_t c0, std::uint32_t r0, std::uint32_t c1, std::uint32_t r1) {
  return Operand::reference({c0, r0, c1, r1, 0});
}
Operand crit(Value v) { return Operand::scalar(std::move(v)); }

TEST(RangeCriteria, Sumif) {
  Grid g;
  g.column(0, {num(1), num(-2), num(3)});
  g.column(1, {num(10), err(ErrorValue::Ref), num(30)});
  g.column(2, {num(0.1), num(0.2), num(-0.3)});
  g.column(3, {txt("x"), num(5), kEmpty});
  const auto sumif3 = [&](const char* name, std::vector<Operand> args) { return sumif(name, args, g.ctx); };
  // The value range grows from its first cell to the tested range's size.
  EXPECT_EQ(sumif3("SUMIF", {ref(0, 0, 0, 2), crit(txt(">0")), ref(1, 0, 1, 0)}), num(40));
  // An error at a failing position is passed over; at a passing one it is the result.
  EXPECT_EQ(sumif3("SUMIF", {ref(0, 0, 0, 2), crit(txt("<0")), ref(1, 0, 1, 2)}), err(ErrorValue::Ref));
  EXPECT_EQ(sumif3("SUMIF", {ref(0, 0, 0, 2), crit(num(3)), ref(1, 0, 1, 5)}), num(30));
  // Two arguments sum the tested range itself; the final cancellation rule applies.
  EXPECT_EQ(sumif3("SUMIF", {ref(2, 0, 2, 2), crit(txt("<>9"))}), num(0));
  // Texts and blanks of the value range are skipped.
  EXPECT_EQ(sumif3("SUMIF", {ref(0, 0, 0, 2), crit(txt("<>0")), ref(3, 0, 3, 2)}), num(5));
  EXPECT_EQ(sumif3("AVERAGEIF", {ref(0, 0, 0, 2), crit(txt(">0")), ref(1, 0, 1, 2)}), num(20));
  EXPECT_EQ(sumif3("AVERAGEIF", {ref(0, 0, 0, 2), crit(txt(">100"))}), err(ErrorValue::Div0));
  // Ranges must be references.
  const Operand array = Operand::array(value::Array::make(1, 3, {num(1), num(2), num(3)}));
  EXPECT_EQ(sumif3("SUMIF", {ref(0, 0, 0, 2), crit(txt(">0")), array}), err(ErrorValue::Value));
  EXPECT_EQ(sumif3("SUMIF", {array, crit(txt(">0"))}), err(ErrorValue::Value));
  // A value range placed at the grid's edge keeps what exists and never wraps.
  g.cells.set(0, 0, engine_core::reference::kLastRow, num(7));
  EXPECT_EQ(sumif3("SUMIF", {ref(0, 0, 0, 2), crit(txt(">-5")),
                             ref(0, engine_core::reference::kLastRow, 0, engine_core::reference::kLastRow)}),
            num(7));
  // The criterion argument is read as one value: a column meets the formula's row.
  g.ctx.cell = value::CellPos{5, 2};
  EXPECT_EQ(sumif3("SUMIF", {ref(0, 0, 0, 2), ref(0, 0, 0, 2), ref(1, 0, 1, 2)}), num(30));
}

TEST(RangeCriteria, IfsMatchesAndAggregates) {
  Grid g;
  g.column(0, {txt("x"), txt("y"), txt("x"), txt("x")});
  g.column(1, {num(1), num(2), num(3), num(4)});
  g.column(2, {num(10), num(20), num(30), err(ErrorValue::Na)});
  using Positions = functions::Read<std::vector<std::size_t>>;
  const auto matches = [&](std::vector<Operand> args) { return ifs_matches(args, g.ctx); };
  const auto value_error = Positions(tl::make_unexpected(ExcelError::of(ErrorValue::Value)));
  EXPECT_EQ(matches({}), Positions(std::vector<std::size_t>{}));
  EXPECT_EQ(matches({ref(0, 0, 0, 3), crit(txt("x"))}), Positions(std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(matches({ref(0, 0, 0, 3), crit(txt("x")), ref(1, 0, 1, 3), crit(txt(">=3"))}),
            Positions(std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(matches({ref(0, 0, 0, 2), crit(txt("x")), ref(1, 0, 1, 3), crit(txt("y"))}), value_error);  // shapes
  EXPECT_EQ(matches({ref(0, 0, 0, 2), crit(txt("x")), ref(1, 0, 1, 2)}), value_error);  // missing criterion
  EXPECT_EQ(matches({crit(num(1)), crit(txt("x"))}), value_error);                      // not a reference
  // Shapes compare rows and columns, not just cell counts.
  EXPECT_EQ(matches({ref(0, 0, 0, 3), crit(txt("x")), ref(0, 0, 3, 0), crit(txt("x"))}), value_error);

  const auto ifs = [&](const char* name, std::vector<Operand> args) { return ifs_aggregate(name, args, g.ctx); };
  EXPECT_EQ(ifs("SUMIFS", {ref(1, 0, 1, 3), ref(0, 0, 0, 3), crit(txt("x"))}), num(8));
  EXPECT_EQ(ifs("SUMIFS", {ref(1, 0, 1, 3), ref(0, 0, 0, 3), crit(txt("x")), ref(1, 0, 1, 3), crit(txt("<4"))}),
            num(4));
  EXPECT_EQ(ifs("AVERAGEIFS", {ref(1, 0, 1, 3), ref(0, 0, 0, 3), crit(txt("x"))}), num(8.0 / 3));
  EXPECT_EQ(ifs("AVERAGEIFS", {ref(1, 0, 1, 3), ref(0, 0, 0, 3), crit(txt("z"))}), err(ErrorValue::Div0));
  EXPECT_EQ(ifs("MAXIFS", {ref(1, 0, 1, 3), ref(0, 0, 0, 3), crit(txt("x"))}), num(4));
  EXPECT_EQ(ifs("MINIFS", {ref(1, 0, 1, 3), ref(0, 0, 0, 3), crit(txt("x"))}), num(1));
  EXPECT_EQ(ifs("MAXIFS", {ref(1, 0, 1, 3), ref(0, 0, 0, 3), crit(txt("z"))}), num(0));
  // The first error at a matching position is the result.
  EXPECT_EQ(ifs("SUMIFS", {ref(2, 0, 2, 3), ref(0, 0, 0, 3), crit(txt("x"))}), err(ErrorValue::Na));
  EXPECT_EQ(ifs("SUMIFS", {ref(2, 0, 2, 3), ref(0, 0, 0, 3), crit(txt("y"))}), num(20));
  // The value range must match the first criteria range's shape and be a reference.
  EXPECT_EQ(ifs("SUMIFS", {ref(2, 0, 2, 2), ref(0, 0, 0, 3), crit(txt("x"))}), err(ErrorValue::Value));
  EXPECT_EQ(ifs("SUMIFS", {crit(num(1)), ref(0, 0, 0, 3), crit(txt("x"))}), err(ErrorValue::Value));
}

TEST(RangeCriteria, WholeColumnsAndRows) {
  // Reading a whole column or row stops where the sheet's cells do; every cell past that
  // still counts, as an empty one.
  namespace grid = engine_core::reference;
  Grid g;
  g.column(0, {num(1), num(-2), num(3)});                                           // Sheet1!A1:A3
  for (std::uint32_t r = 0; r < 6; ++r) g.cells.set(1, 1, r, num(10.0 * (r + 1)));  // Sheet2!B1:B6
  const Operand a = Operand::reference({0, 0, 0, grid::kLastRow, 0});               // Sheet1!A:A
  const Operand b = Operand::reference({1, 0, 1, grid::kLastRow, 1});               // Sheet2!B:B
  const Operand row1 = Operand::reference({0, 0, grid::kLastCol, 0, 0});            // Sheet1!1:1
  const Operand sheet1 = Operand::reference({0, 0, grid::kLastCol, grid::kLastRow, 0});
  const std::uint64_t column = std::uint64_t{grid::kLastRow} + 1, row = std::uint64_t{grid::kLastCol} + 1;
  using Count = functions::Read<std::uint64_t>;
  const auto count = [&](std::vector<Operand> args) { return ifs_count(args, g.ctx); };
  EXPECT_EQ(count({a, crit(txt(">0"))}), Count(2));
  EXPECT_EQ(count({a, crit(txt("<>"))}), Count(3));
  EXPECT_EQ(count({a, crit(txt(""))}), Count(column - 3));
  EXPECT_EQ(count({row1, crit(txt(""))}), Count(row - 1));
  EXPECT_EQ(count({sheet1, crit(txt(">0"))}), Count(2));
  EXPECT_EQ(count({sheet1, crit(txt("<>5"))}), Count(column * row));
  // Sheets of different lengths: past Sheet1's cells its column is empty, Sheet2's is not.
  EXPECT_EQ(count({a, crit(txt("")), b, crit(txt(">0"))}), Count(3));
  EXPECT_EQ(ifs_matches(std::vector<Operand>{a, crit(txt("")), b, crit(txt(">=50"))}, g.ctx),
            (functions::Read<std::vector<std::size_t>>(std::vector<std::size_t>{4, 5})));

  EXPECT_EQ(sumif("SUMIF", std::vector<Operand>{a, crit(txt(">0"))}, g.ctx), num(4));
  EXPECT_EQ(sumif("AVERAGEIF", std::vector<Operand>{a, crit(txt("<0"))}, g.ctx), num(-2));
  EXPECT_EQ(sumif("SUMIF", std::vector<Operand>{a, crit(txt("")), b}, g.ctx), num(150));
  EXPECT_EQ(ifs_aggregate("SUMIFS", std::vector<Operand>{b, a, crit(txt(""))}, g.ctx), num(150));
  EXPECT_EQ(ifs_aggregate("MAXIFS", std::vector<Operand>{b, a, crit(txt(">0"))}, g.ctx), num(30));
  EXPECT_EQ(ifs_aggregate("AVERAGEIFS", std::vector<Operand>{a, a, crit(txt("<>")), a, crit(txt(">0"))}, g.ctx),
            num(2));
}

TEST(RangeCriteria, RangesNearlyAsLargeAsTheGrid) {
  // Ranges that are not whole columns or rows but reach far past the sheet's cells cost what
  // the sheet holds; every cell past its cells still counts, as an empty one.
  namespace grid = engine_core::reference;
  Grid g;
  g.column(0, {num(1), num(-2), num(3)});                                        // Sheet1!A1:A3
  for (std::uint32_t r = 2; r < 5; ++r) g.cells.set(1, 1, r, num(10.0 * r));     // Sheet2!B3:B5
  const Operand big = Operand::reference({0, 0, grid::kLastCol, grid::kLastRow - 1, 0});  // A1:XFD1048575
  const Operand tall = Operand::reference({0, 1, 0, grid::kLastRow - 1, 0});              // A2:A1048575
  const Operand other = Operand::reference({1, 1, 1, grid::kLastRow - 1, 1});             // Sheet2!B2:B1048575
  const Operand past = Operand::reference({5, 10, 9, grid::kLastRow - 1, 0});               // F11:J1048575
  const std::uint64_t cells = std::uint64_t{grid::kLastCol + 1} * grid::kLastRow;
  using Count = functions::Read<std::uint64_t>;
  const auto count = [&](std::vector<Operand> args) { return ifs_count(args, g.ctx); };
  EXPECT_EQ(count({big, crit(txt(">0"))}), Count(2));
  EXPECT_EQ(count({big, crit(txt(""))}), Count(cells - 3));
  EXPECT_EQ(count({big, crit(txt("<>7"))}), Count(cells));
  EXPECT_EQ(count({past, crit(txt(""))}), Count(std::uint64_t{5} * (grid::kLastRow - 10)));
  EXPECT_EQ(count({past, crit(txt(">0"))}), Count(0));
  // Sheets of different lengths line up from each range's own first cell.
  EXPECT_EQ(count({tall, crit(txt("<>")), other, crit(txt(">0"))}), Count(1));
  EXPECT_EQ(count({tall, crit(txt("")), other, crit(txt(">=30"))}), Count(2));
  EXPECT_EQ(sumif("SUMIF", std::vector<Operand>{tall, crit(txt("")), other}, g.ctx), num(70));
  EXPECT_EQ(sumif("SUMIF", std::vector<Operand>{tall, crit(txt("<5")), other}, g.ctx), num(20));
  EXPECT_EQ(ifs_aggregate("SUMIFS", std::vector<Operand>{other, tall, crit(txt(">0"))}, g.ctx), num(20));
  EXPECT_EQ(ifs_aggregate("AVERAGEIFS", std::vector<Operand>{big, big, crit(txt("<>"))}, g.ctx), num(2.0 / 3));
}

TEST(RangeCriteria, Aggregate) {
  const double cancel[] = {0.1, 0.2, -0.3};
  EXPECT_EQ(aggregate("SUMIF", cancel), num(0));
  EXPECT_EQ(aggregate("SUMIFS", {}), num(0));
  EXPECT_EQ(aggregate("AVERAGEIF", {}), err(ErrorValue::Div0));
  const double with_nan[] = {std::nan(""), 2, 1};
  EXPECT_EQ(aggregate("MAXIFS", with_nan), num(2));
  EXPECT_EQ(aggregate("MINIFS", with_nan), num(1));
  const double huge[] = {1e308, 1e308};
  EXPECT_EQ(aggregate("SUMIFS", huge), err(ErrorValue::Num, value::kNotFinite));
  const double negative_zero[] = {-0.0};
  const Value zero = aggregate("MINIFS", negative_zero);
  ASSERT_TRUE(zero.as<double>());
  EXPECT_FALSE(std::signbit(*zero.as<double>()));
  const double subnormal[] = {4e-320};
  EXPECT_EQ(aggregate("MAXIFS", subnormal), num(0));
  EXPECT_EQ(aggregate("COUNTIFS", cancel), err(ErrorValue::Value));
}

TEST(RangeCriteria, DatabaseCriterion) {
  struct Case {
    Value cell;
    Value field;
    bool matches;
  };
  const Case cases[] = {
      {txt("ab"), txt("abc"), true},  {txt("ab"), txt("AB"), true},  {txt("ab"), txt("xab"), false},
      {txt("=ab"), txt("ab"), true},  {txt("=ab"), txt("AB"), true}, {txt("=ab"), txt("abc"), false},
      {txt(">b"), txt("c"), true},    {txt(">b"), txt("a"), false},  {txt("a?c"), txt("abcd"), true},
      {txt("5"), num(5), true},       {txt("5"), num(55), false},    {num(5), num(5), true},
      {txt(" ab"), txt("abc"), true}, {txt("~"), txt("~x"), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matches_database_criterion(c.field, c.cell), c.matches)
        << ::testing::PrintToString(c.cell) << " vs " << ::testing::PrintToString(c.field);
}

}  // namespace
}  // namespace calc::criteria
