// The statistical kernels: the stated values as fixed cases, and agreement with exact
// rational arithmetic and 60-digit mpmath (tools/stats_reference.py) to about 1e-13.

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "calc/functions/stats.h"
#include "support.h"

namespace calc::testing {
namespace {

using value::ErrorValue;
using value::Value;

Value num(double x) { return Value::number(x); }

TEST(Stats, StatedValues) {
  const std::vector<double> four{1, 2, 3, 4};
  const std::vector<double> five{5, 1, 4, 2, 3};
  const std::vector<double> ranked{1, 3, 3, 5};
  const std::vector<double> nine{1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16};
  const std::vector<double> none;
  struct Case {
    const char* what;
    Value got;
    Value want;
  } cases[] = {
      {"percentile 0.25", stats::percentile(four, 0.25), num(1.75)},
      {"percentile 1", stats::percentile(four, 1), num(4)},
      {"percentile above 1", stats::percentile(four, 1.0000001), err(ErrorValue::Num)},
      {"percentile NaN", stats::percentile(four, std::nan("")), err(ErrorValue::Num)},
      {"percentile of nothing", stats::percentile(none, 0.5), err(ErrorValue::Num)},
      {"median of one", stats::median(std::vector<double>{5}), num(5)},
      {"median of two", stats::median(std::vector<double>{1, 2}), num(1.5)},
      {"median of nothing", stats::median(none), err(ErrorValue::Num)},
      {"SMALL 1.5", stats::nth(five, false, 1.5), num(1)},
      {"LARGE 1.5", stats::nth(five, true, 1.5), num(4)},
      {"k 0.5", stats::nth(five, false, 0.5), err(ErrorValue::Num)},
      {"k past n", stats::nth(five, true, 5.5), err(ErrorValue::Num)},
      {"LARGE 5", stats::nth(five, true, 5), num(1)},
      {"mode tie", stats::mode(std::vector<double>{1, 2, 2, 1}), num(1)},
      {"mode tie, other order", stats::mode(std::vector<double>{2, 1, 1, 2}), num(2)},
      {"longest run wins", stats::mode(std::vector<double>{1, 2, 2, 1, 2}), num(2)},
      {"no mode", stats::mode(std::vector<double>{1, 2, 3}), err(ErrorValue::Na, value::kNoMatch)},
      {"mode of nothing", stats::mode(none), err(ErrorValue::Na, value::kNoMatch)},
      {"rank descending", stats::rank(ranked, false, 3), num(2)},
      {"rank ascending", stats::rank(ranked, true, 3), num(2)},
      {"rank ascending of 5", stats::rank(ranked, true, 5), num(4)},
      {"rank absent", stats::rank(ranked, false, 4), err(ErrorValue::Na, value::kNoMatch)},
      {"two-pass variance", stats::variance(nine, true, false), num(30)},
      {"sample of one", stats::variance(std::vector<double>{7}, true, false), err(ErrorValue::Div0)},
      {"population of one", stats::variance(std::vector<double>{7}, false, false), num(0)},
      {"variance of nothing", stats::variance(none, false, true), err(ErrorValue::Div0)},
      {"variance overflow", stats::variance(std::vector<double>{1e200, -1e200}, false, false),
       err(ErrorValue::Num, value::kNotFinite)},
      {"geomean", stats::geomean(std::vector<double>{2, 8}), num(4)},
      {"geomean with 0", stats::geomean(std::vector<double>{1, 0}), err(ErrorValue::Num)},
      {"avedev of nothing", stats::avedev(none), err(ErrorValue::Num)},
      {"avedev", stats::avedev(std::vector<double>{1, 2, 3, 6}), num(1.5)},
      {"correl constant", stats::correl(four, std::vector<double>{2, 2, 2, 2}), err(ErrorValue::Div0)},
      {"correl of one pair", stats::correl(std::vector<double>{1}, std::vector<double>{1}), err(ErrorValue::Div0)},
      {"normal centre", stats::normal(true, 0, 0, 1), num(0.5)},
      {"normal far", stats::normal(true, 40, 0, 1), num(1)},
      {"normal far below", stats::normal(true, -40, 0, 1), num(0)},
      {"density", stats::normal(false, 0, 0, 1), num(1 / 2.5066282746310002)},
      {"sd 0", stats::normal(true, 1, 0, 0), err(ErrorValue::Num)},
      {"inverse centre", stats::normal_inverse(0.5, 0, 1), num(0)},
      {"inverse p 0", stats::normal_inverse(0, 0, 1), err(ErrorValue::Num)},
      {"inverse p 1", stats::normal_inverse(1, 0, 1), err(ErrorValue::Num)},
      {"inverse sd 0", stats::normal_inverse(0.3, 0, 0), err(ErrorValue::Num)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Products of many large and small values neither overflow nor underflow.
  const Value g = stats::geomean(std::vector<double>{1e300, 1e300, 1e-300});
  ASSERT_NE(g.as<double>(), nullptr);
  EXPECT_NEAR(*g.as<double>() / 1e100, 1, 1e-13);
  EXPECT_NEAR(*stats::correl(four, std::vector<double>{8, 6, 4, 2}).as<double>(), -1, 1e-15);
  // The exponents' remainder beyond 1000 is applied as a power of two of its own.
  std::vector<double> many(3000, 1024.0);
  many.push_back(std::ldexp(1.0, 1020));
  const Value big = stats::geomean(many);
  ASSERT_NE(big.as<double>(), nullptr);
  EXPECT_NEAR(*big.as<double>() / std::exp2(31020.0 / 3001), 1, 1e-13);
  // Only the product of the significands can overflow: thousands of factors close to 2.
  EXPECT_EQ(stats::geomean(std::vector<double>(3000, 1.9)), err(ErrorValue::Num, value::kNotFinite));
  EXPECT_FALSE(stats::normal_inverse_number(0.5, 0, -1).has_value());
}

TEST(Stats, NumberResultRule) {
  EXPECT_EQ(stats::number_result(-0.0), num(0));
  EXPECT_TRUE(std::signbit(*stats::number_result(-0.0).as<double>()) == false);
  EXPECT_EQ(stats::number_result(4e-320), num(0));
  EXPECT_EQ(stats::number_result(INFINITY), err(ErrorValue::Num, value::kNotFinite));
  EXPECT_EQ(stats::number_result(std::nan("")), err(ErrorValue::Num, value::kNotFinite));
  EXPECT_EQ(stats::number_result(-2.5), num(-2.5));
}

TEST(Stats, InverseNormalRegions) {
  // The middle set stops at 0.9375 above one half but the tail takes over below 0.075, so
  // the two sides are not mirror images there; both stay accurate.
  for (double p : {0.0625, 0.07, 0.93, 0.9375}) {
    const auto z = stats::normal_inverse_number(p, 0, 1);
    ASSERT_TRUE(z) << p;
    EXPECT_NEAR(*stats::normal(true, *z, 0, 1).as<double>(), p, 1e-15) << p;
  }
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  if (text == "-") return out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    double x = 0;
    std::from_chars(text.data() + start, text.data() + comma, x);
    out.push_back(x);
    start = comma + 1;
  }
  return out;
}

Value kernel(const std::vector<std::string>& row) {
  const std::string& name = row[0];
  const auto xs = numbers(row[1]);
  const auto ys = numbers(row[2]);
  const auto p = numbers(row[3]);
  if (name == "percentile") return stats::percentile(xs, p[0]);
  if (name == "median") return stats::median(xs);
  if (name == "variance") return stats::variance(xs, p[0] != 0, p[1] != 0);
  if (name == "geomean") return stats::geomean(xs);
  if (name == "avedev") return stats::avedev(xs);
  if (name == "correl") return stats::correl(xs, ys);
  if (name == "normal") return stats::normal(p[0] != 0, xs[0], p[1], p[2]);
  if (name == "normal_inverse") return stats::normal_inverse(xs[0], p[0], p[1]);
  ADD_FAILURE() << "unknown kernel " << name;
  return Value();
}

TEST(Stats, AgreesWithReference) {
  const auto rows = table("stats_reference.tsv");
  ASSERT_GT(rows.size(), 200u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    const Value got = kernel(row);
    const std::string what = row[0] + "(" + row[1].substr(0, 60) + " | " + row[3] + ")";
    if (row[4] == "#DIV/0!") {
      EXPECT_EQ(got, err(ErrorValue::Div0)) << what;
      continue;
    }
    const double want = numbers(row[4])[0];
    ASSERT_NE(got.as<double>(), nullptr) << what;
    const double x = *got.as<double>();
    EXPECT_LE(std::fabs(x - want), 1e-13 * std::max(std::fabs(want), 1e-300)) << what << ": " << x << " vs " << want;
  }
}

}  // namespace
}  // namespace calc::testing
