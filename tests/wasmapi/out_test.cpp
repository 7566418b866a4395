#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"
#include "sim/shards.h"
#include "wasmapi/out.h"

namespace {

using sim::pipeline::Tornado;
using sim::pipeline::TornadoBar;
using namespace wasmapi::out;

using wasmapi::testing::nan;
const std::vector<std::string> names = {"a0", "a1", "a2", "a3"};

template <class T>
std::string out_text(const T& v) {
  return jsonkit::to_text([&](jsonkit::Writer& w) { write(w, v); });
}

TEST(TornadoOut, OneBarCases) {
  const std::vector<double> in5 = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    std::vector<double> inputs, outputs;
    bool kept;
    double down, up, low, high, low_in, high_in;
    bool monotonic;
    std::uint64_t failed;
  } cases[] = {
      {"last point wins a tie", in5, {5, 3, 3, 7, 7}, true, 5, 7, 3, 7, 2, 5, false, 0},
      {"ascending", in5, {1, 2, 3, 4, 6}, true, 1, 6, 1, 6, 1, 5, true, 0},
      {"flat is dropped", in5, {4, 4, 4, 4, 4}, false, 0, 0, 0, 0, 0, 0, true, 0},
      {"flat with a failure stays", in5, {4, 4, nan, 4, 4}, true, 4, 4, 4, 4, 5, 5, true, 1},
      {"ends not finite take the base", in5, {nan, 2, 8, 3, nan}, true, 10, 10, 2, 8, 2, 3, false, 2},
      {"nothing finite", {1, 2}, {nan, nan}, true, 10, 10, 10, 10, 1, 2, true, 2},
      {"inputs shorter than outputs", {1}, {3, 1, nan}, true, 3, 10, 1, 3, 0, 1, false, 1},
  };
  for (const Case& c : cases) {
    Tornado t{{TornadoBar{c.inputs, c.outputs, 2}}, 10};
    const auto out = tornado_out(t, names);
    ASSERT_TRUE(out) << c.what;
    ASSERT_EQ(out->bars.size(), c.kept ? 1u : 0u) << c.what;
    if (!c.kept) continue;
    const TornadoBarOut& b = out->bars[0];
    EXPECT_EQ(b.name, "a2");
    EXPECT_EQ(b.a, 2u);
    EXPECT_EQ(b.downside, c.down) << c.what;
    EXPECT_EQ(b.upside, c.up) << c.what;
    EXPECT_EQ(b.low, c.low) << c.what;
    EXPECT_EQ(b.high, c.high) << c.what;
    EXPECT_EQ(b.low_input, c.low_in) << c.what;
    EXPECT_EQ(b.high_input, c.high_in) << c.what;
    EXPECT_EQ(b.monotonic, c.monotonic) << c.what;
    EXPECT_EQ(b.failed_points, c.failed) << c.what;
  }
}

TEST(TornadoOut, WidestFirstStableAndNoChartForABaseNotANumber) {
  Tornado t{{TornadoBar{{0, 1}, {0, 2}, 0}, TornadoBar{{0, 1}, {0, 5}, 1}, TornadoBar{{0, 1}, {1, 6}, 7},
             TornadoBar{{0, 1}, {0, 1}, 3}},
            0};
  const auto out = tornado_out(t, names);
  ASSERT_TRUE(out);
  std::vector<std::uint64_t> order;
  for (const auto& b : out->bars) order.push_back(b.a);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 7, 0, 3}));
  EXPECT_EQ(out->bars[1].name, "");  // no name for index 7
  t.base = nan;
  EXPECT_FALSE(tornado_out(t, names));
  t.base = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(tornado_out(t, names));
}

TEST(SummaryOut, ZeroMeanAndDeciles) {
  const std::vector<double> v = {-2, -1, 0, 1, 2};
  const SummaryOut s = summary_out(*sim::stats::Summary::of(v));
  EXPECT_EQ(s.cv, 0.0);
  EXPECT_EQ(s.n, 5u);
  ASSERT_EQ(s.deciles.size(), 11u);
  EXPECT_EQ(s.deciles[1], s.p10);
  EXPECT_EQ(s.deciles[0], -2);
  EXPECT_EQ(s.deciles[10], 2);
  EXPECT_EQ(s.range_width, 4);
  EXPECT_DOUBLE_EQ(s.variance, s.sd * s.sd);
  EXPECT_DOUBLE_EQ(s.mean_std_error, s.sd / std::sqrt(5.0));
}

sim::pipeline::ForecastResult result(std::string name, std::vector<double> values,
                                     std::vector<sim::pipeline::Sensitivity> sensitivities = {}) {
  sim::pipeline::ForecastResult r;
  r.identity = {"Book1.xlsx", "Sheet1", "C1", std::move(name)};
  r.summary = sim::stats::Summary::of(values);
  r.failed = values.size() - (r.summary ? r.summary->count : 0);
  r.values = std::move(values);
  r.sensitivities = std::move(sensitivities);
  return r;
}

std::vector<double> counting(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
  return v;
}

