#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sim/precision.h"
#include "nonfinite.h"

namespace {

using namespace sim::precision;
using sim::testing::kInf;
using sim::testing::kNaN;

Rule percentile_rule(double q, double tol = 5) { return Rule{Statistic{Percentile{q}}, tol}; }
Rule mean_rule(double tol = 5) { return Rule{Statistic{Mean{}}, tol}; }

TEST(Precision, Due) {
  struct Case {
    std::uint64_t ran, last;
    bool due;
  };
  const Case cases[] = {{999, 0, false},        {1000, 0, true},          {1499, 1000, false},
                        {1500, 1000, true},     {10499, 10000, false},    {10500, 10000, true},
                        {20999, 20000, false},  {21000, 20000, true},     {0, 0, false},
                        {UINT64_MAX, UINT64_MAX - 5, false}, {UINT64_MAX, 40000, true}};
  for (const Case& c : cases) EXPECT_EQ(due(c.ran, c.last), c.due) << c.ran << " after " << c.last;
  // The number of checks: 19 up to 10,000 trials when every count is offered.
  std::uint64_t last = 0;
  int checks = 0;
  for (std::uint64_t ran = 1; ran <= 10000; ++ran)
    if (due(ran, last)) {
      last = ran;
      ++checks;
    }
  EXPECT_EQ(checks, 19);
}

// Values 1..n in a scrambled order.
std::vector<double> one_to(std::size_t n) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<double>((i * 7919) % n + 1));
  return v;
}

TEST(Precision, PercentileInterval) {
  // Median of 1,000 values: lo = 469, hi = 531: half the distance between the 469th and 531st.
  const auto values = one_to(1000);
  const double median = 500.5;
  EXPECT_DOUBLE_EQ(relative_half_width(percentile_rule(50), values), (531.0 - 469.0) * 0.5 * 100 / median);
  // The 99th percentile of 200 values: hi = 201 > 200.
  EXPECT_EQ(relative_half_width(percentile_rule(99), one_to(200)), kInf);
  // Too few values, a mean of 0, one finite value.
  EXPECT_EQ(relative_half_width(mean_rule(), std::vector<double>{kNaN, 4, kNaN}), kInf);
  EXPECT_EQ(relative_half_width(mean_rule(), std::vector<double>{-1, 1, -2, 2}), kInf);
  EXPECT_EQ(relative_half_width(percentile_rule(50), std::vector<double>{}), kInf);
  // A percentile of 0 or 100 (clamped ends) or NaN has no interval: never met, where the
  // ends would give a width of 0.
  const auto constant = std::vector<double>(5000, 3.0);
  EXPECT_EQ(relative_half_width(percentile_rule(100), one_to(5000)), kInf);
  EXPECT_EQ(relative_half_width(percentile_rule(0), one_to(5000)), kInf);
  EXPECT_EQ(relative_half_width(percentile_rule(kNaN), one_to(5000)), kInf);
  EXPECT_EQ(relative_half_width(percentile_rule(50), constant), 0.0);
  // Ties: the interval's ends fall on tied values.
  std::vector<double> tied;
  for (int i = 0; i < 1000; ++i) tied.push_back(i < 600 ? 10.0 : 20.0);
  EXPECT_EQ(relative_half_width(percentile_rule(50), tied), 0.0);
  // h = 0.6 * 999 = 599.4 lies between the last 10 and the first 20: the estimate is 14.
  EXPECT_NEAR(relative_half_width(percentile_rule(60), tied), (20.0 - 10.0) * 0.5 * 100 / 14.0, 1e-9);
}

