// The streamed summaries: their state changes, their edge cases, and their accuracy against
// the exact statistics of the same values.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <numeric>

#include "sim/correlate.h"
#include "sim/dist.h"
#include "sim/rng.h"
#include "sim/stats.h"
#include "sim/streaming.h"
#include "generated_dists.h"
#include "nonfinite.h"
#include "run_harness.h"

namespace {

using namespace sim::streaming;
using sim::testing::kInf;
using sim::testing::kNaN;

const Quantiles::Knotted& knotted(const Quantiles& q) { return std::get<Quantiles::Knotted>(q.state); }
bool binned(const Quantiles& q) { return std::holds_alternative<Quantiles::Knotted>(q.state) && !q.exact(); }

// A streamed run ranks every draw through mid_cdf, which takes the cdf once for a kind
// without point masses: the rank must be the two-sided middle, bit for bit, for every kind
// and truncation, at atoms, between them and at the ends.
TEST(MidCdf, IsTheMiddleOfBothSidesForEveryKind) {
  sim::rng::Rng rng(20261216);
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (int k = 0; k < sim::dist::KIND_COUNT; ++k) {
    for (int round = 0; round < 4; ++round) {
      const sim::dist::Dist inner = sim::testing::generated(static_cast<sim::dist::Kind>(k), rng);
      const double lo = inner.quantile(0.2), hi = inner.quantile(0.9);
      for (const sim::dist::Dist& d :
           {inner, sim::dist::Dist(sim::dist::Truncated{inner, lo, hi, sim::dist::TruncBy{}})}) {
        std::vector<double> xs = {lo, hi, std::floor(lo), std::ceil(hi), HUGE_VAL, -HUGE_VAL};
        for (int i = 0; i < 40; ++i) xs.push_back(d.quantile(rng.uniform()));
        for (const double x : xs) {
          const double two_sided = (d.cdf(x) + d.cdf_below(x)) * 0.5;
          EXPECT_EQ(bits(mid_cdf(d, x)), bits(two_sided)) << d.debug_text() << " at " << x;
        }
      }
    }
  }
  // Point masses: the middle of the jump, not the cdf.
  const sim::dist::Dist poisson(sim::dist::Poisson{2});
  EXPECT_FALSE(poisson.below_is_cdf());
  EXPECT_LT(mid_cdf(poisson, 2), poisson.cdf(2));
  EXPECT_TRUE(sim::dist::Dist(sim::dist::Normal{0, 1}).below_is_cdf());
}

TEST(Quantiles, PilotSwitchesAtItsLimit) {
  Quantiles q;
  EXPECT_TRUE(std::isnan(q.percentile(0.5)));
  EXPECT_TRUE(q.exact());
  EXPECT_EQ(q.rank_accuracy(), 0.0);
  // 99,999 values stay exact, whatever their order.
  for (std::size_t i = 0; i + 1 < kQuantilePilot; ++i) q.push(static_cast<double>((i * 7919) % (kQuantilePilot - 1)));
  q.push(kNaN);
  q.push(kInf);
  q.push(-kInf);
  EXPECT_TRUE(std::holds_alternative<Quantiles::Pilot>(q.state));
  EXPECT_EQ(q.size(), kQuantilePilot - 1);
  EXPECT_EQ(q.percentile(0.5), 49999.0);
  EXPECT_EQ(q.percentile(0.25), 24999.5);
  // The 100,000th value lays 4,097 knots at the pilot's quantiles, its minimum and maximum
  // among them, and opens 8 sub-bins between each two.
  q.push(1048576.0);
  ASSERT_TRUE(binned(q));
  const auto& k = knotted(q);
  ASSERT_EQ(k.knots.size(), kQuantileKnots + 1);
  EXPECT_EQ(k.knots.front(), 0.0);
  EXPECT_EQ(k.knots[1], 24.0);  // the pilot's value of rank 99,999 / 4,096, rounded down
  EXPECT_EQ(k.knots.back(), 1048576.0);
  EXPECT_EQ(k.at, std::vector<std::uint64_t>(kQuantileKnots + 1, 1));
  ASSERT_EQ(k.counts.size(), kQuantileKnots * kQuantileSubBins);
  // The 23 values 1..23 between the first two knots, in sub-bins 3 wide: 1 and 2 in the first.
  EXPECT_EQ(k.counts[0], 2u);
  EXPECT_EQ(std::accumulate(k.counts.begin(), k.counts.begin() + kQuantileSubBins, std::uint64_t{0}), 23u);
  EXPECT_EQ(q.size(), kQuantilePilot);
  EXPECT_EQ(q.rank_accuracy(), kQuantileRankAccuracy);
  // The ends sit on knots, so percentiles of 0 and 1 are exact; p outside [0, 1] is clamped.
  EXPECT_EQ(q.percentile(0), 0.0);
  EXPECT_EQ(q.percentile(1), 1048576.0);
  EXPECT_EQ(q.percentile(-0.3), q.percentile(0));
  EXPECT_EQ(q.percentile(7), q.percentile(1));
  EXPECT_TRUE(std::isnan(q.percentile(kNaN)));
  // Inside the knots a percentile stays within a sub-bin of the exact one (the values are spread
  // evenly here, so that is a few units).
  EXPECT_NEAR(q.percentile(0.5), 49999.5, 3.0);
  // After the switch: values outside the knots are kept and returned exactly; a value on a knot
  // is counted at it.
  q.push(-5.5);
  q.push(1e300);
  q.push(1048576.0);
  q.push(1048576.5);
  EXPECT_EQ(k.below, std::vector<double>{-5.5});
  EXPECT_EQ(k.above, (std::vector<double>{1e300, 1048576.5}));
  EXPECT_EQ(k.at.back(), 2u);
  EXPECT_EQ(q.order(0), -5.5);
  EXPECT_EQ(q.percentile(0), -5.5);
  EXPECT_EQ(q.percentile(1), 1e300);
  EXPECT_EQ(q.order(q.size() - 2), 1048576.5);
  EXPECT_EQ(q.order(q.size() - 3), 1048576.0);
  EXPECT_TRUE(std::isnan(q.order(q.size())));
}

TEST(Quantiles, ConstantsAndExtremesStayExact) {
  // A constant forecast: one knot holding every value; percentiles are the constant itself.
  for (double c : {0.0, 7.25, -3e-300, 1.7976931348623157e308}) {
    Quantiles q;
    for (std::size_t i = 0; i < kQuantilePilot + 1000; ++i) q.push(c);
    ASSERT_TRUE(q.exact()) << c;
    EXPECT_EQ(knotted(q).knots, std::vector<double>{c});
    EXPECT_EQ(knotted(q).at, std::vector<std::uint64_t>{kQuantilePilot + 1000}) << c;
    for (double p : {0.0, 0.5, 1.0}) EXPECT_EQ(q.percentile(p), c) << c << " p" << p;
    const double w = q.relative_half_width(0.5);
    EXPECT_EQ(w, std::fabs(c) < 1e-12 ? kInf : 0.0) << c;
  }
  // Two values at both ends of the double range: two knots; a value between them becomes a
  // third, and every answer is exact and finite.
  Quantiles wide;
  for (std::size_t i = 0; i < kQuantilePilot + 10; ++i) wide.push(i % 2 ? 1.7e308 : -1.7e308);
  wide.push(0.0);
  ASSERT_TRUE(wide.exact());
  EXPECT_EQ(knotted(wide).knots, (std::vector<double>{-1.7e308, 0.0, 1.7e308}));
  EXPECT_EQ(wide.percentile(0.5), 0.0);
  EXPECT_EQ(wide.percentile(0.25), -1.7e308);
  EXPECT_EQ(wide.percentile(1), 1.7e308);
  // Many values near both ends: the gap between the two clusters is wider than the largest
  // double, its sub-bins are found and placed in halves, and every answer is finite.
  Quantiles spread;
  const auto near_end = [](std::size_t i) { return (1.7e308 - static_cast<double>(i % 5000) * 1e292) * (i % 2 ? 1 : -1); };
  for (std::size_t i = 0; i < kQuantilePilot + 10; ++i) spread.push(near_end(i));
  spread.push(0.0);
  spread.push(1e308);
  ASSERT_TRUE(binned(spread));
  for (double p : {0.0, 0.25, 0.4999, 0.5, 0.5001, 0.75, 1.0}) EXPECT_TRUE(std::isfinite(spread.percentile(p))) << p;
  EXPECT_EQ(spread.percentile(0), -1.7e308);
  EXPECT_EQ(spread.percentile(1), near_end(1));
  EXPECT_GT(spread.percentile(0.5), -1.7e308);
  EXPECT_LT(spread.percentile(0.5), 1.7e308);
  // A range of subnormal numbers: the two values are knots, a value past them kept exactly.
  Quantiles narrow;
  for (std::size_t i = 0; i < kQuantilePilot; ++i) narrow.push(i % 2 ? 4.9406564584124654e-324 : 0.0);
  EXPECT_EQ(knotted(narrow).knots, (std::vector<double>{0.0, 4.9406564584124654e-324}));
  narrow.push(1e-300);
  EXPECT_EQ(narrow.percentile(1), 1e-300);
  EXPECT_EQ(narrow.percentile(0.5), 4.9406564584124654e-324);
}

// A forecast of few distinct values (a count, a payback year) answers exactly the PERCENTILE.INC
// of its values, values first seen after the pilot included, until more than 4,097 distinct
// values lie inside the pilot's range; then its sub-bins open.
TEST(Quantiles, FewDistinctValuesStayExact) {
  struct Case {
    const char* name;
    std::function<double(std::size_t, double)> value;  // trial, uniform
    bool exact;
  };
  const Case cases[] = {
      {"payback year", [](std::size_t, double u) { return u < 0.2 ? 3.0 : u < 0.9 ? 4.0 : 9.0; }, true},
      // 1,000 values, the odd ones only after the pilot, inside its range.
      {"1,000 values", [](std::size_t t, double u) { return t < kQuantilePilot ? std::floor(u * 500) * 2 : std::floor(u * 1000); }, true},
      {"4,097 values", [](std::size_t t, double u) { return t < kQuantilePilot ? std::floor(u * 2048) * 2 : std::floor(u * 4097); }, true},
      {"4,098 values", [](std::size_t, double u) { return std::floor(u * 4098) * 0.5; }, false},
  };
  for (const Case& c : cases) {
    sim::rng::Rng g(5);
    std::vector<double> values(3 * kQuantilePilot);
    Quantiles q;
    for (std::size_t t = 0; t < values.size(); ++t) {
      values[t] = c.value(t, g.uniform());
      q.push(values[t]);
    }
    ASSERT_EQ(q.exact(), c.exact) << c.name;
    const auto exact = sim::stats::Summary::of(values);
    for (int per_mille = 0; per_mille <= 1000; per_mille += 7) {
      const double p = per_mille / 1000.0;
      if (c.exact)
        EXPECT_EQ(q.percentile(p), exact->percentile(p)) << c.name << " p" << p;
      else
        EXPECT_NEAR(q.percentile(p), exact->percentile(p), 0.5) << c.name << " p" << p;
    }
  }
}

TEST(Quantiles, RelativeHalfWidthNeedsAnInterval) {
  Quantiles two;
  two.push(1);
  two.push(2);
  EXPECT_EQ(two.relative_half_width(0.5), kInf);
  Quantiles many;
  for (int i = -500; i <= 500; ++i) many.push(i);
  EXPECT_EQ(many.relative_half_width(0.5), kInf);  // estimate 0
  for (int i = 0; i < 1000; ++i) many.push(100 + i % 7);
  EXPECT_TRUE(std::isfinite(many.relative_half_width(0.9)));
  EXPECT_EQ(many.relative_half_width(1.0), kInf);
  EXPECT_EQ(many.relative_half_width(0.0), kInf);
  EXPECT_EQ(many.relative_half_width(kNaN), kInf);
}

TEST(Sensitivity, PilotEstimatesAndEntries) {
  Sensitivity s = Sensitivity::make(2);
  EXPECT_EQ(s.estimates(), std::vector<double>(2, 0.0));
  for (int i = 0; i < 5; ++i) {
    s.pilot_y.push_back(i);
    s.pilot_u.insert(s.pilot_u.end(), {0.1 * i, 0.5});
  }
  const auto e = s.estimates();  // lays out a copy
  EXPECT_TRUE(s.edges.empty());
  EXPECT_TRUE(s.counts.empty());
  EXPECT_GT(e[0], 0.9);
  EXPECT_EQ(e[1], 0.0);  // equal ranks: no spread
  Sensitivity tiny = Sensitivity::make(1);
  tiny.pilot_y = {1, 2};
  tiny.pilot_u = {0.1, 0.9};
  EXPECT_EQ(tiny.estimates(), std::vector<double>{0.0});
  // A forecast constant through the pilot: values equal to, below and above it.
  Sensitivity c = Sensitivity::make(1);
  c.pilot_y.assign(kSensitivityPilot, 4.5e307);
  c.pilot_u.assign(kSensitivityPilot, 0.5);
  c.lay_out();
  ASSERT_EQ(c.counts.size(), kSensitivityEntries);
  c.add(std::vector<double>{0.1}, -1e308);
  c.add(std::vector<double>{0.9}, 1e308);
  c.add(std::vector<double>{0.5}, 4.5e307);
  EXPECT_EQ(c.counts.front(), 1u);
  EXPECT_EQ(c.counts.back(), 1u);
  EXPECT_EQ(c.counts[kSensitivityBins], kSensitivityPilot + 1);
  EXPECT_EQ(c.n, kSensitivityPilot + 3);
  for (double v : c.estimates()) EXPECT_TRUE(v >= -1 && v <= 1);
}

TEST(Sample, ThinsByDoublingTheStride) {
  Sample s;
  const std::vector<double> d = {1}, v = {2};
  for (std::uint64_t t = 0; t < kSampleRows; ++t) s.push(t, d, v);
  EXPECT_EQ(s.stride, 1u);
  EXPECT_EQ(s.trials.size(), kSampleRows);
  s.push(kSampleRows, d, v);
  EXPECT_EQ(s.stride, 2u);
  EXPECT_EQ(s.trials.size(), 50000u);
  EXPECT_EQ(s.trials.back(), 99998u);
  s.push(100001, d, v);
  EXPECT_EQ(s.trials.size(), 50000u);
  s.push(100002, d, v);
  EXPECT_EQ(s.trials.back(), 100002u);
}

// The rows thinning lets go hold later rows: each kept row, through several doublings, is its
// own trial's, whatever the length of the row whose room it took; and a sample equals one whose
// rows were never let go. Its stride after every push is the one a worker foresees for the
// trials folded so far.
TEST(Sample, RowsKeptThroughDoublingsAreTheirTrials) {
  const auto row_of = [](std::uint64_t t, std::size_t n, double scale) {
    std::vector<double> row(n);
    for (std::size_t i = 0; i < n; ++i) row[i] = scale * static_cast<double>(t) + static_cast<double>(i);
    return row;
  };
  Sample s;
  const std::uint64_t n = 7 * kSampleRows;
  EXPECT_EQ(Sample::stride_after(0), 1u);
  for (std::uint64_t t = 0; t < n; ++t) {
    s.push(t, row_of(t, 1 + t % 3, 1.0), row_of(t, 2 - t % 2, -0.5));
    if (s.stride != Sample::stride_after(t + 1)) FAIL() << "after trial " << t << ": stride " << s.stride;
  }
  EXPECT_EQ(s.stride, 8u);
  ASSERT_EQ(s.trials.size(), (n + 7) / 8);
  Sample fresh;
  fresh.stride = s.stride;
  for (std::size_t i = 0; i < s.trials.size(); ++i) {
    const std::uint64_t t = s.trials[i];
    ASSERT_EQ(t, 8 * i);
    ASSERT_EQ(s.draws[i], row_of(t, 1 + t % 3, 1.0)) << "trial " << t;
    ASSERT_EQ(s.values[i], row_of(t, 2 - t % 2, -0.5)) << "trial " << t;
    fresh.push(t, s.draws[i], s.values[i]);
  }
  EXPECT_EQ(fresh, s);
}

Block block_of(std::uint64_t start, std::vector<std::vector<double>> values, std::size_t assumptions) {
  Block b;
  b.start = start;
  const std::size_t n = values.empty() ? 0 : values.front().size();
  b.fail_kinds.resize(values.size());
  b.values = std::move(values);
  for (std::size_t a = 0; a < assumptions; ++a) {
    b.draws.emplace_back(n, 1.0 + static_cast<double>(a));
    b.ranks.emplace_back(n, 0.5);
  }
  return b;
}

TEST(StreamedRun, FoldOrderFitAndFailures) {
  sim::streaming::Run run = sim::streaming::Run::make(2, 1);
  const sim::streaming::Run fresh = run;
  const auto early = run.fold(block_of(8192, {std::vector<double>(4, 1.0), std::vector<double>(4, 1.0)}, 1));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "block at 8192 folded after trial 0");
  struct Misfit {
    Block block;
    const char* says;
  };
  Block ragged = block_of(0, {{1, 2, 3}, {1, 2}}, 1);
  Block short_ranks = block_of(0, {{1, 2}, {1, 2}}, 1);
  short_ranks.ranks[0].pop_back();
  Block no_kinds = block_of(0, {{1}, {1}}, 1);
  no_kinds.fail_kinds.clear();
  const Misfit misfits[] = {
      {block_of(0, {{1, 2}}, 1), "1 forecast columns for 2 forecasts"},
      {block_of(0, {{1, 2}, {1, 2}}, 2), "2 draw and 2 rank columns for 1 assumptions"},
      {ragged, "its columns differ in length"},
      {short_ranks, "its columns differ in length"},
      {no_kinds, "0 failure counts for 2 forecasts"},
  };
  for (const Misfit& m : misfits) {
    const auto r = run.fold(m.block);
    ASSERT_FALSE(r) << m.says;
    EXPECT_EQ(r.error(), std::string("block at 0 does not fit the run: ") + m.says);
    EXPECT_EQ(run, fresh);
  }
  // An empty block folds nothing.
  ASSERT_TRUE(run.fold(block_of(0, {{}, {}}, 1)));
  EXPECT_EQ(run.folded, 0u);
  // Failures: NaN and infinities count as failed, enter the sample as NaN; kinds add up.
  Block b = block_of(0, {{1, kNaN, kInf, 4}, {1, 2, 3, 4}}, 1);
  b.fail_kinds[0].add("#DIV/0!", 3);
  ASSERT_TRUE(run.fold(b));
  Block c = block_of(4, {{5, 6}, {5, 6}}, 1);
  c.fail_kinds[0].add("#DIV/0!", 1);
  c.fail_kinds[0].add("#N/A", 2);
  ASSERT_TRUE(run.fold(c));
  EXPECT_EQ(run.folded, 6u);
  const auto& f = run.forecasts[0];
  EXPECT_EQ(f.failed, 2u);
  EXPECT_EQ(f.moments.n, 4u);
  EXPECT_EQ(f.quantiles.size(), 4u);
  EXPECT_EQ(f.fail_kinds.counts().at("#DIV/0!"), 4u);
  EXPECT_EQ(f.fail_kinds.counts().at("#N/A"), 2u);
  EXPECT_TRUE(std::isnan(run.sample.values[1][0]));
  EXPECT_TRUE(std::isnan(run.sample.values[2][0]));  // an infinity is kept as NaN
  EXPECT_EQ(run.sample.draws[3], std::vector<double>{1.0});
}

