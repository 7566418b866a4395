// Writing MC_ formulas: rendered declarations read back to themselves, bit for bit, for every
// kind; the rewrites change only the MC_STATIC argument.

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "mcfn_support.h"
#include "sim/mcfn.h"
#include "generated_dists.h"

namespace {

using namespace sim::mcfn;
using namespace sim::dist;
using sim::testing::describe;
using sim::testing::generated;

// Equal declarations whose every number has the same bits: the rendered texts are equal,
// and they print every number in shortest round-trip form.
void expect_same(const Declaration& got, const Declaration& want, const std::string& text) {
  EXPECT_EQ(got, want) << text;
  EXPECT_EQ(render(got), render(want)) << text;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.static_value), std::bit_cast<std::uint64_t>(want.static_value)) << text;
}

TEST(McfnWrite, EveryKindReadsBackToItself) {
  sim::rng::Rng rng(20260802);
  const char* const names[] = {"", "Sales", "He said \"hi\"", "\"", "a,b (c)"};
  const char* const groups[] = {"", "Costs", "g=h", "Prices \"x\""};
  for (int round = 0; round < 20; ++round) {
    for (int k = 0; k < KIND_COUNT; ++k) {
      const Dist base = generated(static_cast<Kind>(k), rng);
      Declaration d{base, names[rng.next() % 5], base.quantile(rng.uniform()), std::nullopt, std::nullopt};
      if (!base.supports(d.static_value)) d.static_value = base.representative();
      if (const auto g = rng.next() % 4; g != 0) {
        d.correlation_group = groups[g];
        if (rng.next() % 2) d.group_rho = rng.uniform() * 1.98 - 0.99;
      }
      // Truncations: by value or by percentile, one bound open now and then.
      const auto trunc = rng.next() % 3;
      if (trunc != 0) {
        const double plo = rng.uniform() * 0.3, phi = 0.7 + rng.uniform() * 0.29;
        const auto open = rng.next() % 3;
        const std::optional<double> pl = open == 1 ? std::nullopt : std::optional(plo);
        const std::optional<double> ph = open == 2 ? std::nullopt : std::optional(phi);
        std::optional<Dist> t;
        if (trunc == 1) {
          if (auto p = truncate_at_percentiles(base, pl, ph)) t = *p;
        } else {
          const std::optional<double> lo = pl ? std::optional(base.quantile(*pl)) : std::nullopt;
          const std::optional<double> hi = ph ? std::optional(base.quantile(*ph)) : std::nullopt;
          t = Truncated{base, lo, hi, TruncBy{TruncBy::Absolute{}}};
        }
        // The displayed value must lie inside both the window and the inner distribution's
        // support (a quantile far in a tail may round onto the edge).
        const double shown = t ? t->quantile(rng.uniform()) : 0;
        if (t && t->validate() && t->supports(shown) && base.supports(shown)) {
          d.dist = *t;
          d.static_value = shown;
        }
      }
      const std::string text = render(d);
      const auto read = declared_text(text);
      ASSERT_TRUE(read) << text << ": " << read.error().message;
      const auto* a = std::get_if<Assumption>(&*read);
      ASSERT_NE(a, nullptr) << text << " gives " << describe(read);
      expect_same(a->declaration, d, text);
      ASSERT_TRUE(*parse_assumption(text));
      expect_same(**parse_assumption(text), d, text);

      // The rewrites touch only the MC_STATIC argument.
      const auto regrouped = with_group(text, std::string("New=0.25"));
      ASSERT_TRUE(regrouped) << text;
      auto again = **parse_assumption(*regrouped);
      EXPECT_EQ(again.correlation_group, "New");
      EXPECT_EQ(again.group_rho, 0.25);
      again.correlation_group = d.correlation_group;
      again.group_rho = d.group_rho;
      expect_same(again, d, *regrouped);
      const auto moved = with_static(text, d.dist.quantile(0.5));
      ASSERT_TRUE(moved) << text;
      auto shown = **parse_assumption(*moved);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(shown.static_value), std::bit_cast<std::uint64_t>(d.dist.quantile(0.5)));
      shown.static_value = d.static_value;
      expect_same(shown, d, *moved);
    }
  }
}

