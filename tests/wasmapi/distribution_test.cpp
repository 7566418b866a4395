#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"
#include "sim/dist.h"
#include "wasmapi/define.h"
#include "wasmapi/distribution.h"

namespace {

namespace define = wasmapi::define;

template <class T>
std::string define_text(const T& v) {
  return jsonkit::to_text([&](jsonkit::Writer& w) { define::write(w, v); });
}

double trapezoid(const define::CurveOut& c) {
  const double step = (c.max - c.min) / static_cast<double>(c.points.size() - 1);
  double area = 0;
  for (std::size_t i = 1; i < c.points.size(); ++i) area += step * ((c.points[i - 1] + c.points[i]) * 0.5);
  return area;
}

TEST(DistributionForm, FieldsSeriesAndTruncation) {
  auto form = define::distribution_form_inner("Normal", "mean=1, sd=2, trunc_pmin=0.05, trunc_pmax=0.95");
  ASSERT_TRUE(form) << form.error();
  ASSERT_EQ(form->fields.size(), 2u);
  EXPECT_EQ(form->fields[0], (define::FieldOut{"mean", form->fields[0].label, "real", "1", false, ""}));
  EXPECT_EQ(form->truncation.mode, "percentile");
  const auto plain = sim::dist::Dist::parse("Normal", "mean=1, sd=2");
  ASSERT_TRUE(plain);
  EXPECT_EQ(form->truncation.resolved, "Cuts at " + define::trim_number(plain->quantile(0.05)) + " and " +
                                           define::trim_number(plain->quantile(0.95)) + ".");
  EXPECT_EQ(form->series, std::nullopt);
  for (const auto& box : form->truncation.absolute) EXPECT_FALSE(box.optional);

  struct Case {
    const char* params;
    const char* mode;
    const char* resolved;
  };
  const std::vector<Case> cases = {
      {"mean=1, sd=2, trunc_min=0", "absolute", ""},
      {"mean=1, sd=2", "off", ""},
      {"mean=1, sd=-2, trunc_pmin=0.5", "percentile", ""},  // does not parse
      {"mean=0, sd=1, trunc_pmin=0.5", "percentile", "Cuts at 0 and above."},
      {"mean=0, sd=1, trunc_pmax=0.5", "percentile", "Cuts at 0 and below."},
  };
  for (const auto& c : cases) {
    form = define::distribution_form_inner("Normal", c.params);
    ASSERT_TRUE(form) << c.params;
    EXPECT_EQ(form->truncation.mode, c.mode) << c.params;
    EXPECT_EQ(form->truncation.resolved, c.resolved) << c.params;
  }

  auto bad = define::distribution_form_inner("Foo\"", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), R"(unsupported distribution "Foo\"")");
}

TEST(DistributionForm, GoldenFormWithSeriesAndPercentileCut) {
  auto form = define::distribution_form_inner("Discrete", "1:0.25, 2:0.5, 3:0.25, trunc_pmin=0.1, trunc_pmax=0.9");
  ASSERT_TRUE(form) << form.error();
  EXPECT_EQ(define_text(*form), golden("form_series.json"));
}

TEST(DistributionForm, DefaultsAreOptionalWithPlaceholders) {
  const sim::schema::Param p{"gamma", "Shape", sim::schema::Domain::Positive, 4.0};
  const auto box = define::field_out(p, "min=1, gamma=");
  EXPECT_EQ(box, (define::FieldOut{"gamma", "Shape", "positive", "", true, "4"}));
}

TEST(DistributionForm, ParamsFromTheBoxes) {
  auto params = define::form_params_inner("Triangular", R"({"max":"3","min":"1","likely":"2"})", "  \n");
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(*params, *define::distribution_form_inner("Triangular", "min=1, likely=2, max=3").map([](auto f) {
    return f.params;
  }));
  params = define::form_params_inner("Discrete", "{}", R"([["1","0.5"],["2","0.5"]])");
  ASSERT_TRUE(params) << params.error();
  EXPECT_TRUE(sim::dist::Dist::parse("Discrete", *params)) << *params;

  struct Case {
    const char* values;
    const char* rows;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"min":"1,5"})", "", R"(min is not a number: "1,5")"},
      {"{}", R"([["1;2","0.5"]])", R"(row 1 is not a number: "1;2")"},
      {"{}", R"([["1","0.5"],["2:3","0.5"]])", R"(row 2 is not a number: "2:3")"},
      {"{}", R"([["1","0,5"]])", R"(row 1 is not a number: "0,5")"},
      {"[]", "", "invalid type: sequence, expected a map"},
      {R"({"min":1})", "", "invalid type: integer `1`, expected a string"},
      {"{}", R"({"a":1})", "invalid type: map, expected a sequence"},
      {"{}", R"([["1",2]])", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = define::form_params_inner("Discrete", c.values, c.rows);
    ASSERT_FALSE(r) << c.values << " " << c.rows;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(define::form_params_inner("Normal", "{", ""));
  EXPECT_FALSE(define::form_params_inner("Normal", R"({"a":"1","a":"2"})", ""));
}

