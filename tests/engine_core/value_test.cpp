/*
 * Checks the way of a cell value from its stored text into a Scalar and back to text. from_file
 * takes the text with a kind number, and kind_of_type gives that number for a type name. The last
 * tests close the circle: what text() writes, from_file must read as the same number.
 */
#include "engine_core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace engine_core::value {
namespace {

TEST(Scalar, FromFileTable) {
  struct Case {
    const char* text;
    std::uint8_t kind;
    Scalar expected;
  };
  // Kind 0 reads a number after trimming, Unicode spaces included, and otherwise keeps the text
  // untouched, so " inf " keeps its spaces. Too small a number becomes 0 (1e-400), but too large a
  // one stays text (1e400). Kind 2 is true just for 1, TRUE and true among these rows; "True" is
  // false.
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
  // The cast makes the kind print as a number, since a std::uint8_t would stream as a character.
  for (const auto& c : cases)
    EXPECT_EQ(Scalar::from_file(c.text, c.kind), c.expected) << c.text << " kind " << int(c.kind);
}

TEST(Scalar, NegativeZeroKeepsItsSign) {
  const auto z = Scalar::from_file("-0", 0);
  ASSERT_EQ(z.kind(), Scalar::Kind::Number);
  // -0.0 == 0.0 holds for doubles, so a plain comparison could not see a lost sign.
  EXPECT_TRUE(std::signbit(z.as<Scalar::Number>()->value));
  EXPECT_EQ(z.text(), "-0");
}

TEST(Scalar, TextForm) {
  EXPECT_EQ(Scalar::number(0.1 + 0.2).text(), "0.30000000000000004");
  EXPECT_EQ(Scalar::number(1e21).text(), "1000000000000000000000");
  EXPECT_EQ(Scalar::number(1e-7).text(), "0.0000001");
  EXPECT_EQ(Scalar::number(3).text(), "3");
  EXPECT_EQ(Scalar::number(-2.5).text(), "-2.5");
  // The largest double is about 1.8e308, which takes 309 digits when written out.
  EXPECT_EQ(Scalar::number(std::numeric_limits<double>::max()).text().size(), 309u);
  // The 5 stands at the 324th decimal place, after 323 zeros.
  EXPECT_EQ(Scalar::number(5e-324).text(), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(Scalar::boolean(true).text(), "TRUE");
  EXPECT_EQ(Scalar::boolean(false).text(), "FALSE");
  EXPECT_EQ(Scalar::empty().text(), "");
  EXPECT_EQ(Scalar::text(" x ").text(), " x ");
  EXPECT_EQ(Scalar::error("#REF!").text(), "#REF!");
}

TEST(Scalar, TextFormReadsBackToTheSameNumber) {
  // The last sample is 2^53 + 1, which no double can hold; the literal is already 9007199254740992
  // before the round trip starts.
  const double samples[] = {0.1, 1.0 / 3, 123456789.125, 1e-300, 6.02214076e23, -7.5e-10, 9007199254740993.0};
  for (double v : samples) {
    const auto t = Scalar::number(v).text();
    EXPECT_EQ(t.find_first_of("eE"), std::string::npos) << t;
    EXPECT_EQ(Scalar::from_file(t, 0), Scalar::number(v)) << t;
  }
}

TEST(Scalar, KindOfType) {
  // A cell without a type counts as a number, like "n".
  EXPECT_EQ(kind_of_type(std::nullopt), 0);
  EXPECT_EQ(kind_of_type("n"), 0);
  EXPECT_EQ(kind_of_type("d"), 0);
  EXPECT_EQ(kind_of_type("b"), 2);
  EXPECT_EQ(kind_of_type("e"), 3);
  EXPECT_EQ(kind_of_type("s"), 1);
  EXPECT_EQ(kind_of_type("str"), 1);
  EXPECT_EQ(kind_of_type("inlineStr"), 1);
}

}  // namespace
}  // namespace engine_core::value
