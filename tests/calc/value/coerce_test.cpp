#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "calc/value/coerce.h"
#include "calc/value/date_calendar.h"
#include "calc/sheet/sheet.h"
#include "support.h"

namespace calc::coerce {
namespace {

using value::Area;
using value::Array;
using value::ErrorValue;
using value::Flow;

const DateSettings kNoClock{};

ExcelError wrong_kind() { return ExcelError::of(ErrorValue::Value, value::kWrongKind); }

TEST(TextToNumber, Cases) {
  const double jan5 = *date_calendar::date_in(false, 2024, 1, 5);
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"  12  ", 12},
      {"12%", 0.12},
      {"% 12", 0.12},
      {"12 %", 0.12},
      {"(12)", -12},
      {"($1,234.50)", -1234.5},
      {"(\xE2\x82\xAC"
       "5)",
       -5},
      {"-(12)", 12},
      {"1,23", std::nullopt},
      {"1,", std::nullopt},
      {",123", 123},
      {"1,2345", 12345},
      {"1,234,567", 1234567},
      {"$5\xE2\x82\xAC", std::nullopt},
      {"5 \xE2\x82\xAC", 5},
      {"\xE2\x82\xAC", std::nullopt},
      {"$-5", -5},
      {"-$5", -5},
      {"+-5", -5},
      {"+5", 5},
      {"--5", std::nullopt},
      {"-$-5", std::nullopt},
      {"(-5)", std::nullopt},
      {"()", std::nullopt},
      {"(5", std::nullopt},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"1e-400", std::nullopt},
      {"1e400", std::nullopt},
      {"4e-320", std::nullopt},
      {"0", 0},
      {"0.000", 0},
      {".5", 0.5},
      {"1 1/2", 1.5},
      {"12 3/4", 12.75},
      {"1 1/0", std::nullopt},
      {"1  1/2", std::nullopt},
      {"-1 1/2", -1.5},
      {"1 1/-2", std::nullopt},
      {"12345678901234567890", 12345678901234500000.0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"1/5/2024", jan5},
      {"Jan 5, 2024", jan5},  // its comma is no thousands separator, and the text is a date
      {"3/4", std::nullopt},  // a date without a year needs the clock
      {"10:30", 0.4375},
      {"1.2.3", std::nullopt},
      {"TRUE", std::nullopt},
      {"\u00A0"
       "7",
       7},
  };
  for (const auto& c : cases) EXPECT_EQ(text_to_number_at(c.text, kNoClock), c.expected) << c.text;
  // A year-less date takes the clock's year.
  const DateSettings clock{*date_calendar::date_in(false, 2023, 6, 1), false};
  EXPECT_EQ(text_to_number_at("3/4", clock), date_calendar::date_in(false, 2023, 3, 4));
  // A long text takes the heap buffer and reads the same way.
  const std::string long_text = std::string(200, '0') + "1234.5";
  EXPECT_EQ(text_to_number_at(long_text, kNoClock), 1234.5);
}

TEST(TextToNumber, MatchesExactReferenceTable) {
  const auto rows = testing::table("text_to_number.tsv");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& row : rows) {
    const auto v = text_to_number_at(row[0], kNoClock);
    if (row[1] == "none") {
      EXPECT_FALSE(v) << row[0];
      continue;
    }
    ASSERT_TRUE(v) << row[0];
    EXPECT_EQ(testing::bits_of(*v), testing::bits_of(testing::from_bits(row[1]))) << row[0];
  }
}

TEST(TextToNumber, DatesReadInTheWorkbooksDateSystem) {
  // "1/1/2020" is serial 43831 in the 1900 system and 42369 in the 1904 system.
  EXPECT_EQ(text_to_number_at("1/1/2020", DateSettings{std::nullopt, false}), 43831);
  EXPECT_EQ(text_to_number_at("1/1/2020", DateSettings{std::nullopt, true}), 42369);
  EXPECT_EQ(value_to_number_at(Value::text("1/1/2020"), DateSettings{std::nullopt, true}), 42369);
}

TEST(MixedFraction, Cases) {
  EXPECT_EQ(mixed_fraction("1 1/2"), 1.5);
  EXPECT_EQ(mixed_fraction("0 3/4"), 0.75);
  for (const char* bad : {"1 1/0", "1/2", "1  1/2", "1 1/", "1 /2", " 1/2", "a 1/2", "1 1/2 ", "1 1.5/2", "-1 1/2"})
    EXPECT_FALSE(mixed_fraction(bad)) << bad;
}

TEST(ValueToNumber, Kinds) {
  EXPECT_EQ(value_to_number(Value::empty()), 0.0);
  EXPECT_EQ(value_to_number(Value::empty_result()), 0.0);
  EXPECT_EQ(value_to_number(Value::logical(true)), 1.0);
  EXPECT_EQ(value_to_number(Value::logical(false)), 0.0);
  EXPECT_EQ(value_to_number(Value::number(-2.5)), -2.5);
  EXPECT_EQ(value_to_number(Value::text(" 3 ")), 3.0);
  EXPECT_EQ(value_to_number(Value::text("abc")).error(), wrong_kind());
  EXPECT_EQ(value_to_number(Value::text("")).error(), wrong_kind());
  const auto na = ExcelError::of(ErrorValue::Na, value::kNoMatch).at(1, 2, 3);
  EXPECT_EQ(value_to_number(Value::error(na)).error(), na);
}