TEST(OutcomeOut, ScatterTakesAtMost1500CompleteTrialsAtAnEvenStep) {
  struct Case {
    std::size_t trials, points, step;
  } cases[] = {{3000, 1500, 2}, {3001, 1001, 3}, {1500, 1500, 1}, {7, 7, 1}, {1, 1, 1}, {0, 0, 1}};
  for (const Case& c : cases) {
    sim::pipeline::Finished run;
    run.trials = c.trials;
    run.forecasts.push_back(result("f", counting(c.trials), {{0, "x", 0.9}}));
    const std::vector<std::vector<double>> drawn = {counting(c.trials), counting(c.trials)};
    const Outcomes o = outcome_out(run, drawn, names, {}, {});
    ASSERT_EQ(o.forecasts.size(), 1u);
    const auto& scatter = o.forecasts[0].scatter;
    ASSERT_EQ(scatter.size(), c.points) << c.trials;
    for (std::size_t i = 0; i < scatter.size(); ++i) ASSERT_EQ(scatter[i], static_cast<double>(i * c.step)) << c.trials;
    EXPECT_EQ(o.scatter_draws[0], scatter) << c.trials;
    EXPECT_TRUE(o.scatter_draws[1].empty()) << "assumption 1 is in no sensitivity list";
    EXPECT_EQ(o.forecasts[0].values.size(), c.trials);
  }
}

TEST(OutcomeOut, AnIncompleteTrialLeavesTheScatterButNotTheValues) {
  sim::pipeline::Finished run;
  run.trials = 4;
  run.forecasts.push_back(result("f", {1, 2, 3, 4}, {{1, "a1", -0.5}}));
  run.forecasts.push_back(result("g", {10, nan, 30}));  // shorter than the trial count: trial 3 is no number
  run.forecasts[1].counts = {{"#DIV/0!", 2}};
  run.forecasts[1].failed = 2;
  const std::vector<std::vector<double>> drawn = {{5, 6, 7, 8}, {0.5, 0.6, 0.7}};
  const std::vector<Tornado> charts = {Tornado{{TornadoBar{{1, 2}, {3, 4}, 1}}, 2}};
  const std::vector<std::optional<double>> base = {2.5};
  const Outcomes o = outcome_out(run, drawn, names, charts, base);
  ASSERT_EQ(o.forecasts.size(), 2u);
  const ForecastOut& f = o.forecasts[0];
  const ForecastOut& g = o.forecasts[1];
  EXPECT_EQ(f.values, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(g.values, (std::vector<double>{10, 30}));
  EXPECT_EQ(f.scatter, (std::vector<double>{1, 3}));
  EXPECT_EQ(g.scatter, (std::vector<double>{10, 30}));
  EXPECT_TRUE(o.scatter_draws[0].empty());
  EXPECT_EQ(o.scatter_draws[1], (std::vector<double>{0.5, 0.7}));
  EXPECT_EQ(f.base, 2.5);
  EXPECT_FALSE(g.base);
  ASSERT_TRUE(f.tornado);
  EXPECT_EQ(f.tornado->bars.at(0).name, "a1");
  EXPECT_FALSE(g.tornado);
  ASSERT_EQ(f.sensitivity.size(), 1u);
  EXPECT_EQ(f.sensitivity[0].a, 1u);
  EXPECT_EQ(f.sensitivity[0].r, -0.5);
  EXPECT_EQ(g.failed, 2u);
  EXPECT_EQ(g.fail_kinds, (std::vector<std::pair<std::string, std::uint64_t>>{{"#DIV/0!", 2}}));
  ASSERT_TRUE(g.summary);
  EXPECT_EQ(g.summary->n, 2u);
}

TEST(OutcomeOut, NoForecastsGiveEmptyListsForEveryAssumption) {
  sim::pipeline::Finished run;
  run.trials = 3;
  const std::vector<std::vector<double>> drawn = {{1, 2, 3}, {4, 5, 6}};
  const Outcomes o = outcome_out(run, drawn, names, {}, {});
  EXPECT_TRUE(o.forecasts.empty());
  EXPECT_EQ(o.scatter_draws, (std::vector<std::vector<double>>{{}, {}}));
}

TEST(OutRecords, Golden) {
  StatusOut status;
  status.can_run = false;
  status.blocked.push_back(MessageOut::note("no_forecast", "No forecast", ""));
  EXPECT_EQ(out_text(status), golden("status.json"));

  // Written field by field, so the fixture does not hang on the statistics' last digits.
  const SummaryOut summary{4,   2.5, 1.25, 1,   4, 1.3, 2.5, 3.4, 3.7, 1.5625, nan, -1.2, 0.5, 3, 0.625,
                           {1, 1.3, 1.6, 1.9, 2.2, 2.5, 2.8, 3.1, 3.4, 3.7, 4}};
  ForecastOut f{"Profit", "Book1.xlsx", "Sheet1", "B7", {1, 2, 3, 4}, 2.5, summary,
                {{"Price", -0.5, 0}}, tornado_out(Tornado{{TornadoBar{{1, 2}, {3, nan}, 0}}, 2.5}, names), 1,
                {{"#DIV/0!", 1}}, {1, 2}};
  RunOut run;
  run.warnings.push_back(MessageOut::note("streamed_run", "Streamed", "d"));
  run.forecasts.push_back(f);
  run.trials = 5;
  run.ran = 5;
  run.correlation = std::pair<std::uint64_t, std::uint64_t>{1, 2};
  run.scatter_draws = {{0.5, 1.5}, {}};
  run.assumptions_used.push_back({"Book1.xlsx", "Sheet1", "B2", "Normal", "10, 2"});
  EXPECT_EQ(out_text(run), golden("run_out.json"));

  ExtractOut e{{0, 1}, {{"Price", "Book1.xlsx", "Sheet1", "B2"}}, {{9.5, 90}},
               {{"Profit", "Book1.xlsx", "Sheet1", "B7"}}, {{1.25, nan}}};
  EXPECT_EQ(out_text(e), golden("extract.json"));
}

}  // namespace
