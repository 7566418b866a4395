#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"
#include "wasmapi/extract.h"

namespace {

using wasmapi::published::Read;
using wasmapi::published::Sampled;
using Opt = std::vector<std::optional<double>>;

using wasmapi::testing::nan;
const std::vector<Sampled> assumptions = {{"B", "S", "A1", "x", "", {}, {}, "Normal", ""},
                                          {"B", "S", "A2", "y", "", {}, {}, "Normal", ""}};
const std::vector<Read> forecasts = {{"B", "S", "C1", "f"}, {"B", "S", "C2", "g"}};

// The columns as written: a value that is not finite is null.
std::vector<Opt> written(const std::vector<std::vector<double>>& cols) {
  std::vector<Opt> out;
  for (const auto& c : cols) {
    Opt& o = out.emplace_back();
    for (double v : c) o.push_back(std::isfinite(v) ? std::optional<double>(v) : std::nullopt);
  }
  return out;
}

TEST(Extract, ColumnsByPosition) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> drawn;
    std::vector<double> results;
    std::uint64_t trials;
    std::size_t forecasts;
    std::vector<std::vector<double>> assumption_values;
    std::vector<Opt> forecast_values;
  } cases[] = {
      {"three trials", {{1, 2, 3}, {4, 5, 6}}, {1, 2, 3, nan, 5, 6}, 3, 2, {{1, 2, 3}, {4, 5, 6}},
       {{1, 3, 5}, {2, std::nullopt, 6}}},
      {"short results are null", {{1, 2, 3, 4}, {9}}, {1, 2, 3}, 3, 2, {{1, 2, 3}, {9}},
       {{1, 3, std::nullopt}, {2, std::nullopt, std::nullopt}}},
      {"no forecasts", {{1}, {2}}, {}, 1, 0, {{1}, {2}}, {}},
      {"no trials", {{1}, {2}}, {1, 2}, 0, 2, {{}, {}}, {{}, {}}},
  };
  for (const Case& c : cases) {
    const auto fs = std::span<const Read>(forecasts).first(c.forecasts);
    const auto e = wasmapi::published::extract_of(assumptions, fs, c.drawn, c.results, c.trials);
    EXPECT_EQ(e.trials.size(), c.trials) << c.what;
    for (std::uint64_t t = 0; t < e.trials.size(); ++t) EXPECT_EQ(e.trials[t], t);
    EXPECT_EQ(e.assumption_values, c.assumption_values) << c.what;
    EXPECT_EQ(written(e.forecast_values), c.forecast_values) << c.what;
    EXPECT_EQ(e.forecasts.size(), c.forecasts);
    ASSERT_EQ(e.assumptions.size(), 2u);
    EXPECT_EQ(e.assumptions[1].name, "y");
    EXPECT_EQ(e.assumptions[1].cell, "A2");
  }
}

TEST(Extract, SampleRowsReadByPosition) {
  sim::streaming::Sample s;
  s.trials = {0, 7, 14};
  // The middle row is one value short and the last one too long: neither moves another trial's values.
  s.draws = {{1, 2}, {3}, {5, 6, 99}};
  s.values = {{10, 20}, {30}, {50, 60, 99}};
  const auto e = wasmapi::published::extract_of_sample(assumptions, forecasts, s);
  EXPECT_EQ(e.trials, (std::vector<std::uint64_t>{0, 7, 14}));
  ASSERT_EQ(e.assumption_values.size(), 2u);
  EXPECT_EQ(e.assumption_values[0], (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(e.assumption_values[1][0], 2);
  EXPECT_TRUE(std::isnan(e.assumption_values[1][1]));
  EXPECT_EQ(e.assumption_values[1][2], 6);
  EXPECT_EQ(written(e.forecast_values), (std::vector<Opt>{{10, 30, 50}, {20, std::nullopt, 60}}));
}

}  // namespace