TEST(Precision, MeanWidthAndJudges) {
  const std::vector<double> a = {9, 10, 11, 10, 9, 11, 10, 10};
  const double sd = std::sqrt(4.0 / 7.0);
  EXPECT_DOUBLE_EQ(relative_half_width(mean_rule(), a), sd * 1.959964 / std::sqrt(8.0) * 100 / 10);
  Running r;
  for (double x : a) r.add(x);
  const auto running = judge_running(mean_rule(1), std::vector<Running>{r});
  ASSERT_TRUE(running);
  EXPECT_NEAR(running->width, relative_half_width(mean_rule(), a), 1e-12);
  EXPECT_EQ(running->trials, 8u);
  EXPECT_FALSE(running->met);
  // Equal widths: the first is the worst; a wider later one replaces it.
  const std::vector<std::vector<double>> columns = {a, a, {1, 2, 3, 4, 5, 6, 7, 8}};
  const auto v = judge(mean_rule(), columns);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->worst, 2u);
  EXPECT_EQ(v->trials, 8u);
  const auto equal = judge(mean_rule(6), std::vector<std::vector<double>>{a, a});
  EXPECT_EQ(equal->worst, 0u);
  EXPECT_TRUE(equal->met);
  EXPECT_FALSE(judge(mean_rule(), std::vector<std::vector<double>>{}));
  EXPECT_FALSE(judge_running(mean_rule(), std::vector<Running>{}));
  // Fewer than 2 values: infinite, never met however loose the tolerance.
  const auto few = judge_running(mean_rule(1e300), std::vector<Running>{Running{1, 5, 0}});
  EXPECT_EQ(few->width, kInf);
  EXPECT_FALSE(few->met);
}

TEST(Precision, Labels) {
  EXPECT_EQ(Statistic{Mean{}}.label(), "mean");
  EXPECT_EQ(Statistic{Percentile{90}}.label(), "P90");
  EXPECT_EQ(Statistic{Percentile{97.5}}.label(), "P97.5");
}

TEST(Precision, RuleJson) {
  for (const Rule& rule : {mean_rule(2.5), percentile_rule(97.5, 0.1), percentile_rule(1e-3, 7)}) {
    const std::string text = write_rule(rule);
    const auto back = read_rule(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(*back, rule);
    EXPECT_EQ(write_rule(*back), text);
  }
  EXPECT_EQ(write_rule(percentile_rule(90, 5)), R"({"statistic":"percentile","percentile":90.0,"tolerance_pct":5.0})");
  // Keys in any order, unknown keys ignored.
  EXPECT_EQ(*read_rule(R"({"tolerance_pct":3,"x":[1],"percentile":10,"statistic":"percentile"})"),
            percentile_rule(10, 3));
  struct Bad {
    const char* json;
    const char* says;
  };
  const Bad bad[] = {
      {"", "not JSON"},
      {"[]", "not an object"},
      {R"({"tolerance_pct":5})", "\"statistic\" is missing"},
      {R"({"statistic":"median","tolerance_pct":5})", "neither"},
      {R"({"statistic":"percentile","tolerance_pct":5})", "\"percentile\" is missing"},
      {R"({"statistic":"mean"})", "\"tolerance_pct\" is missing"},
      {R"({"statistic":"percentile","percentile":100,"tolerance_pct":5})", "not between 0 and 100"},
      {R"({"statistic":"percentile","percentile":0,"tolerance_pct":5})", "not between 0 and 100"},
      {R"({"statistic":"mean","tolerance_pct":0})", "not a number above 0"},
      {R"({"statistic":"mean","tolerance_pct":-1})", "not a number above 0"},
      {R"({"statistic":"mean","tolerance_pct":1e400})", "not"},
      {R"({"statistic":"mean","tolerance_pct":"5"})", "not a number"},
      {R"({"statistic":"mean","tolerance_pct":null})", "not a number"},
      {R"({"statistic":"mean","statistic":"percentile","tolerance_pct":5})", "repeated key \"statistic\""},
  };
  for (const Bad& b : bad) {
    const auto r = read_rule(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_NE(r.error().find(b.says), std::string::npos) << b.json << ": " << r.error();
  }
}

}  // namespace
