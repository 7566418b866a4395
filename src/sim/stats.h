#pragma once
// Summary statistics of one sample kept whole in memory: a forecast's values after an
// in-memory run. Percentiles interpolate as PERCENTILE.INC; skewness and kurtosis are the
// bias-corrected sample formulas of SKEW and KURT.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::correlate {
class Ascending;
}

namespace sim::stats {

struct Summary {
  std::vector<double> sorted;  // the finite values, ascending (stable: -0 and 0 keep their order)
  std::size_t count = 0;       // at least 1
  double mean = 0;
  double sd = 0;  // divisor count - 1; 0 for one value
  double min = 0;
  double max = 0;

  // None when no value is finite; NaN and infinities are left out.
  [[nodiscard]] static std::optional<Summary> of(std::span<const double> values);
  // The same from the sorter that has just ordered `values`, for a caller that has sorted them
  // already: the sorted values come from its sorted keys, read in order.
  [[nodiscard]] static std::optional<Summary> of(std::span<const double> values, const correlate::Ascending& sorted);

  // Linear interpolation between order statistics at p (a fraction) clamped to [0, 1]; NaN for
  // a NaN p.
  [[nodiscard]] double percentile(double p) const;
  [[nodiscard]] double skewness() const;
  // Excess kurtosis.
  [[nodiscard]] double kurtosis() const;

  friend bool operator==(const Summary&, const Summary&) = default;

 private:
  // The moments and extremes of `sorted`, which holds at least one value.
  Summary finished() &&;
};

}  // namespace sim::stats