TEST(StreamedRun, JudgeAndPilots) {
  using namespace sim::precision;
  sim::streaming::Run empty = sim::streaming::Run::make(0, 0);
  EXPECT_FALSE(empty.judge(Rule{Statistic{Mean{}}, 5}));
  sim::streaming::Run run = sim::streaming::Run::make(2, 1);
  const auto few = run.judge(Rule{Statistic{Mean{}}, 5});
  ASSERT_TRUE(few);
  EXPECT_EQ(few->width, kInf);
  EXPECT_FALSE(few->met);
  // The 10,000th finite value ends the sensitivity pilot, the 100,000th the quantile pilot.
  sim::rng::Rng g(3);
  std::vector<double> ys(kSensitivityPilot), same(kSensitivityPilot);
  for (auto& y : ys) y = 10 + g.uniform();
  same = ys;
  Block b = block_of(0, {ys, same}, 1);
  ASSERT_TRUE(run.fold(b));
  EXPECT_FALSE(run.forecasts[0].sensitivity.edges.empty());
  EXPECT_TRUE(run.forecasts[0].sensitivity.pilot_y.empty());
  const auto v = run.judge(Rule{Statistic{Mean{}}, 5});
  EXPECT_EQ(v->worst, 0u);  // equal widths: the first
  EXPECT_TRUE(v->met);
  EXPECT_EQ(v->trials, kSensitivityPilot);
  for (std::uint64_t start = kSensitivityPilot; start < kQuantilePilot; start += kSensitivityPilot)
    ASSERT_TRUE(run.fold(block_of(start, {ys, same}, 1)));
  EXPECT_TRUE(binned(run.forecasts[0].quantiles));
  EXPECT_TRUE(std::isfinite(run.judge(Rule{Statistic{Percentile{90}}, 5})->width));
}