TEST(DistributionCurve, PointsAreClampedAndScaled) {
  for (const auto& [asked, got] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 8}, {1, 8}, {8, 8}, {64, 64}, {5000, 1024}}) {
    auto c = define::distribution_curve_inner("Normal", "mean=0, sd=1", asked);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->points.size(), got);
    EXPECT_NEAR(trapezoid(*c), 1, 1e-12);
  }
  // Densities infinite at a plotted end still draw.
  struct Kind {
    const char* kind;
    const char* params;
  };
  for (const auto& k : std::vector<Kind>{{"Beta", "alpha=0.5, beta=0.5, min=0, max=1"},
                                        {"Gamma", "shape=0.5, scale=1"},
                                        {"ChiSquared", "df=1"},
                                        {"Weibull", "shape=0.5, scale=1"},
                                        {"PowerFunction", "shape=0.5, min=0, max=1"},
                                        {"F", "df1=1, df2=5"}}) {
    auto c = define::distribution_curve_inner(k.kind, k.params, 1024);
    ASSERT_TRUE(c) << k.kind << ": " << c.error();
    EXPECT_NEAR(trapezoid(*c), 1, 1e-12) << k.kind;
    for (double y : c->points) EXPECT_TRUE(std::isfinite(y)) << k.kind;
  }
  auto bars = define::distribution_curve_inner("Discrete", "3:0.5, 1:0.5", 64);
  ASSERT_TRUE(bars);
  EXPECT_TRUE(bars->points.empty());
  EXPECT_EQ(bars->masses.size(), 2u);
  EXPECT_EQ(bars->min, 1);
  EXPECT_EQ(bars->max, 3);
  auto bad = define::distribution_curve_inner("Normal", "mean=0, sd=-1", 64);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), sim::dist::Dist::parse("Normal", "mean=0, sd=-1").error().message);
}

TEST(DistributionPercentiles, Means) {
  auto p = define::distribution_percentiles_inner("Cauchy", "mid=0, scale=1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->mean, std::nullopt);
  p = define::distribution_percentiles_inner("Cauchy", "mid=0, scale=1, trunc_min=-1, trunc_max=3");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->mean);
  EXPECT_GT(*p->mean, 0);
  p = define::distribution_percentiles_inner("Cauchy", "mid=0, scale=1, trunc_min=-1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->mean, std::nullopt);

  // A normal cut at a and b: mean + sd (phi(a') - phi(b')) / (Phi(b') - Phi(a')).
  p = define::distribution_percentiles_inner("Normal", "mean=10, sd=2, trunc_min=9, trunc_max=14");
  ASSERT_TRUE(p);
  const double a = -0.5, b = 2.0;
  const auto pdf = [](double z) { return std::exp(-z * z / 2) / std::sqrt(2 * M_PI); };
  const auto cdf = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
  ASSERT_TRUE(p->mean);
  EXPECT_NEAR(*p->mean, 10 + 2 * (pdf(a) - pdf(b)) / (cdf(b) - cdf(a)), 1e-6);
  p = define::distribution_percentiles_inner("Normal", "mean=10, sd=2, trunc_min=9");
  ASSERT_TRUE(p && p->mean);
  // Open on one side the midpoint rule misses a little of the tail.
  EXPECT_NEAR(*p->mean, 10 + 2 * pdf(a) / (1 - cdf(a)), 1e-4);
  p = define::distribution_percentiles_inner("Normal", "mean=10, sd=2");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->mean, 10);
  EXPECT_NEAR(p->p90, 10 + 2 * 1.2815515655446004, 1e-9);
}

TEST(DistributionDetail, PartsFailAlone) {
  // A form whose text does not parse: no percentiles and no curve, still a form.
  auto d = define::distribution_detail_inner("Normal", "mean=0, sd=-1", 64);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->percentiles, std::nullopt);
  EXPECT_EQ(d->curve, std::nullopt);
  EXPECT_EQ(define_text(*d), golden("detail_failed.json"));
  auto bad = define::distribution_detail_inner("Nope", "", 64);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported distribution \"Nope\"");
}

TEST(SuggestParams, PartCases) {
  const double nan = std::nan("");
  struct Case {
    const char* kind;
    double x;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"Triangular", 100, "min=90, likely=100, max=110"},
      {"Triangular", -100, "min=-110, likely=-100, max=-90"},
      {"Normal", 0, "mean=0, sd=1"},
      {"Normal", nan, "mean=0, sd=1"},
      {"Normal", INFINITY, "mean=0, sd=1"},
      {"Log-Normal", -5, "mean=1, sd=0.1"},
      {"Discrete Uniform", 0.2, "min=-5, max=5"},
      {"Binomial", 7.5, "n=8, p=0.5"},
      {"Binomial", 0.5, "n=10, p=0.5"},
      {"BetaBinomial", 1000, "n=200, alpha=2, beta=2"},
      {"Exponential", 0.00004, "rate=25000"},
      {"Geometric", 3, "p=0.333333"},
      {"Weibull", 0.00001, "shape=2, scale=1.128e-5"},
      {"Pareto", 0, "xmin=1, shape=2.5"},
      {"Pareto", -3, "xmin=1, shape=2.5"},
      {"Trapezoidal", 100, "min=90, a=95, b=105, max=110"},
      {"Reciprocal", 0, "min=1, max=100"},
      {"F", 5, "df1=8, df2=12"},
      {"Nope", 5, ""},
      {"averyveryverylongname", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(define::suggest_params(c.kind, c.x), c.want) << c.kind << " " << c.x;
}

TEST(SuggestParams, EveryCatalogueKindParses) {
  for (const auto& group : define::distribution_groups()) {
    for (std::string_view kind : group.kinds) {
      for (double x : {0.0, 1.0, -100.0, 100.0, 0.2, 1e-5, 1e6}) {
        const std::string params = define::suggest_params(kind, x);
        EXPECT_FALSE(params.empty()) << kind;
        auto d = sim::dist::Dist::parse(kind, params);
        EXPECT_TRUE(d) << kind << " " << x << ": " << params << ": " << (d ? "" : d.error().message);
      }
    }
  }
}

}  // namespace
