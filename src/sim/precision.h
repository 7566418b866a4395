#pragma once
// Precision rules: a run stops once every forecast's mean or chosen percentile is known to
// within a tolerance, the half-width of its 95% interval in percent of the estimate. Here:
// when a check is due, and how a set of forecasts is judged.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace sim::precision {

struct Mean {
  friend bool operator==(const Mean&, const Mean&) = default;
};
struct Percentile {
  double percentile = 90;  // in percent, strictly between 0 and 100
  friend bool operator==(const Percentile&, const Percentile&) = default;
};

struct Statistic {
  std::variant<Mean, Percentile> kind;
  // "mean", or "P" and the percentile's shortest text (P90, P97.5).
  [[nodiscard]] std::string label() const;
  friend bool operator==(const Statistic&, const Statistic&) = default;
};

struct Rule {
  Statistic statistic;
  double tolerance_pct = 5;  // finite, above 0
  friend bool operator==(const Rule&, const Rule&) = default;
};

struct Verdict {
  std::size_t worst = 0;
  std::uint64_t trials = 0;
  double width = 0;  // percent; +infinity when it cannot be formed
  bool met = false;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Running count, mean and sum of squared deviations of one forecast's finite values.
struct Running {
  std::uint64_t n = 0;
  double mean = 0;
  double m2 = 0;
  void add(double y) noexcept;
  friend bool operator==(const Running&, const Running&) = default;
};

// Whether a check is due at `ran` finished trials when the previous one was at `last`: from
// 1,000 trials, every 500 up to 10,000, then every twentieth of the previous count.
[[nodiscard]] bool due(std::uint64_t ran, std::uint64_t last) noexcept;

// The relative half-width in percent of the rule's statistic over one forecast's values (NaN
// for failed trials); +infinity when it cannot be formed.
[[nodiscard]] double relative_half_width(const Rule& rule, std::span<const double> values);
// Judges every column (one per forecast, equal lengths); none without columns.
[[nodiscard]] std::optional<Verdict> judge(const Rule& rule, std::span<const std::vector<double>> columns);
// Judges running means; none without entries. Only the tolerance is read.
[[nodiscard]] std::optional<Verdict> judge_running(const Rule& rule, std::span<const Running> runnings);

// The relative half-width in percent of a mean from its count, mean and squared deviations.
[[nodiscard]] double mean_width(std::uint64_t n, double mean, double m2) noexcept;
// The distribution-free 95% interval of the p-th quantile among n values, as one-based ranks
// (lo, hi); none unless 0 < p < 1 and both ranks lie within 1..n.
struct Ranks {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};
[[nodiscard]] std::optional<Ranks> quantile_interval(double p, std::uint64_t n) noexcept;
// The verdict over widths in forecast order: the first widest is the worst; none when empty.
[[nodiscard]] std::optional<Verdict> verdict_of(std::span<const double> widths, std::uint64_t trials,
                                                double tolerance_pct);

// The rule as the job record's JSON object (compact).
[[nodiscard]] std::string write_rule(const Rule& rule);
// Reads a rule: keys in any order, unknown keys ignored; refuses a missing or unknown
// statistic, a percentile outside (0, 100), a tolerance that is not finite above 0, wrong
// types and repeated keys.
[[nodiscard]] tl::expected<Rule, std::string> read_rule(std::string_view json);

}  // namespace sim::precision