TEST(ValueToBool, Kinds) {
  EXPECT_EQ(value_to_bool(Value::text(" true ")), true);
  EXPECT_EQ(value_to_bool(Value::text("False")), false);
  EXPECT_EQ(value_to_bool(Value::text("\u3000TRUE\u00A0")), true);
  EXPECT_EQ(value_to_bool(Value::text("yes")).error(), wrong_kind());
  EXPECT_EQ(value_to_bool(Value::text("")).error(), wrong_kind());
  EXPECT_EQ(value_to_bool(Value::text("1")).error(), wrong_kind());
  EXPECT_EQ(value_to_bool(Value::empty()), false);
  EXPECT_EQ(value_to_bool(Value::empty_result()), false);
  EXPECT_EQ(value_to_bool(Value::number(0)), false);
  EXPECT_EQ(value_to_bool(Value::number(-0.0)), false);
  EXPECT_EQ(value_to_bool(Value::number(0.001)), true);
  EXPECT_EQ(value_to_bool(Value::number(std::nan(""))), true);
  EXPECT_EQ(value_to_bool(Value::error(ErrorValue::Ref)).error(), ExcelError::of(ErrorValue::Ref));
}

TEST(ValueToText, Kinds) {
  EXPECT_EQ(value_to_text(Value::empty())->view(), "");
  EXPECT_EQ(value_to_text(Value::empty_result())->view(), "");
  EXPECT_EQ(value_to_text(Value::logical(true))->view(), "TRUE");
  EXPECT_EQ(value_to_text(Value::number(0.1 + 0.2))->view(), "0.3");
  const Value t = Value::text("keep");
  EXPECT_TRUE(value_to_text(t)->shares(*t.as<value::Text>()));
  EXPECT_EQ(value_to_text(Value::error(ErrorValue::Num)).error(), ExcelError::of(ErrorValue::Num));
}

TEST(NumberToText, GeneralFormat) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.1 + 0.2, "0.3"},
      {123456789012345678.0, "123456789012346000"},
      {1e20, "1E+20"},
      {1e21, "1E+21"},
      {0.0000000001, "0.0000000001"},
      {1.23456789012345e-10, "1.23456789012345E-10"},
      {-0.0, "0"},
      {1e300, "1E+300"},
      {1.23456789012345e100, "1.2345678901235E+100"},
      {-2.5e300, "-2.5E+300"},
      {-1234.5, "-1234.5"},
      {0.9999999999999999, "1"},
      {std::numeric_limits<double>::max(), "1.7976931348623E+308"},
      {std::numeric_limits<double>::infinity(), "#NUM!"},
      {std::nan(""), "#NUM!"},
      {4e-320, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_to_text(c.x), c.text) << c.x;
}

TEST(NumberToText, MatchesExactReferenceTable) {
  const auto rows = testing::table("general_text.tsv");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& row : rows) {
    const double x = testing::from_bits(row[0]);
    EXPECT_EQ(number_to_text(x), row[1]) << row[0] << " " << x;
  }
}

TEST(ScientificImpl, Forms) {
  EXPECT_EQ(scientific_impl(1e20, false), "1E+20");
  EXPECT_EQ(scientific_impl(1.5e-7, false), "1.5E-07");
  EXPECT_EQ(scientific_impl(-2.5e300, false), "-2.5E+300");
  EXPECT_EQ(scientific_impl(9.99999999999999999e99, false), "1E+100");
  EXPECT_EQ(scientific_impl(1.23456789012345678e150, false), "1.2345678901235E+150");
  EXPECT_EQ(scientific_impl(1.23456789012345678e150, true), "1.23456789012346E+150");
  EXPECT_EQ(scientific_impl(9.9999999999999999e22, true), "1E+23");
}

TEST(NumberToComplexText, Forms) {
  EXPECT_EQ(number_to_complex_text(1.5), "1.5");
  EXPECT_EQ(number_to_complex_text(-0.1 - 0.2), "-0.3");
  EXPECT_EQ(number_to_complex_text(1e20), "100000000000000000000");
  EXPECT_EQ(number_to_complex_text(1e21), "1E+21");
  // An exact tie at the 16th digit is cut toward zero; other numbers round to nearest.
  EXPECT_EQ(number_to_complex_text(123456789012345.5), "123456789012345");
  EXPECT_EQ(number_to_complex_text(123456789012346.5), "123456789012346");
  EXPECT_EQ(number_to_complex_text(0.1 + 0.7), "0.8");
  EXPECT_EQ(number_to_complex_text(0.5), "0.5");
  EXPECT_EQ(number_to_complex_text(std::numeric_limits<double>::max()), "1.79769313486232E+308");
}

