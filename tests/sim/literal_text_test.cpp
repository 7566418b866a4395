/*
 * Tests how a double is written as text, first against fixed forms, then by parsing the text of
 * random values back and comparing bits.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "sim/literal_text.h"

namespace {

using sim::pipeline::literal_text;

// Plain digits are used from 0.0001 up to just below 1e16, and an exponent outside that range:
// 0.00001 gives 1e-5, and 9999999999999998 stays plain.
TEST(LiteralText, Forms) {
  const std::pair<double, const char*> cases[] = {
      {100, "100"},
      {0.1, "0.1"},
      {1e21, "1e21"},
      {0.00001, "1e-5"},
      {0.0001, "0.0001"},
      {1e15, "1000000000000000"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.000015, "1.5e-5"},
      {3, "3"},
      {-2.5, "-2.5"},
      {-0.0, "-0"},
      {0, "0"},
      {-1e-7, "-1e-7"},
      {9999999999999998, "9999999999999998"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {5e-324, "5e-324"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(literal_text(x), text) << x;
}

TEST(LiteralText, ReadsBackToTheSameBits) {
  std::mt19937_64 gen(20260802);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = gen();
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    // Infinities and NaN are left to the table above, since a NaN's payload bits have no place in
    // the text.
    if (!std::isfinite(x)) continue;
    const std::string text = literal_text(x);
    double back = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ec, std::errc{}) << text;
    // Comparing bytes also catches a lost sign on -0, which == would miss.
    EXPECT_EQ(std::memcmp(&x, &back, sizeof x), 0) << text;
  }
}

}  // namespace
