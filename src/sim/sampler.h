#pragma once

// The sampler: a run's assumptions turned into trial values. Uniform numbers come from Monte
// Carlo, Latin hypercube (random or median) or scrambled Sobol sampling, are mapped through
// each assumption's distribution and reordered by Iman-Conover to carry the run's rank
// correlations. Every stream starts from a value derived from the run's seed by fixed 64-bit
// arithmetic, so the same seed, assumptions and groups always give the same trials.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "sim/correlate.h"
#include "sim/dist.h"
#include "sim/rng.h"
#include "sim/spread.h"

namespace sim::pipeline {

// How a run draws its uniform numbers. The values are stored in run records: keep them.
enum class Sampling : std::uint8_t {
  MonteCarlo = 0,
  LatinHypercubeRandom = 1,
  LatinHypercubeMedian = 2,
  Qmc = 3,
};

// The key of a method in the run settings: "monte-carlo", "latin-hypercube-random",
// "latin-hypercube-median", "quasi-monte-carlo".
[[nodiscard]] std::string_view key(Sampling sampling) noexcept;
// The method a key names, if any (the key exactly as `key` writes it).
[[nodiscard]] std::optional<Sampling> sampling_from_key(std::string_view key) noexcept;

// One assumption of a run. The sampler reads only `dist`; the rest serves its callers.
struct Assumption {
  std::string name;
  dist::Dist dist;
  std::optional<std::string> correlation_group;
};

// One correlation group: member indices into the run's assumption list and their rank
// correlations, one row and one column per member in member order. Only the upper triangle
// is read.
struct GroupCorr {
  std::string group;
  std::vector<std::size_t> members;
  correlate::Matrix matrix;
};

// One column of trial values per assumption, in assumption order.
using Columns = std::vector<std::vector<double>>;

// Quasi-Monte Carlo gives each assumption its own Sobol dimension, of which there are this many.
inline constexpr std::size_t kQmcDimensions = 1024;

class Sampler {
 public:
  // A sampler over the caller's assumptions, which must outlive it (they are not copied).
  // Refuses a group whose member count differs from its matrix's shape.
  [[nodiscard]] static tl::expected<Sampler, std::string> make(std::span<const Assumption> assumptions,
                                                               std::uint64_t seed, std::span<const GroupCorr> groups,
                                                               Sampling sampling);

  // The next n trials of every assumption. Under Monte Carlo each call continues the streams
  // where the previous one stopped; the stratified methods draw their trials in one call. Needs
  // exclusive access. A refused call leaves the sampler as it was.
  // Each value's quantile is its own: `spread` may take them in pieces at once, and the columns
  // are the same.
  [[nodiscard]] tl::expected<Columns, std::string> next(std::uint64_t n, const Spread& spread = {});

  // The n trials of block b of a streamed run (Monte Carlo only). Reads the sampler without
  // changing it: block b depends only on the seed, the assumptions, the groups and b, so
  // blocks may be drawn in any order and on several threads at once.
  [[nodiscard]] tl::expected<Columns, std::string> block(std::uint64_t b, std::uint64_t n) const;
  // The same into `columns`, whose vectors are kept and resized: a worker that draws block
  // after block into the same columns allocates only for its first.
  [[nodiscard]] tl::expected<void, std::string> block_into(std::uint64_t b, std::uint64_t n, Columns& columns) const;

  // The rank-correlation matrix over all assumptions: identity except where a group set a
  // coefficient.
  [[nodiscard]] const correlate::Matrix& correlation() const noexcept { return correlation_; }
  // Distinct assumptions that received a non-zero coefficient.
  [[nodiscard]] std::size_t correlated_assumptions() const noexcept { return correlated_assumptions_; }
  // Groups that contributed at least one non-zero coefficient.
  [[nodiscard]] std::size_t contributing_groups() const noexcept { return contributing_groups_; }
  [[nodiscard]] std::uint64_t trials_drawn() const noexcept { return trials_drawn_; }
  [[nodiscard]] std::uint64_t seed() const noexcept { return seed_; }
  [[nodiscard]] Sampling sampling() const noexcept { return sampling_; }

 private:
  Sampler(std::span<const Assumption> assumptions, std::uint64_t seed, Sampling sampling);

  // Iman-Conover over all columns when some assumption is correlated and there are at least
  // two trials.
  [[nodiscard]] tl::expected<void, std::string> correlate_columns(Columns& columns, rng::Rng& generator) const;

  std::vector<rng::Rng> generators_;
  correlate::Matrix correlation_;
  std::span<const Assumption> assumptions_;
  std::size_t correlated_assumptions_ = 0;
  std::size_t contributing_groups_ = 0;
  rng::Rng correlation_generator_;
  std::uint64_t trials_drawn_ = 0;
  std::uint64_t seed_ = 0;
  Sampling sampling_ = Sampling::MonteCarlo;
};

// Start values of the run's streams (arithmetic modulo 2^64).
[[nodiscard]] std::uint64_t assumption_start(std::uint64_t seed, std::size_t index) noexcept;
[[nodiscard]] std::uint64_t correlation_start(std::uint64_t seed) noexcept;
[[nodiscard]] std::uint64_t block_assumption_start(std::uint64_t seed, std::size_t index, std::uint64_t b) noexcept;
[[nodiscard]] std::uint64_t block_correlation_start(std::uint64_t seed, std::uint64_t b) noexcept;

// Fills `out` with uniform numbers in (0, 1) by the method, advancing the generator; under
// Quasi-Monte Carlo `dimension` picks the Sobol dimension (refused from kQmcDimensions on).
[[nodiscard]] tl::expected<void, std::string> fill_unit_column(std::span<double> out, Sampling sampling,
                                                               std::size_t dimension, rng::Rng& generator);

// n uniform numbers in (0, 1); see `fill_unit_column`.
[[nodiscard]] tl::expected<std::vector<double>, std::string> unit_column(std::uint64_t n, Sampling sampling,
                                                                         std::size_t dimension, rng::Rng& generator);

// The point (u + k) / n of stratum k of n, for u in [0, 1), kept inside [k/n, (k+1)/n) where
// rounding would carry it onto the next stratum's edge (or onto 1).
[[nodiscard]] double stratum_point(double u, std::uint64_t k, std::uint64_t n) noexcept;

// All trials of an in-memory run with the facts its record keeps.
struct Drawn {
  Columns columns;
  // Whether rank correlation was induced: more than one trial and a correlated assumption.
  bool correlation_applied = false;
  std::size_t contributing_groups = 0;
  std::size_t correlated_assumptions = 0;
};

// A sampler made and asked once for all trials (`spread` as for `Sampler::next`).
[[nodiscard]] tl::expected<Drawn, std::string> draw(std::span<const Assumption> assumptions, std::uint64_t trials,
                                                    std::uint64_t seed, std::span<const GroupCorr> groups,
                                                    Sampling sampling, const Spread& spread = {});

}  // namespace sim::pipeline
