// Implicit random draws: the budget, the layout of recorded draws, the pre-drawn columns and
// the keyed hash, alone and through the engine.

#include <algorithm>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "calc/model/inhouse.h"
#include "model_fixture.h"
#include "sim/implicit.h"

namespace {

using namespace sim::implicit;
using sim::pipeline::Sampling;
using sim::testing::at;
using sim::testing::book;
using sim::testing::formula_cell;

// Column comes before row, and both count from zero: in the engine test below, A1 is column 0, row
// 0. Site and ordinal tell apart the draws made within one cell.
Draw draw(std::uint32_t col, std::uint32_t row, std::uint16_t sheet, std::uint32_t site, std::uint32_t ordinal) {
  return Draw{calc::value::CellId{col, row, sheet}, site, ordinal};
}

// The budget is how many distinct draws may get a column, at most 1024. 100000 trials leave 41, or
// 4.1 million values in all, and 5 million trials leave none. Quasi-Monte Carlo also takes the
// assumptions off 1024: 1000 of them leave 24, and 5000 leave 0 instead of wrapping below zero.
// Where both limits apply the smaller wins, as with 41 against 1014.
TEST(Implicit, Budget) {
  struct Case {
    std::uint64_t trials;
    std::size_t assumptions;
    Sampling sampling;
    std::size_t expected;
  };
  const Case cases[] = {
      {1000, 0, Sampling::MonteCarlo, 1024},         {100000, 0, Sampling::MonteCarlo, 41},
      {0, 0, Sampling::MonteCarlo, 1024},            {1, 5, Sampling::LatinHypercubeRandom, 1024},
      {1000, 1000, Sampling::Qmc, 24},               {1000, 1024, Sampling::Qmc, 0},
      {1000, 5000, Sampling::Qmc, 0},                {100000, 10, Sampling::Qmc, 41},
      {5'000'000, 0, Sampling::LatinHypercubeMedian, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(budget(c.trials, c.assumptions, c.sampling), c.expected) << c.trials << " " << c.assumptions;
}

TEST(Implicit, KeyedValues) {
  const Draw zero = draw(0, 0, 0, 0, 0);
  // Exact doubles are pinned because a changed constant or mixing step would give other results
  // for the same seed.
  EXPECT_EQ(keyed(0, 0, zero), 0.7496663460150699);
  EXPECT_EQ(keyed(20260802, 0, zero), 0.39437354254157136);
  EXPECT_EQ(keyed(20260802, 1, zero), 0.9960303111598345);
  // Every field enters the hash.
  const double base = keyed(7, 3, draw(1, 2, 3, 4, 5));
  for (const Draw& d : {draw(2, 2, 3, 4, 5), draw(1, 3, 3, 4, 5), draw(1, 2, 4, 4, 5), draw(1, 2, 3, 5, 5),
                        draw(1, 2, 3, 4, 6)})
    EXPECT_NE(keyed(7, 3, d), base);
  EXPECT_NE(keyed(8, 3, draw(1, 2, 3, 4, 5)), base);
  EXPECT_NE(keyed(7, 4, draw(1, 2, 3, 4, 5)), base);
}

// from_record keeps first-seen draws up to the budget and counts the distinct rest as overflow.
// With a budget of 2, a and b stay and c is the one overflow, although six draws were recorded.
TEST(Implicit, LayoutKeepsDistinctDrawsWithinTheBudget) {
  const Draw a = draw(0, 0, 1, 0, 0), b = draw(0, 1, 1, 0, 0), c = draw(0, 2, 1, 0, 0);
  const std::vector<Draw> recorded{a, a, b, a, c, b};
  const auto cell_of = [](const Draw& d) { return at("B", "S", d.cell.row == 0 ? "A1" : d.cell.row == 1 ? "A2" : "A3"); };
  auto layout = Layout::from_record(recorded, 2, cell_of);
  EXPECT_EQ(layout.draws, (std::vector<Draw>{a, b}));
  EXPECT_EQ(layout.cells, (std::vector<CellId>{at("B", "S", "A1"), at("B", "S", "A2")}));
  EXPECT_EQ(layout.overflow, 1u);
  layout = Layout::from_record(recorded, 10, cell_of);
  EXPECT_EQ(layout.draws, (std::vector<Draw>{a, b, c}));
  EXPECT_EQ(layout.overflow, 0u);
  // retain must drop the same position from both lists, since draws and cells are matched by
  // index. Row 1 is A2, so b goes.
  layout.retain([](const Draw&, const CellId& cell) { return cell.row != 1; });
  EXPECT_EQ(layout.draws, (std::vector<Draw>{a, c}));
  EXPECT_EQ(layout.cells, (std::vector<CellId>{at("B", "S", "A1"), at("B", "S", "A3")}));

  // Many distinct draws: each counted once, in first-seen order.
  std::vector<Draw> many;
  for (std::uint32_t i = 0; i < 5000; ++i) many.push_back(draw(i % 7, i, 0, 1, 0));
  // The second pass repeats all 5000 draws, so overflow stays 5000 - 1024 = 3976 and does not grow
  // with the repeats.
  for (std::uint32_t i = 0; i < 5000; ++i) many.push_back(draw(i % 7, i, 0, 1, 0));
  layout = Layout::from_record(many, 1024, [](const Draw&) { return CellId{}; });
  ASSERT_EQ(layout.draws.size(), 1024u);
  EXPECT_EQ(layout.draws[1023], many[1023]);
  EXPECT_EQ(layout.overflow, 5000u - 1024u);
}

TEST(Implicit, SourceServesColumnsElseTheHash) {
  const Draw a = draw(1, 1, 0, 0, 0), b = draw(1, 2, 0, 0, 0), other = draw(9, 9, 0, 0, 0);
  Layout layout;
  layout.draws = {a, b};
  layout.cells = {CellId{}, CellId{}};
  // Columns belong to the layout's draws by position and may differ in length: b has a value for
  // trial 0 alone.
  const Source source(42, layout, {{0.25, 0.75}, {0.5}});
  EXPECT_EQ(source.uniform(0, a), 0.25);
  EXPECT_EQ(source.uniform(1, a), 0.75);
  EXPECT_EQ(source.uniform(0, b), 0.5);
  EXPECT_EQ(source.uniform(1, b), keyed(42, 1, b));  // beyond its column
  EXPECT_EQ(source.uniform(0, other), keyed(42, 0, other));
  // The base run's trial number, all ones, lies beyond every column.
  EXPECT_EQ(source.uniform(~std::uint64_t{0}, a), keyed(42, ~std::uint64_t{0}, a));
  for (std::uint64_t t = 0; t < 1000; ++t) {
    // The unsigned product wraps and scatters the trial numbers over 64 bits. These draws have row
    // 0, so none is in the layout and the values come from the hash.
    const double u = source.uniform(t * 0x9E3779B97F4A7C15ull, draw(static_cast<std::uint32_t>(t), 0, 0, 0, 0));
    EXPECT_TRUE(u > 0 && u < 1) << t;
  }
  // A later duplicate in a layout takes the later column.
  layout.draws = {a, a};
  const Source twice(42, layout, {{0.1}, {0.2}});
  EXPECT_EQ(twice.uniform(0, a), 0.2);
  // A column value outside (0, 1) never reaches the engine.
  layout.draws = {a};
  // NaN is the subtle one: a test for u <= 0 or u >= 1 would let it through, while requiring 0 < u
  // < 1 rejects it.
  const Source edges(42, layout, {{0.0, 1.0, std::nan("")}});
  for (std::uint64_t t = 0; t < 3; ++t) EXPECT_EQ(edges.uniform(t, a), keyed(42, t, a)) << t;
}

TEST(Implicit, ColumnsAreStratifiedLikeTheAssumptions) {
  Layout layout;
  for (std::uint32_t k = 0; k < 3; ++k) {
    layout.draws.push_back(draw(0, k, 0, 0, 0));
    layout.cells.push_back(CellId{});
  }
  const std::uint64_t trials = 500;
  for (const Sampling s : {Sampling::LatinHypercubeRandom, Sampling::LatinHypercubeMedian}) {
    auto columns = sim::pipeline::implicit_draws(layout, trials, 99, s, 4);
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->size(), 3u);
    for (const auto& column : *columns) {
      std::vector<int> hits(trials, 0);
      for (const double u : column) {
        ASSERT_TRUE(u > 0 && u < 1);
        // The stratum of u is floor(u * 500), so 0.0013 lands in 0 and 0.999 in 499. The range
        // assertion has to come first, as a value of 1 would index past the end.
        ++hits[static_cast<std::size_t>(u * static_cast<double>(trials))];
      }
      EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; }));
    }
    // Equal columns would make two separate random calls move together in each trial.
    EXPECT_NE((*columns)[0], (*columns)[1]);
  }
  // Under Quasi-Monte Carlo draw k uses the Sobol dimension after the assumptions'.
  auto qmc = sim::pipeline::implicit_draws(layout, 64, 99, Sampling::Qmc, 10);
  ASSERT_TRUE(qmc);
  for (std::size_t k = 0; k < 3; ++k) {
    // Repeats the seeding of column k, so changing it in implicit_draws fails here. The k + 1
    // gives each column its own generator, and 10 + k places it after dimensions 0 to 9 of ten
    // assumptions.
    sim::rng::Rng generator((99 ^ 0x52414E4428290000ull) * sim::rng::kGolden + k + 1);
    const auto expected = sim::pipeline::unit_column(64, Sampling::Qmc, 10 + k, generator);
    ASSERT_TRUE(expected);
    EXPECT_EQ((*qmc)[k], *expected) << k;
  }
  // Dimensions run out: the message of the Sobol columns is passed on.
  EXPECT_FALSE(sim::pipeline::implicit_draws(layout, 64, 99, Sampling::Qmc, 1023));
}

