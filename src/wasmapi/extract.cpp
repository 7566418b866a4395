#include "wasmapi/extract.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wasmapi::published {
namespace {

template <class T>
std::vector<out::ExtractColumnOut> columns(std::span<const T> records) {
  std::vector<out::ExtractColumnOut> out;
  out.reserve(records.size());
  for (const T& r : records) out.push_back({r.name, r.workbook, r.sheet, r.cell});
  return out;
}

std::optional<double> finite_or_none(double v) {
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

out::ExtractOut extract_of(std::span<const Sampled> assumptions, std::span<const Read> forecasts,
                           std::span<const std::vector<double>> drawn, std::span<const double> results,
                           std::uint64_t trials) {
  out::ExtractOut e;
  e.trials.reserve(trials);
  for (std::uint64_t t = 0; t < trials; ++t) e.trials.push_back(t);
  e.assumptions = columns(assumptions);
  e.assumption_values.reserve(drawn.size());
  for (const auto& d : drawn) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(d.size(), trials));
    e.assumption_values.emplace_back(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
  }
  e.forecasts = columns(forecasts);
  const std::uint64_t f = forecasts.size();
  e.forecast_values.resize(forecasts.size());
  for (std::uint64_t k = 0; k < f; ++k) {
    auto& col = e.forecast_values[k];
    col.reserve(trials);
    for (std::uint64_t t = 0; t < trials; ++t) {
      // t * f + k cannot overflow before it passes the end of any list held in memory.
      const std::uint64_t at = t * f + k;
      col.push_back(at < results.size() ? finite_or_none(results[at]) : std::nullopt);
    }
  }
  return e;
}

out::ExtractOut extract_of_sample(std::span<const Sampled> assumptions, std::span<const Read> forecasts,
                                  const sim::streaming::Sample& sample) {
  const std::size_t n = sample.trials.size();
  const auto at = [](const std::vector<std::vector<double>>& rows, std::size_t i, std::size_t j) {
    return i < rows.size() && j < rows[i].size() ? rows[i][j] : std::numeric_limits<double>::quiet_NaN();
  };
  out::ExtractOut e;
  e.trials = sample.trials;
  e.assumptions = columns(assumptions);
  e.assumption_values.resize(assumptions.size());
  for (std::size_t j = 0; j < assumptions.size(); ++j) {
    e.assumption_values[j].reserve(n);
    for (std::size_t i = 0; i < n; ++i) e.assumption_values[j].push_back(at(sample.draws, i, j));
  }
  e.forecasts = columns(forecasts);
  e.forecast_values.resize(forecasts.size());
  for (std::size_t k = 0; k < forecasts.size(); ++k) {
    e.forecast_values[k].reserve(n);
    for (std::size_t i = 0; i < n; ++i) e.forecast_values[k].push_back(finite_or_none(at(sample.values, i, k)));
  }
  return e;
}

}  // namespace wasmapi::published