// ---- accuracy against exact statistics of the same values

const sim::dist::Dist kStandard = sim::dist::Normal{0.0, 1.0};
double z(sim::rng::Rng& g) { return kStandard.quantile(g.uniform()); }

// Moments merged block by block match those of every value folded one by one, whatever the
// cut; merging nothing changes nothing.
TEST(Moments, MergedBlocksMatchOneByOne) {
  sim::rng::Rng g(5);
  std::vector<double> v(10'000);
  for (double& x : v) x = 1e3 + std::exp(2 * z(g));
  Moments all;
  for (double x : v) all.add(x);
  for (std::size_t cut : {1u, 7u, 4096u, 9999u}) {
    SCOPED_TRACE(cut);
    Moments merged;
    for (std::size_t from = 0; from < v.size(); from += cut) {
      Moments block;
      for (std::size_t i = from; i < std::min(v.size(), from + cut); ++i) block.add(v[i]);
      merged.merge(block);
      merged.merge(Moments{});
    }
    EXPECT_EQ(merged.n, all.n);
    EXPECT_EQ(merged.min, all.min);
    EXPECT_EQ(merged.max, all.max);
    EXPECT_NEAR(merged.mean, all.mean, 1e-12 * std::fabs(all.mean));
    for (auto [got, want] : {std::pair{merged.m2, all.m2}, {merged.m3, all.m3}, {merged.m4, all.m4}})
      EXPECT_NEAR(got, want, 1e-9 * std::fabs(want));
  }
  Moments empty;
  empty.merge(all);
  EXPECT_EQ(empty, all);
}

// The tornado's rank correlations against the in-memory mid-rank Spearman of the same draws, for
// forecasts with long tails, a point mass and a constant: within 0.01 each.
TEST(StreamedAccuracy, SensitivitiesMatchMidRankSpearman) {
  constexpr std::size_t kN = 400'000;
  const sim::dist::Dist normal = sim::dist::Normal{0.0, 1.0};
  struct Case {
    const char* name;
    std::function<double(const double*, double)> y;  // three normal draws, a uniform for noise
  };
  const double coef[] = {1.0, 0.5, -2.0};
  const auto linear = [&](const double* x) { return coef[0] * x[0] + coef[1] * x[1] + coef[2] * x[2]; };
  const Case cases[] = {
      {"EXP(linear + noise)", [&](const double* x, double u) { return std::exp(linear(x) + 0.7 * normal.quantile(u)); }},
      {"linear + Cauchy noise", [&](const double* x, double u) { return linear(x) + std::tan(std::numbers::pi * (u - 0.5)); }},
      {"Pareto scaled by EXP(x2)", [&](const double* x, double) { return std::pow(1 - normal.cdf(x[0]), -1 / 1.1) * std::exp(x[1]); }},
      {"IF(x1 < -0.5, 0, 100 + x2 - 2 x3)", [&](const double* x, double) { return x[0] < -0.5 ? 0.0 : 100 + x[1] - 2 * x[2]; }},
      {"constant", [&](const double*, double) { return 7.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::rng::Rng g(7);
    Sensitivity s = Sensitivity::make(3);
    std::vector<std::vector<double>> xs(3, std::vector<double>(kN));
    std::vector<double> ys(kN);
    std::vector<double> u(3);
    double x[3];
    for (std::size_t t = 0; t < kN; ++t) {
      const double noise = g.uniform();
      for (int a = 0; a < 3; ++a) {
        x[a] = xs[a][t] = normal.quantile(g.uniform());
        u[a] = mid_cdf(normal, x[a]);
      }
      ys[t] = c.y(x, noise);
      if (s.edges.empty()) {
        s.pilot_y.push_back(ys[t]);
        s.pilot_u.insert(s.pilot_u.end(), u.begin(), u.end());
        if (s.pilot_y.size() == kSensitivityPilot) s.lay_out();
      } else {
        s.add(u, ys[t]);
      }
    }
    const auto est = s.estimates();
    if (std::string_view(c.name) == "constant") {
      EXPECT_EQ(est, std::vector<double>(3, 0.0));
      continue;
    }
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(est[a], sim::correlate::spearman(xs[a], ys), 0.01) << a;
    if (&c == &cases[0]) {
      // The normal case's rank correlations have a closed form.
      const double total = std::sqrt(1 + 0.25 + 4 + 0.49);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(est[a], 6 / std::numbers::pi * std::asin(coef[a] / total / 2), 0.01) << a;
    }
  }
}

// The forecasts whose percentiles fixed-width bins over the pilot's range lost (long tails on one
// or both sides, a point mass beside a narrow body, a spread small beside the values' size) as a
// streamed run folds them: every shape a forecast of one run, computed from a
// standard normal Z = 0.8·X0 + 0.6·X1 of two normal assumptions (and a uniform U beside them),
// folded on 1, 2 and 8 threads from blocks located as the workers locate them. The state is the
// same byte for byte on any number of threads; every percentile lies within 0.01 percentile
// points of the exact one (exact for forecasts of few values); the moments match two-pass ones;
// each forecast's tornado correlations match the mid-rank Spearman of the same draws within 0.01.
// 300,000 trials by default; VANTRIO_FULL_SHAPES=1 runs 3,000,000.
TEST(StreamedAccuracy, ShapeTableOnOneTwoAndEightThreads) {
  const std::size_t kN = std::getenv("VANTRIO_FULL_SHAPES") ? 3'000'000 : 300'000;
  struct RunShape {
    const char* name;
    double (*value)(double z, double u);
    bool discrete = false;
  };
  static const RunShape shapes[] = {
      {"N(0,1)", [](double z, double) { return z; }},
      {"1e6+Z", [](double z, double) { return 1e6 + z; }},
      {"1e6+1e5*Z", [](double z, double) { return 1e6 + 1e5 * z; }},
      {"EXP(3*Z)", [](double z, double) { return std::exp(3 * z); }},
      {"Pareto(1, 1.1)", [](double z, double) { return std::pow(1 - kStandard.cdf(z), -1 / 1.1); }},
      {"Cauchy", [](double z, double) { return std::tan(std::numbers::pi * (kStandard.cdf(z) - 0.5)); }},
      {"IF(U<0.3, 0, 100+Z)", [](double z, double u) { return u < 0.3 ? 0.0 : 100 + z; }},
      {"constant", [](double, double) { return 42.5; }, true},
      {"Poisson(3)",
       [](double z, double) { return sim::dist::Dist(sim::dist::Poisson{3.0}).quantile(kStandard.cdf(z)); }, true},
      {"Uniform", [](double z, double) { return kStandard.cdf(z); }},
  };
  constexpr std::size_t kF = std::size(shapes);
  std::vector<double> ps = {0.01, 0.05};
  for (int d = 1; d <= 9; ++d) ps.push_back(d / 10.0);
  ps.insert(ps.end(), {0.95, 0.99});
  const std::uint64_t blocks = (kN + kBlockTrials - 1) / kBlockTrials;
  for (std::uint64_t seed : {7u, 11u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    sim::rng::Rng g(seed);
    std::vector<std::vector<double>> xs(2, std::vector<double>(kN)), us(2, std::vector<double>(kN));
    std::vector<std::vector<double>> values(kF, std::vector<double>(kN));
    for (std::size_t t = 0; t < kN; ++t) {
      for (int a = 0; a < 2; ++a) {
        xs[a][t] = z(g);
        us[a][t] = mid_cdf(kStandard, xs[a][t]);
      }
      const double zt = 0.8 * xs[0][t] + 0.6 * xs[1][t];
      const double u = g.uniform();
      for (std::size_t f = 0; f < kF; ++f) values[f][t] = shapes[f].value(zt, u);
    }
    const auto make = [&](std::size_t, std::uint64_t b) -> tl::expected<Block, std::string> {
      const std::size_t from = b * kBlockTrials, to = std::min<std::size_t>(kN, from + kBlockTrials);
      const auto slice = [&](const std::vector<double>& v) { return std::vector<double>(v.begin() + from, v.begin() + to); };
      Block block;
      block.start = from;
      block.fail_kinds.resize(kF);
      for (const auto& v : values) block.values.push_back(slice(v));
      for (int a = 0; a < 2; ++a) {
        block.draws.push_back(slice(xs[a]));
        block.ranks.push_back(slice(us[a]));
      }
      return block;
    };
    sim::streaming::Run one = sim::streaming::Run::make(kF, 2);
    ASSERT_TRUE(sim::testing::fold_on_threads(one, blocks, 1, make));
    ASSERT_EQ(one.folded, kN);
    const std::string state = write_state(one);
    for (std::size_t threads : {2u, 8u}) {
      sim::streaming::Run run = sim::streaming::Run::make(kF, 2);
      ASSERT_TRUE(sim::testing::fold_on_threads(run, blocks, threads, make));
      EXPECT_EQ(write_state(run), state) << threads << " threads";
    }
    // Blocks no worker located fold to the same state.
    sim::streaming::Run plain = sim::streaming::Run::make(kF, 2);
    for (std::uint64_t b = 0; b < blocks; ++b) ASSERT_TRUE(plain.fold(*make(0, b)));
    EXPECT_EQ(write_state(plain), state);
    // One block's buffers refilled for block after block (the last one shorter) and located
    // among the bins of the moment, as a worker reuses its blocks, fold to the same state.
    sim::streaming::Run reused = sim::streaming::Run::make(kF, 2);
    Block buffer;
    std::vector<sim::streaming::FixedBins> bins;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      const Block fresh = *make(0, b);
      buffer.start = fresh.start;
      buffer.fail_kinds = fresh.fail_kinds;
      const auto refill = [](std::vector<std::vector<double>>& to, const std::vector<std::vector<double>>& from) {
        to.resize(from.size());
        for (std::size_t c = 0; c < from.size(); ++c) to[c].assign(from[c].begin(), from[c].end());
      };
      refill(buffer.values, fresh.values);
      refill(buffer.draws, fresh.draws);
      refill(buffer.ranks, fresh.ranks);
      reused.fixed_bins(bins);
      sim::streaming::locate(buffer, bins, reused.sample.stride);
      ASSERT_TRUE(reused.fold(std::move(buffer)));
    }
    EXPECT_EQ(write_state(reused), state);
    for (std::size_t f = 0; f < kF; ++f) {
      const RunShape& shape = shapes[f];
      SCOPED_TRACE(shape.name);
      sim::streaming::Forecast& fc = one.forecasts[f];
      const auto exact = sim::stats::Summary::of(values[f]);
      ASSERT_TRUE(exact);
      EXPECT_EQ(fc.quantiles.exact(), shape.discrete);
      for (double p : ps) {
        const double got = fc.quantiles.percentile(p);
        if (shape.discrete) {
          EXPECT_EQ(got, exact->percentile(p)) << "P" << p * 100;
          continue;
        }
        EXPECT_GE(got, exact->percentile(p - kQuantileRankAccuracy)) << "P" << p * 100;
        EXPECT_LE(got, exact->percentile(p + kQuantileRankAccuracy)) << "P" << p * 100;
        if (std::string_view(shape.name) == "1e6+Z" && (p == 0.1 || p == 0.5 || p == 0.9)) {
          EXPECT_NEAR(got, exact->percentile(p), 0.02) << "P" << p * 100;
        }
      }
      EXPECT_EQ(fc.quantiles.percentile(0), exact->min);
      EXPECT_EQ(fc.quantiles.percentile(1), exact->max);
      // The blocks' moments, merged in block order, against two-pass ones.
      EXPECT_EQ(fc.moments.n, kN);
      EXPECT_NEAR(fc.moments.mean, exact->mean, 1e-9 * std::max(1.0, exact->sd) + 1e-12 * std::fabs(exact->mean));
      const double m2 = exact->sd * exact->sd * static_cast<double>(kN - 1);
      EXPECT_NEAR(fc.moments.m2, m2, 1e-9 * m2 + 1e-300);
      EXPECT_EQ(fc.moments.min, exact->min);
      EXPECT_EQ(fc.moments.max, exact->max);
      const auto est = fc.sensitivity.estimates();
      ASSERT_EQ(est.size(), 2u);
      if (std::string_view(shape.name) == "constant") {
        EXPECT_EQ(est, std::vector<double>(2, 0.0));
        continue;
      }
      for (int a = 0; a < 2; ++a) EXPECT_NEAR(est[a], sim::correlate::spearman(xs[a], values[f]), 0.01) << a;
    }
  }
}

TEST(StreamedAccuracy, IntervalsCoverTheTruth) {
  // 2,000 samples of 1,000 standard normal values shifted to mean 10: the 95% intervals of
  // mean and median hold the truth (10) 93-97% of the time.
  using namespace sim::precision;
  const sim::dist::Dist normal = sim::dist::Normal{10.0, 1.0};
  sim::rng::Rng g(2026);
  int mean_hits = 0, median_hits = 0;
  constexpr int kSamples = 2000;
  std::vector<double> v(1000);
  for (int s = 0; s < kSamples; ++s) {
    for (double& x : v) x = normal.quantile(g.uniform());
    const auto summary = sim::stats::Summary::of(v);
    const double mean_half = relative_half_width(Rule{Statistic{Mean{}}, 5}, v) * summary->mean / 100;
    if (std::fabs(summary->mean - 10) <= mean_half) ++mean_hits;
    const auto r = quantile_interval(0.5, v.size());
    ASSERT_TRUE(r);
    const double lo = summary->sorted[r->lo - 1], hi = summary->sorted[r->hi - 1];
    if (lo <= 10 && 10 <= hi) ++median_hits;
    // The streamed form of the same interval agrees with the in-memory one.
    if (s < 20) {
      Quantiles q;
      for (double x : v) q.push(x);
      EXPECT_DOUBLE_EQ(q.relative_half_width(0.5), relative_half_width(Rule{Statistic{Percentile{50}}, 5}, v));
    }
  }
  EXPECT_GE(mean_hits, 0.93 * kSamples);
  EXPECT_LE(mean_hits, 0.97 * kSamples);
  EXPECT_GE(median_hits, 0.93 * kSamples);
  EXPECT_LE(median_hits, 0.97 * kSamples);
}

}  // namespace