class OperandCoercion : public ::testing::Test {
 protected:
  void SetUp() override {
    store.set(0, 0, 0, Value::number(1));
    store.set(0, 0, 1, Value::text("3"));
    store.set(0, 0, 2, Value::logical(true));
    store.set(0, 0, 4, Value::number(2));
    store.set(0, 1, 0, Value::error(ErrorValue::Na));
    store.set(0, 1, 1, Value::number(5));
  }
  sheet::Sheet store;
};

TEST_F(OperandCoercion, ScalarValue) {
  EXPECT_EQ(scalar_value(Operand::scalar(Value::number(4)), store), Value::number(4));
  EXPECT_EQ(scalar_value(Operand::array(Array::scalar(Value::text("a"))), store), Value::text("a"));
  EXPECT_EQ(scalar_value(Operand::reference(Area::cell(0, 1, 0)), store), Value::text("3"));
  EXPECT_EQ(scalar_value(Operand::reference({0, 0, 0, 1, 0}), store).error(), wrong_kind());
  EXPECT_EQ(scalar_value(Operand::array(Array::make(1, 2, {Value::number(1), Value::number(2)})), store).error(),
            wrong_kind());
  EXPECT_EQ(scalar_value(Operand::union_of({Area::cell(0, 0, 0)}), store).error(), wrong_kind());
}

TEST_F(OperandCoercion, AggregateNumbers) {
  const auto sum = [&](const Operand& op) -> std::pair<double, std::optional<ExcelError>> {
    double total = 0;
    const auto e = visit_aggregate_numbers_at(op, store, kNoClock,
                                              [&](double x, std::uint64_t n) { total += x * static_cast<double>(n); });
    return {total, e};
  };
  // Direct arguments count what reads as a number; cells count only numbers.
  EXPECT_EQ(sum(Operand::scalar(Value::text("3"))).first, 3);
  EXPECT_EQ(sum(Operand::scalar(Value::logical(true))).first, 1);
  EXPECT_EQ(sum(Operand::scalar(Value::empty())).first, 0);
  EXPECT_FALSE(sum(Operand::scalar(Value::empty())).second);
  EXPECT_EQ(sum(Operand::scalar(Value::text("x"))).second, wrong_kind());
  EXPECT_EQ(sum(Operand::reference({0, 0, 0, 4, 0})).first, 3);  // 1 and 2: the "3" and TRUE are skipped
  EXPECT_FALSE(sum(Operand::reference({0, 0, 0, 4, 0})).second);
  EXPECT_EQ(sum(Operand::reference({0, 0, 1, 1, 0})).second, ExcelError::of(ErrorValue::Na));
  EXPECT_EQ(sum(Operand::reference({0, 0, 1, 1, 0})).first, 1);  // stopped at B1
  EXPECT_EQ(sum(Operand::union_of({{0, 4, 0, 4, 0}, {1, 1, 1, 1, 0}})).first, 7);
  EXPECT_EQ(sum(Operand::array(Array::make(1, 3, {Value::number(2), Value::text("9"), Value::logical(true)}))).first,
            2);
  // A date text as a direct argument counts as its serial.
  EXPECT_EQ(sum(Operand::scalar(Value::text("1/1/2020"))).first, 43831);
}

TEST_F(OperandCoercion, StrictCollectionAndRectangles) {
  EXPECT_EQ(strict_numeric_collection(Operand::reference({0, 3, 0, 4, 0}), store, ErrorValue::Num),
            (std::vector<double>{0, 2}));
  EXPECT_EQ(strict_numeric_collection(Operand::reference({0, 0, 0, 1, 0}), store, ErrorValue::Num).error(),
            ExcelError::of(ErrorValue::Num, value::kWrongKind));
  EXPECT_EQ(strict_numeric_collection(Operand::scalar(Value::logical(true)), store, ErrorValue::Value).error(),
            wrong_kind());
  EXPECT_EQ(strict_numeric_collection(Operand::reference({1, 0, 1, 1, 0}), store, ErrorValue::Num).error(),
            ExcelError::of(ErrorValue::Na));

  const auto rect = reference_rectangle(Operand::reference({0, 0, 1, 1, 0}), store);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->rows, 2u);
  EXPECT_EQ(rect->columns, 2u);
  EXPECT_EQ(rect->values,
            (std::vector<Value>{Value::number(1), Value::error(ErrorValue::Na), Value::text("3"), Value::number(5)}));
  EXPECT_FALSE(reference_rectangle(Operand::scalar(Value::number(1)), store));

  std::vector<Value> seen;
  visit_operand(Operand::union_of({{0, 0, 0, 1, 0}, {1, 1, 1, 1, 0}}), store, [&](const Value& v) {
    seen.push_back(v);
    return seen.size() == 2 ? Flow::Stop : Flow::Continue;
  });
  EXPECT_EQ(seen.size(), 2u);  // the stop ends the whole walk, not just the first area
}

}  // namespace
}  // namespace calc::coerce
