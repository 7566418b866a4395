#include "engine_core/reference/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace engine_core::value {
namespace {

TEST(Scalar, FromFileTable) {
  struct Case {
    const char* text;
    std::uint8_t kind;
    Scalar expected;
  };
  const Case cases[] = {
      {" 42 ", 0, Scalar::number(42)},
      {"1e3", 0, Scalar::number(1000)},
      {"+2.5", 0, Scalar::number(2.5)},
      {".5", 0, Scalar::number(0.5)},
      {"5.", 0, Scalar::number(5)},
      {"1E-2", 0, Scalar::number(0.01)},
      {"1e-400", 0, Scalar::number(0)},
      {"\u00A07\u3000", 0, Scalar::number(7)},
      {"1,000", 0, Scalar::text("1,000")},
      {"12abc", 0, Scalar::text("12abc")},
      {"", 0, Scalar::text("")},
      {" inf ", 0, Scalar::text(" inf ")},
      {"NaN", 0, Scalar::text("NaN")},
      {"nan(1)", 0, Scalar::text("nan(1)")},
      {"1e400", 0, Scalar::text("1e400")},
      {"-1e400", 0, Scalar::text("-1e400")},
      {"+-5", 0, Scalar::text("+-5")},
      {"--5", 0, Scalar::text("--5")},
      {"0x10", 0, Scalar::text("0x10")},
      {" 42 ", 1, Scalar::text(" 42 ")},
      {"1", 2, Scalar::boolean(true)},
      {" TRUE ", 2, Scalar::boolean(true)},
      {"true", 2, Scalar::boolean(true)},
      {"True", 2, Scalar::boolean(false)},
      {"0", 2, Scalar::boolean(false)},
      {"yes", 2, Scalar::boolean(false)},
      {"", 2, Scalar::boolean(false)},
      {" #N/A ", 3, Scalar::error("#N/A")},
      {"#WHATEVER", 3, Scalar::error("#WHATEVER")},
      {"#DIV/0!", 7, Scalar::error("#DIV/0!")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Scalar::from_file(c.text, c.kind), c.expected) << c.text << " kind " << int(c.kind);
}

TEST(Scalar, NegativeZeroKeepsItsSign) {
  const auto z = Scalar::from_file("-0", 0);
  ASSERT_EQ(z.kind(), Scalar::Kind::Number);
  EXPECT_TRUE(std::signbit(z.as<Scalar::Number>()->value));
  EXPECT_EQ(z.text(), "-0");
}

TEST(Scalar, TextForm) {
  EXPECT_EQ(Scalar::number(0.1 + 0.2).text(), "0.30000000000000004");
  EXPECT_EQ(Scalar::number(1e21).text(), "1000000000000000000000");
  EXPECT_EQ(Scalar::number(1e-7).text(), "0.0000001");
  EXPECT_EQ(Scalar::number(3).text(), "3");
  EXPECT_EQ(Scalar::number(-2.5).text(), "-2.5");
  EXPECT_EQ(Scalar::number(std::numeric_limits<double>::max()).text().size(), 309u);
  EXPECT_EQ(Scalar::number(5e-324).text(), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(Scalar::boolean(true).text(), "TRUE");
  EXPECT_EQ(Scalar::boolean(false).text(), "FALSE");
  EXPECT_EQ(Scalar::empty().text(), "");
  EXPECT_EQ(Scalar::text(" x ").text(), " x ");
  EXPECT_EQ(Scalar::error("#REF!").text(), "#REF!");
}

TEST(Scalar, TextFormReadsBackToTheSameNumber) {
  const double samples[] = {0.1, 1.0 / 3, 123456789.125, 1e-300, 6.02214076e23, -7.5e-10, 9007199254740993.0};
  for (double v : samples) {
    const auto t = Scalar::number(v).text();
    EXPECT_EQ(t.find_first_of("eE"), std::string::npos) << t;
    EXPECT_EQ(Scalar::from_file(t, 0), Scalar::number(v)) << t;
  }
}

TEST(Scalar, KindOfType) {
  EXPECT_EQ(kind_of_type(std::nullopt), 0);
  EXPECT_EQ(kind_of_type("n"), 0);
  EXPECT_EQ(kind_of_type("d"), 0);
  EXPECT_EQ(kind_of_type("b"), 2);
  EXPECT_EQ(kind_of_type("e"), 3);
  EXPECT_EQ(kind_of_type("s"), 1);
  EXPECT_EQ(kind_of_type("str"), 1);
  EXPECT_EQ(kind_of_type("inlineStr"), 1);
}

// Serial numbers Excel shows for these dates (Format Cells > Number), and the last days of both
// date systems.
TEST(IsoSerial, DatesInBothSystems) {
  struct Case {
    std::string_view text;
    bool date1904;
    std::optional<double> serial;
  };
  const Case cases[] = {
      {"1900-01-01", false, 1},
      {"1900-02-28", false, 59},
      {"1900-03-01", false, 61},  // 29 February 1900 is serial 60
      // Excel writes the serials 0 and 1 as the days before 1 January 1900 (strict workbooks).
      {"1899-12-30", false, 0},
      {"1899-12-31", false, 1},
      {"1899-12-29", false, std::nullopt},
      {"2012-12-01", false, 41244},
      {"9999-12-31", false, 2958465},
      {"1904-01-01", true, 0},
      {"1904-01-02", true, 1},
      {"1903-12-31", true, std::nullopt},
      {"2012-12-01", true, 39782},
      {"9999-12-31", true, 2957003},
      {"2012-12-01T12:00:00", false, 41244.5},
      {"2012-12-01T06:00", false, 41244.25},
      {"2012-12-01T18:00:00Z", false, 41244.75},
      {"2012-12-01T18:00:00+02:00", false, 41244.75},
      {"2012-12-01T24:00:00", false, 41245},
      {" 2012-12-01 ", false, 41244},
      {"12:00:00", false, 0.5},
      {"T06:00:00", true, 0.25},
      {"18:00:00.000", false, 0.75},
      {"PT36H0M0.000S", false, 1.5},
      {"P1DT12H", false, 1.5},
      {"PT0H0M0.000S", false, 0},
      {"PT90M", false, 90.0 / 1440},
      {"2012-02-30", false, std::nullopt},
      {"2011-02-29", false, std::nullopt},
      {"2012-02-29", false, 40968},
      {"2012-13-01", false, std::nullopt},
      {"2012-1-01", false, std::nullopt},
      {"2012-12-01T25:00", false, std::nullopt},
      {"2012-12-01T24:30", false, std::nullopt},
      {"2012-12-01X", false, std::nullopt},
      {"PT", false, std::nullopt},
      {"P", false, std::nullopt},
      {"PT1S1M", false, std::nullopt},
      {"41244", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.date1904 ? " (1904)" : ""));
    const auto serial = iso_serial(c.text, c.date1904);
    ASSERT_EQ(serial.has_value(), c.serial.has_value());
    if (serial) {
      EXPECT_DOUBLE_EQ(*serial, *c.serial);
    }
  }
}

// Excel writes a date and time with the digits that give back its double exactly; the serial
// read from them is the value its transitional twin stores (one ulp of rounding allowed).
TEST(IsoSerial, LongFractionsOfASecond) {
  const auto serial = iso_serial("2009-05-07T11:01:02.00000024400651375", false);
  ASSERT_TRUE(serial);
  EXPECT_NEAR(*serial, 39940.459050925926, 1e-11);
}

}  // namespace
}  // namespace engine_core::value
