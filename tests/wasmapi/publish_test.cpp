#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"
#include "sim/fail_kinds.h"
#include "wasmapi/model.h"
#include "wasmapi/publish.h"

namespace {

using namespace wasmapi::published;

using wasmapi::testing::nan;

template <class T>
std::string published_text(const T& v) {
  return jsonkit::to_text([&](jsonkit::Writer& w) { write(w, v); });
}

Sampled sampled(std::string cell, std::string name) {
  return {"Book1.xlsx", "Inputs", std::move(cell), std::move(name), "Normal 10 \u00b7 2", std::nullopt,
          std::nullopt, "Normal", "mean=10, sd=2"};
}

// Three forecasts, two assumptions, four trials run of five drawn, ten set.
FinishedRun good_run() {
  FinishedRun r;
  r.books = {"Book1.xlsx", "Book2.xlsx"};
  r.assumptions = {sampled("B2", "Price"), sampled("B3", "Units")};
  r.assumptions[0].group = "Costs";
  r.assumptions[0].group_rho = 0.5;
  r.forecasts = {{"Book1.xlsx", "Model", "C1", "Profit"},
                 {"Book1.xlsx", "Model", "C2", "Cost"},
                 {"Book1.xlsx", "Model", "C3", "Margin"}};
  r.draws = {{1, 2, 3, 4, 5}, {4, 3, 2, 1, 0}};
  r.results = {1, 10, nan, 2, 20, 0.5, 3, 30, nan, 4, 40, 0.25};
  r.base = {2.5, 25, nan};
  r.drawn = 5;
  r.trials = 10;
  r.seed = 42;
  r.started_ms = 1700000000000;
  r.stopped_ms = 1700000001500;
  r.sampling = sim::pipeline::Sampling::LatinHypercubeMedian;
  r.formats = {{"[Book1.xlsx]Model!C1", "0.00"}};
  r.warnings = {wasmapi::out::MessageOut::note("resumed", "Resumed", "")};
  return r;
}

TEST(Publish, FailuresInTheirOrder) {
  struct Case {
    const char* what;
    void (*change)(FinishedRun&);
    const char* text;
  } cases[] = {
      {"values do not divide", [](FinishedRun& r) { r.results.resize(10); }, "10 values do not divide among 3 forecasts"},
      {"no forecasts",
       [](FinishedRun& r) {
         r.forecasts.clear();
         r.results.clear();
       },
       "0 values do not divide among 0 forecasts"},
      {"the result length is told before the base list",
       [](FinishedRun& r) {
         r.results.resize(11);
         r.base.clear();
       },
       "11 values do not divide among 3 forecasts"},
      {"one trial more than drawn",
       [](FinishedRun& r) {
         r.drawn = 3;
         for (auto& d : r.draws) d.resize(3);
       },
       "4 trials ran of 3 drawn"},
      {"a draw list one short", [](FinishedRun& r) { r.draws[1].pop_back(); }, "4 trials ran of 5 drawn"},
      {"base list", [](FinishedRun& r) { r.base.pop_back(); }, "2 base values for 3 forecasts"},
      {"fewer draw lists than assumptions", [](FinishedRun& r) { r.draws.pop_back(); },
       "1 drawn-value lists for 2 assumptions"},
      {"more draw lists than assumptions", [](FinishedRun& r) { r.draws.push_back({1, 2, 3, 4, 5}); },
       "3 drawn-value lists for 2 assumptions"},
      {"sweep short",
       [](FinishedRun& r) {
         r.sweep = Sweep{{{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}}, std::vector<double>(30, 1.0)};
       },
       "the tornado returned 30 values for 11 rows"},
  };
  for (const Case& c : cases) {
    FinishedRun r = good_run();
    c.change(r);
    const auto p = publish(std::move(r));
    ASSERT_FALSE(p) << c.what;
    EXPECT_EQ(p.error(), c.text) << c.what;
  }
}

TEST(Publish, AStoppedRunWithFailuresAndNoSweep) {
  const auto p = publish(good_run());
  ASSERT_TRUE(p) << p.error();
  const PublishedRunOut& rec = p->run;
  const wasmapi::out::RunOut& run = rec.run;
  EXPECT_EQ(run.ran, 4u);
  EXPECT_EQ(run.trials, 10u);
  EXPECT_TRUE(run.stopped);
  ASSERT_EQ(run.forecasts.size(), 3u);
  EXPECT_EQ(run.forecasts[0].values, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(run.forecasts[0].base, 2.5);
  EXPECT_FALSE(run.forecasts[2].base);
  EXPECT_EQ(run.forecasts[2].failed, 2u);
  EXPECT_EQ(run.forecasts[2].fail_kinds, (std::vector<std::pair<std::string, std::uint64_t>>{{"not a number", 2}}));
  EXPECT_TRUE(run.forecasts[0].fail_kinds.empty());
  for (const auto& f : run.forecasts) EXPECT_FALSE(f.tornado);
  // Trials 0 and 2 have a forecast that is no number: the scatter keeps trials 1 and 3.
  EXPECT_EQ(run.forecasts[0].scatter, (std::vector<double>{2, 4}));
  ASSERT_EQ(run.scatter_draws.size(), 2u);
  EXPECT_EQ(run.scatter_draws[0], (std::vector<double>{2, 4}));
  ASSERT_EQ(run.assumptions_used.size(), 2u);
  EXPECT_EQ(run.assumptions_used[1].cell, "B3");
  EXPECT_EQ(run.assumptions_used[1].params, "mean=10, sd=2");
  EXPECT_EQ(run.warnings.at(0).code, "resumed");

  EXPECT_EQ(rec.book, "");
  ASSERT_EQ(rec.assumptions.size(), 2u);
  EXPECT_EQ(rec.assumptions[0].group_rho, 0.5);
  EXPECT_EQ(rec.assumptions[1].kind, "Normal");
  EXPECT_FALSE(rec.forecasts[0].kind);
  const std::string text = published_text(rec);
  EXPECT_NE(text.find(R"("sampling":"latin-hypercube-median","mode":"fast")"), std::string::npos);
  EXPECT_NE(text.find(R"("formats":[["[Book1.xlsx]Model!C1","0.00"]],"seed":42,)"), std::string::npos);
  EXPECT_EQ(text.find("precision"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("started_ms":1700000000000.0,"stopped_ms":1700000001500.0})")) << text;

  const wasmapi::out::ExtractOut& e = p->extract;
  EXPECT_EQ(e.trials, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(e.assumption_values, (std::vector<std::vector<double>>{{1, 2, 3, 4}, {4, 3, 2, 1}}));
  ASSERT_EQ(e.forecast_values.size(), 3u);
  EXPECT_EQ(e.forecast_values[1], (std::vector<double>{10, 20, 30, 40}));
  EXPECT_TRUE(std::isnan(e.forecast_values[2][0]));
  EXPECT_EQ(e.forecast_values[2][3], 0.25);
}

// Failed results name their kind in their NaN: the record counts them by kind, as a streamed
// run does, texts through the run's table of kinds.
TEST(Publish, FailuresAreCountedByTheKindTheirValuesName) {
  using sim::pipeline::failed_value;
  FinishedRun r = good_run();
  const double div0 = failed_value("#DIV/0!"), na = failed_value("#N/A"), text = failed_value("n/a");
  r.results = {div0, 10, text, div0, 20, na, 3, 30, text, div0, 40, std::numeric_limits<double>::infinity()};
  r.kinds = {"n/a"};
  const auto p = publish(std::move(r));
  ASSERT_TRUE(p) << p.error();
  const auto& f = p->run.run.forecasts;
  using Kinds = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(f[0].failed, 3u);
  EXPECT_EQ(f[0].fail_kinds, (Kinds{{"#DIV/0!", 3}}));
  EXPECT_TRUE(f[1].fail_kinds.empty());
  EXPECT_EQ(f[2].failed, 4u);
  EXPECT_EQ(f[2].fail_kinds, (Kinds{{"n/a", 2}, {"#N/A", 1}, {"non-finite (inf)", 1}}));
  // The extract still reads every failure as no number.
  for (const double v : p->extract.forecast_values[2]) EXPECT_FALSE(std::isfinite(v));
}

// The columns split and their statistics taken on threads the caller lends, a forecast a
// thread: the same record and extract, failures and kinds included.
TEST(Publish, SpreadOverThreadsPublishesTheSameRun) {
  const sim::pipeline::Spread threads = [](std::size_t count,
                                           const std::function<void(std::size_t, std::size_t)>& work) {
    std::vector<std::thread> started;
    for (std::size_t k = 0; k < count; ++k) started.emplace_back([&work, k] { work(k, k + 1); });
    for (auto& t : started) t.join();
  };
  using sim::pipeline::failed_value;
  FinishedRun failing = good_run();
  failing.results = {failed_value("#DIV/0!"),
                     10,
                     failed_value("n/a"),
                     1,
                     20,
                     failed_value("#N/A"),
                     3,
                     30,
                     0.5,
                     failed_value("#DIV/0!"),
                     40,
                     0.25};
  failing.kinds = {"n/a"};
  for (const FinishedRun& run : {good_run(), failing}) {
    const auto alone = publish(FinishedRun(run));
    const auto spread = publish(FinishedRun(run), threads);
    ASSERT_TRUE(alone && spread);
    EXPECT_EQ(published_text(spread->run), published_text(alone->run));
    ASSERT_EQ(spread->extract.forecast_values.size(), alone->extract.forecast_values.size());
    for (std::size_t k = 0; k < alone->extract.forecast_values.size(); ++k)
      for (std::size_t t = 0; t < alone->extract.forecast_values[k].size(); ++t)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(spread->extract.forecast_values[k][t]),
                  std::bit_cast<std::uint64_t>(alone->extract.forecast_values[k][t]));
  }
}

TEST(Publish, SweepGivesChartsAndPrecisionIsWritten) {
  FinishedRun r = good_run();
  r.books.pop_back();
  r.excel = true;
  // Row 0 is the base; assumption 0 is tested at 1 and 2, assumption 1 at 3 and 4.
  r.sweep = Sweep{{{1, 2}, {3, 4}}, {5, 50, 0.5, 4, 40, 0.4, 7, 70, 0.7, 5, 90, nan, 5, 50, nan}};
  r.precision = PrecisionOut{"P90", 5, 1000, true, "Profit", std::nullopt};
  const auto p = publish(std::move(r));
  ASSERT_TRUE(p) << p.error();
  const auto& f = p->run.run.forecasts;
  ASSERT_TRUE(f[1].tornado);
  EXPECT_EQ(f[1].tornado->base, 50);
  ASSERT_EQ(f[1].tornado->bars.size(), 2u);
  EXPECT_EQ(f[1].tornado->bars[0].a, 1u);  // 50 to 90 is wider than 40 to 70
  EXPECT_EQ(f[1].tornado->bars[0].high_input, 3);
  EXPECT_EQ(f[1].tornado->bars[0].high, 90);
  EXPECT_EQ(f[0].tornado->bars.size(), 1u);  // assumption 1 leaves forecast 0 at its base: dropped
  ASSERT_TRUE(f[2].tornado);  // the sweep's base row, not the base list, makes the chart
  ASSERT_EQ(f[2].tornado->bars.size(), 2u);
  EXPECT_EQ(f[2].tornado->bars[1].failed_points, 2u);
  EXPECT_EQ(p->run.book, "Book1.xlsx");
  const std::string text = published_text(p->run);
  EXPECT_NE(text.find(R"("mode":"excel")"), std::string::npos);
  EXPECT_NE(text.find(R"("precision":{"statistic":"P90","tolerance_pct":5.0,"ceiling":1000,"reached":true,"worst":"Profit"}})"),
            std::string::npos);
}

TEST(Tornadoes, ReadsRowsInAssumptionOrder) {
  Sweep s;
  s.tests = {{1, 2, 3, 4, 5}, {}, {6, 7, 8, 9, 10}};
  for (int i = 0; i < 33; ++i) s.values.push_back(i);
  const auto charts = tornadoes(s, 3);
  ASSERT_TRUE(charts) << charts.error();
  ASSERT_EQ(charts->size(), 3u);
  const auto& chart = (*charts)[1];
  EXPECT_EQ(chart.base, 1);
  ASSERT_EQ(chart.bars.size(), 3u);
  EXPECT_TRUE(chart.bars[1].inputs.empty());
  EXPECT_EQ(chart.bars[2].assumption, 2u);
  EXPECT_EQ(chart.bars[2].inputs, (std::vector<double>{6, 7, 8, 9, 10}));
  // Assumption 2's rows are 6 to 10; forecast 1 of row r is value 3r + 1.
  EXPECT_EQ(chart.bars[2].outputs, (std::vector<double>{19, 22, 25, 28, 31}));
  EXPECT_EQ(tornadoes(Sweep{}, 0).value().size(), 0u);
  EXPECT_EQ(tornadoes(Sweep{{{1}}, {1, 2, 3}}, 2).error(), "the tornado returned 3 values for 2 rows");
}

TEST(ModelRecord, StatusInTheOrderOfItsInputs) {
  const std::vector<Refusal> refusals = {{"Book1.xlsx", "Sheet1", "B4", "no such kind"}};
  const std::vector<MatrixRefusal> matrices = {{"Book1.xlsx", "Sheet2", "A1", "M", "not square"}};
  const std::vector<std::string> model = {"No forecast"};
  const std::vector<std::string> excel = {"Excel is in manual calculation"};

  const auto empty = status({}, {}, {}, {});
  EXPECT_TRUE(empty.can_run);
  EXPECT_TRUE(empty.blocked.empty() && empty.warnings.empty() && !empty.summary);

  const auto warned = status({}, {}, {}, excel);
  EXPECT_TRUE(warned.can_run);
  ASSERT_EQ(warned.warnings.size(), 1u);
  EXPECT_EQ(warned.warnings[0].code, "excel_mode_warning");
  EXPECT_EQ(warned.warnings[0].title, excel[0]);
  EXPECT_EQ(warned.warnings[0].detail, "");

  EXPECT_FALSE(status({}, matrices, {}, {}).can_run);

  const auto all = status(refusals, matrices, model, excel);
  EXPECT_FALSE(all.can_run);
  ASSERT_EQ(all.blocked.size(), 3u);
  EXPECT_EQ(all.blocked[0].code, "declaration_refused");
  EXPECT_EQ(all.blocked[0].title, "Sheet1!B4 cannot be run");
  EXPECT_EQ(all.blocked[0].action, "select");
  EXPECT_EQ(all.blocked[0].action_label, "Select cell");
  EXPECT_EQ(all.blocked[0].select, (wasmapi::out::SelectOut{"Book1.xlsx", "Sheet1", "B4"}));
  EXPECT_EQ(all.blocked[1].title, "Correlation matrix M cannot be used");
  EXPECT_EQ(all.blocked[1].select->cell, "A1");
  EXPECT_EQ(all.blocked[2].code, "model_refused");
  EXPECT_FALSE(all.blocked[2].action);
  EXPECT_FALSE(all.blocked[2].select);

  const std::vector<std::string> one = {"Book1.xlsx"}, two = {"A.xlsx", "B.xlsx"};
  EXPECT_EQ(self_of(one), "Book1.xlsx");
  EXPECT_EQ(self_of(two), "");
  EXPECT_EQ(self_of({}), "");
}

TEST(ModelRecord, Golden) {
  ModelOut m;
  m.books = {"Book1.xlsx"};
  m.book = self_of(m.books);
  m.declarations.assumptions.push_back(
      {"Book1.xlsx", "Sheet1", "B2", "Price", "Normal 10 \u00b7 2", std::nullopt, std::nullopt, "Normal", "mean=10, sd=2"});
  m.declarations.forecasts.push_back({"Book1.xlsx", "Sheet1", "C2", "Profit", std::nullopt, std::nullopt, {}, {}, {}});
  const std::vector<Refusal> refusals = {{"Book1.xlsx", "Sheet1", "B4", "Unknown distribution"}};
  m.status = status(refusals, {}, {}, {});
  m.risk_cells = 2;
  const std::vector<MatrixMemberOut> members = {{"Book1.xlsx", "Sheet1", "B2", "Price"},
                                                {"Book1.xlsx", "Sheet1", "B3", "Units"}};
  m.matrices.push_back({"Costs", "Book1.xlsx", "Sheet2", "A1", members, {{1, 0.5}, {0.5, 1}}, {}, {}});
  m.matrices.push_back({"Bad", "Book1.xlsx", "Sheet2", "E1", members, {{1, 1.5}, {1.5, 1}},
                        "Not a valid correlation matrix", std::vector<std::vector<double>>{{1, 0.99}, {0.99, 1}}});
  m.checked_ms = 1700000000000;
  EXPECT_EQ(published_text(m), golden("model.json"));
}

}  // namespace