TEST(Implicit, ThreadsSharingASourceGetWhatOneGets) {
  Layout layout;
  for (std::uint32_t k = 0; k < 50; ++k) {
    layout.draws.push_back(draw(0, k, 0, 0, 0));
    layout.cells.push_back(CellId{});
  }
  auto columns = sim::pipeline::implicit_draws(layout, 200, 5, Sampling::LatinHypercubeRandom, 0);
  ASSERT_TRUE(columns);
  const Source source(5, layout, std::move(*columns));
  const auto sweep = [&](std::vector<double>& out) {
    // The sweep passes both limits of the source: trials from 200 lie beyond the columns and draws
    // from 50 are not in the layout, so the threads run the column path and the hash path.
    for (std::uint64_t t = 0; t < 300; ++t)
      for (std::uint32_t k = 0; k < 80; ++k) out.push_back(source.uniform(t, draw(0, k, 0, 0, 0)));
  };
  std::vector<double> one;
  sweep(one);
  // Sized before a thread starts, so the references the threads hold stay valid and each appends
  // to its own vector.
  std::vector<std::vector<double>> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { sweep(r); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, one);
}

// A model restricted to part of its cells draws with the names the recording engine gave,
// so the pre-drawn columns reach the trials instead of the hash.
TEST(Implicit, ReplannedEngineDrawsWhatTheRecordingEngineDrew) {
  auto merged = sim::testing::merged_of(
      {book("B", {"S", "T"},
            {formula_cell("S", "A1", "=RAND()"), formula_cell("S", "A2", "=RANDBETWEEN(1,1000000)"),
             formula_cell("S", "A3", "=SUM(RANDARRAY(2,2))"), formula_cell("S", "A4", "=A1*2"),
             formula_cell("T", "B2", "=RAND()+RAND()"), formula_cell("T", "B3", "=S!A4+1")})});
  auto engine = calc::inhouse::InHouse::compile(merged);
  ASSERT_TRUE(engine) << engine.error();
  auto scratch = engine->scratch();
  calc::volatiles::Volatiles v;
  // With no columns this source answers from the hash, which is enough for the one run that
  // records the draws.
  v.random = std::make_shared<Source>(7, Layout{}, std::vector<std::vector<double>>{});
  calc::inhouse::InHouse::set_volatiles(scratch, v);
  calc::inhouse::InHouse::record_draws(scratch);
  scratch.env.trial = ~std::uint64_t{0};
  engine->run(scratch);
  ASSERT_TRUE(scratch.env.record);
  // The engine has its own cell ids; external turns one into the id that the merged model and at()
  // use.
  const auto cell_of = [&](const Draw& d) { return engine->external(d.cell); };
  Layout layout = Layout::from_record(*scratch.env.record, budget(100, 0, Sampling::LatinHypercubeMedian), cell_of);
  ASSERT_EQ(layout.draws.size(), 8u);  // RAND, RANDBETWEEN, four RANDARRAY elements, two RANDs
  EXPECT_EQ(layout.cells.front(), at("B", "S", "A1"));
  EXPECT_EQ(layout.cells.back(), at("B", "T", "B2"));

  // The trials recalculate only the random cells and what reads them: the rest is held.
  for (auto& cell : merged.cells) {
    // Held cells no longer draw. A4 and B3 stay live because they depend on A1.
    if (cell.cell == "A2" || cell.cell == "A3") cell.hold(engine_core::value::Scalar::number(0));
  }
  auto replanned = calc::inhouse::InHouse::replan(*engine, merged);
  ASSERT_TRUE(replanned) << replanned.error();
  // In column 0 only A1 passes, and B2 passes by its column. A2 and A3 go with their five draws,
  // leaving 8 - 5 = 3.
  layout.retain([&](const Draw&, const CellId& cell) { return cell.col != 0 || cell.row == 0; });
  ASSERT_EQ(layout.draws.size(), 3u);
  auto columns = sim::pipeline::implicit_draws(layout, 100, 7, Sampling::LatinHypercubeMedian, 0);
  ASSERT_TRUE(columns);
  const auto source = std::make_shared<Source>(7, layout, *columns);
  auto trial = replanned->scratch();
  v.random = source;
  calc::inhouse::InHouse::set_volatiles(trial, v);
  calc::inhouse::InHouse::record_draws(trial);
  for (std::uint64_t t = 0; t < 100; ++t) {
    trial.env.trial = t;
    replanned->run(trial);
    const auto a1 = replanned->value(trial, at("B", "S", "A1"));
    ASSERT_TRUE(a1 && a1->as<engine_core::value::Scalar::Number>());
    // RAND hands on its uniform value unchanged, so exact equality tells the column from the hash.
    EXPECT_EQ(a1->as<engine_core::value::Scalar::Number>()->value, (*columns)[0][t]);
    const auto b2 = replanned->value(trial, at("B", "T", "B2"));
    ASSERT_TRUE(b2 && b2->as<engine_core::value::Scalar::Number>());
    EXPECT_EQ(b2->as<engine_core::value::Scalar::Number>()->value, (*columns)[1][t] + (*columns)[2][t]);
  }
  // The replanned engine names its draws as the recording engine did.
  ASSERT_TRUE(trial.env.record);
  // A draw renamed by replanning, or one made by a held cell, would be missing from the layout.
  for (const Draw& d : *trial.env.record)
    EXPECT_NE(std::find(layout.draws.begin(), layout.draws.end(), d), layout.draws.end());
}

}  // namespace
