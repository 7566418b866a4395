#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sim/dist.h"
#include "wasmapi/define.h"

namespace {

using sim::dist::Dist;
using namespace wasmapi::define;

Dist parsed(std::string_view kind, std::string_view params) {
  auto d = Dist::parse(kind, params);
  EXPECT_TRUE(d) << kind << " " << params;
  return *d;
}

TEST(TrimNumber, Examples) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},         {1234.5, "1234.5"},     {100, "100"},           {1.0 / 3, "0.333333"},
      {0.000123456, "0.000123"}, {0.00001, "1.000e-5"}, {0, "0"},          {-0.0, "-0"},
      {2.50, "2.5"},        {0.0001, "0.0001"},     {0.0000999, "9.990e-5"}, {-3, "-3"},
      {1.5e-5, "1.500e-5"}, {-2e-7, "-2.000e-7"},   {1e-300, "1.000e-300"}, {1e21, "1000000000000000000000"},
      {-1e-7 * 0.5, "-5.000e-8"}, {std::nan(""), "NaN"}, {inf, "inf"},    {-inf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_number(c.x), c.text) << c.text;
}

TEST(Catalogue, FortyTwoKindsOnceEachMappingOntoTheKinds) {
  std::set<std::string_view> seen;
  std::set<int> kinds;
  for (const CatalogGroup& g : distribution_groups()) {
    for (std::string_view k : g.kinds) {
      EXPECT_TRUE(seen.insert(k).second) << k;
      EXPECT_TRUE(display_name(k)) << k;
      const auto kind = sim::dist::kind_from_text(k);
      ASSERT_TRUE(kind) << k;
      EXPECT_EQ(sim::dist::canonical_name(*kind), k);
      kinds.insert(static_cast<int>(*kind));
    }
  }
  EXPECT_EQ(seen.size(), 42u);
  EXPECT_EQ(kinds.size(), 42u);
  EXPECT_EQ(distribution_groups().size(), 8u);
  EXPECT_EQ(distribution_groups().front().kinds.front(), "Triangular");
  EXPECT_EQ(display_name("Normal"), "Normal");
  EXPECT_EQ(display_name("Bernoulli"), "Bernoulli (yes/no)");
  EXPECT_EQ(display_name("Frechet"), "Fr\u00e9chet");
  EXPECT_FALSE(display_name("normal"));
  const CatalogGroup odd{"Odd", {"Bernoulli", "normal"}};
  EXPECT_EQ(jsonkit::to_text([&](jsonkit::Writer& w) { write(w, odd); }),
            R"x({"group":"Odd","kinds":["Bernoulli","normal"],"labels":["Bernoulli (yes/no)","normal"]})x");
}

TEST(DistTexts, SummaryAndPreviewLines) {
  const Dist normal = parsed("Normal", "mean=10, sd=2");
  struct Case {
    Dist d;
    const char* summary;
    const char* preview;
  } cases[] = {
      {parsed("Triangular", "min=1, likely=2, max=4"), "Triangular 1 \u00b7 2 \u00b7 4", nullptr},
      {parsed("Discrete", "1:0.5, 2:0.25, 3:0.25"), "Discrete 3 rows", nullptr},
      {parsed("Discrete", "1:0.2, 2:0.3, 3:0.1, 4:0.2, 5:0.2"), "Discrete 5 rows",
       "Discrete \u2014 1: 0.2, 2: 0.3, 3: 0.1, 4: 0.2, \u2026 5 in all"},
      {parsed("Discrete", "1:0.25, 2:0.25, 3:0.25, 4:0.25"), "Discrete 4 rows",
       "Discrete \u2014 1: 0.25, 2: 0.25, 3: 0.25, 4: 0.25"},
      {parsed("Normal", "mean=10, sd=2, trunc_min=0"), "Normal 10 \u00b7 2 (truncated)", nullptr},
      {parsed("Normal", "mean=10, sd=2, trunc_max=12.5"), "Normal 10 \u00b7 2 (truncated)", nullptr},
      {*sim::dist::truncate_at_percentiles(normal, 0.05, 0.95), "Normal 10 \u00b7 2 (truncated)", nullptr},
      {*sim::dist::truncate_at_percentiles(normal, 0.05, std::nullopt), "Normal 10 \u00b7 2 (truncated)", nullptr},
  };
  const std::string plain = plain_preview(normal);
  EXPECT_EQ(plain.rfind("Normal \u2014 ", 0), 0u) << plain;
  EXPECT_NE(plain.find(" 10 \u00b7 "), std::string::npos) << plain;
  const std::string ends[] = {"", "", "", "", plain + " (cut to 0 \u2026 \u221e)", plain + " (cut to \u221e \u2026 12.5)",
                              plain + " (cut at the 5% and 95% percentiles)", plain + " (cut at the 5% percentile)"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(summary_text(c.d), c.summary);
    if (c.preview) {
      EXPECT_EQ(preview_text(c.d), c.preview);
    }
    if (!ends[i].empty()) {
      EXPECT_EQ(preview_text(c.d), ends[i]);
    }
  }
}

TEST(DistTexts, KindAndParameters) {
  EXPECT_EQ(kind_params(parsed("triangular", "min=1, likely=2.5, max=4")),
            (std::pair<std::string, std::string>{"Triangular", "min=1, likely=2.5, max=4"}));
  const auto cut = kind_params(parsed("Normal", "mean=0, sd=1, trunc_min=-1, trunc_max=2"));
  EXPECT_EQ(cut.first, "Normal");
  EXPECT_EQ(cut.second, "mean=0, sd=1, trunc_min=-1, trunc_max=2");
}

}  // namespace