TEST(McfnWrite, RenderedTexts) {
  EXPECT_EQ(render({Normal{0, 1}, "", 0, std::nullopt, std::nullopt}), "=MC_NORMAL(0,1,MC_STATIC(0,\"\",\"\"))");
  EXPECT_EQ(render({Triangular{1, 2.5, 10}, "a \"b\"", 2.5, "Costs", 0.3}),
            "=MC_TRIANG(1,2.5,10,MC_STATIC(2.5,\"a \"\"b\"\"\",\"Costs=0.3\"))");
  const Dist normal = Normal{0, 1};
  EXPECT_EQ(render({Truncated{normal, std::nullopt, 2.0, TruncBy{TruncBy::Absolute{}}}, "", 0, std::nullopt, std::nullopt}),
            "=MC_TRUNC(MC_NORMAL(0,1,MC_STATIC(0,\"\",\"\")),,2)");
  const auto pct = truncate_at_percentiles(normal, 0.05, 0.95);
  ASSERT_TRUE(pct);
  EXPECT_EQ(render({*pct, "", 0, "g", -0.5}), "=MC_TRUNCP(MC_NORMAL(0,1,MC_STATIC(0,\"\",\"g=-0.5\")),0.05,0.95)");
  EXPECT_EQ(render({Dist::discrete({{3, 0.5}, {1, 0.25}, {2, 0.25}}), "", 1, std::nullopt, std::nullopt}),
            "=MC_DISCRETE({1;2;3},{0.25;0.25;0.5},MC_STATIC(1,\"\",\"\"))");
  EXPECT_EQ(render({Histogram{0, 1e20, {1, 2}}, "", 1.5e-5, std::nullopt, std::nullopt}),
            "=MC_HISTOGRAM(0,1e20,{1;2},MC_STATIC(1.5e-5,\"\",\"\"))");
  EXPECT_EQ(render_output("=SUM(A1:A5)  ", "Total cost"), "=MC_OUTPUT(SUM(A1:A5),\"Total cost\")");
  EXPECT_EQ(render_output(" =A1", "x"), "=MC_OUTPUT(=A1,\"x\")");
  EXPECT_EQ(render_corrmat("Cost \"drivers\""), "=MC_CORRMAT(\"Cost \"\"drivers\"\"\")");
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(tag(std::string("  "), 0.5), "");
  EXPECT_EQ(tag(std::string(" g "), std::nullopt), "g");
  EXPECT_EQ(tag(std::string("g"), 1e-7), "g=0.0000001");
}

TEST(McfnWrite, Rewrites) {
  EXPECT_EQ(with_group("=MC_TRUNC(MC_NORMAL(0,1,MC_STATIC(0,\"x\",\"a\")),,2)", std::string("b")),
            "=MC_TRUNC(MC_NORMAL(0,1,MC_STATIC(0,\"x\",\"b\")),,2)");
  EXPECT_EQ(with_group("=mc_normal(0,1,(MC_STATIC(0,\"x\",\"a\")))", std::nullopt),
            "=MC_NORMAL(0,1,MC_STATIC(0,\"x\",\"\"))");
  EXPECT_FALSE(with_group("=MC_NORMAL(0,1,0)", std::string("b")));
  EXPECT_FALSE(with_group("=MC_NORMAL(0,1", std::string("b")));
  EXPECT_FALSE(with_group("=MC_NORMAL(0,1,MC_STATIC(0,\"x\"))", std::string("b")));
  EXPECT_EQ(with_static("=SINGLE(MC_NORMAL(0,1,MC_STATIC(0,\"x\",\"a\")))", 1.5),
            "=SINGLE(MC_NORMAL(0,1,MC_STATIC(1.5,\"x\",\"a\")))");
  EXPECT_EQ(with_static("  =(MC_NORMAL(0,1,MC_STATIC(0,\"x\",\"a\")))", -2), "=(MC_NORMAL(0,1,MC_STATIC(-2,\"x\",\"a\")))");
  // A number that is not finite would be written as a name.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(with_static("=MC_NORMAL(0,1,MC_STATIC(0,\"x\",\"a\"))", bad));
}

}  // namespace
