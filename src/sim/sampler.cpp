#include "sim/sampler.h"

#include <array>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "sim/sobol.h"

namespace sim::pipeline {

namespace {

// Multiplier that spreads block numbers over the 64-bit start values.
constexpr std::uint64_t kBlockSpread = 0xD1B54A32D192ED03ull;
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

constexpr std::array<std::string_view, 4> kKeys = {"monte-carlo", "latin-hypercube-random", "latin-hypercube-median",
                                                   "quasi-monte-carlo"};

std::string qmc_refusal() {
  return fmt::format(
      "Quasi-Monte Carlo supports up to {} assumptions and this model has more; run it with Monte Carlo or Latin "
      "Hypercube instead",
      kQmcDimensions);
}

// Columns of n zeros, or a message when the memory cannot be had (a run asked for far more
// trials than the machine holds must not bring the process down).
// `columns` made `count` columns of n values each (their old values left in place), or a
// message when the memory cannot be had (a run asked for far more trials than the machine holds
// must not bring the process down).
tl::expected<void, std::string> size_columns(Columns& columns, std::size_t count, std::uint64_t n) {
  try {
    columns.resize(count);
    for (auto& column : columns) column.resize(static_cast<std::size_t>(n));
    return {};
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return tl::unexpected(fmt::format("not enough memory to draw {} trials of {} assumptions", n, count));
}

// Columns of n zeros, or the same message.
tl::expected<Columns, std::string> allocate_columns(std::size_t count, std::uint64_t n) {
  Columns columns;
  if (auto sized = size_columns(columns, count, n); !sized) return tl::unexpected(std::move(sized.error()));
  return columns;
}

// Every column's uniforms replaced by the assumption's values, in pieces through `spread` when
// given.
void map_through_quantiles(Columns& columns, std::span<const Assumption> assumptions, const Spread& spread = {}) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const dist::Dist& dist = assumptions[i].dist;
    std::vector<double>& column = columns[i];
    const auto map = [&](std::size_t begin, std::size_t end) {
      for (std::size_t t = begin; t < end && t < column.size(); ++t) column[t] = dist.quantile(column[t]);
    };
    if (spread)
      spread(column.size(), map);
    else
      map(0, column.size());
  }
}

}  // namespace

std::string_view key(Sampling sampling) noexcept {
  const auto index = static_cast<std::size_t>(sampling);
  return index < kKeys.size() ? kKeys[index] : std::string_view{};
}

std::optional<Sampling> sampling_from_key(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == text) return static_cast<Sampling>(i);
  }
  return std::nullopt;
}

std::uint64_t assumption_start(std::uint64_t seed, std::size_t index) noexcept {
  return seed * rng::kGolden + static_cast<std::uint64_t>(index) + 1;
}

std::uint64_t correlation_start(std::uint64_t seed) noexcept { return seed * rng::kGolden + kHalf; }

std::uint64_t block_assumption_start(std::uint64_t seed, std::size_t index, std::uint64_t b) noexcept {
  return assumption_start(seed, index) ^ ((b + 1) * kBlockSpread);
}

std::uint64_t block_correlation_start(std::uint64_t seed, std::uint64_t b) noexcept {
  return ((seed * rng::kGolden) ^ ((b + 1) * kBlockSpread)) + kHalf;
}

double stratum_point(double u, std::uint64_t k, std::uint64_t n) noexcept {
  const double low = static_cast<double>(k);
  const double count = static_cast<double>(n);
  double v = (u + low) / count;
  // fma gives the sign of v * n - edge exactly, so these compare v with the true stratum edges.
  // Rounding can carry a point of u just below 1 onto (k + 1) / n, and onto 1 in the top
  // stratum, where an unbounded distribution's quantile is infinite.
  while (std::fma(v, count, -(low + 1.0)) >= 0.0) v = std::nextafter(v, 0.0);
  while (std::fma(v, count, -low) < 0.0) v = std::nextafter(v, 1.0);
  return v;
}

tl::expected<void, std::string> fill_unit_column(std::span<double> out, Sampling sampling, std::size_t dimension,
                                                 rng::Rng& generator) {
  const std::size_t n = out.size();
  switch (sampling) {
    case Sampling::MonteCarlo:
      for (double& x : out) x = generator.uniform();
      return {};
    case Sampling::LatinHypercubeRandom:
    case Sampling::LatinHypercubeMedian: {
      // The stratum permutation lives in the column itself: indices below 2^53 are exact
      // doubles, so no second array of n indices is needed.
      for (std::size_t t = 0; t < n; ++t) out[t] = static_cast<double>(t);
      rng::shuffle(out, generator);
      const bool random = sampling == Sampling::LatinHypercubeRandom;
      for (double& x : out) {
        const double u = random ? generator.uniform() : 0.5;
        x = stratum_point(u, static_cast<std::uint64_t>(x), n);
      }
      return {};
    }
    case Sampling::Qmc: {
      if (dimension >= kQmcDimensions) return tl::unexpected(qmc_refusal());
      const auto scramble = static_cast<std::uint32_t>(generator.next());
      sobol::fill(out, static_cast<std::uint32_t>(dimension), scramble);
      return {};
    }
  }
  return tl::unexpected(fmt::format("unknown sampling method {}", static_cast<int>(sampling)));
}

tl::expected<std::vector<double>, std::string> unit_column(std::uint64_t n, Sampling sampling, std::size_t dimension,
                                                           rng::Rng& generator) {
  auto columns = allocate_columns(1, n);
  if (!columns) return tl::unexpected(std::move(columns.error()));
  std::vector<double> column = std::move(columns->front());
  if (auto filled = fill_unit_column(column, sampling, dimension, generator); !filled) {
    return tl::unexpected(std::move(filled.error()));
  }
  return column;
}

Sampler::Sampler(std::span<const Assumption> assumptions, std::uint64_t seed, Sampling sampling)
    : assumptions_(assumptions), correlation_generator_(correlation_start(seed)), seed_(seed), sampling_(sampling) {
  const std::size_t n = assumptions.size();
  generators_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) generators_.emplace_back(assumption_start(seed, i));
  correlation_.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) correlation_[i][i] = 1.0;
}

tl::expected<Sampler, std::string> Sampler::make(std::span<const Assumption> assumptions, std::uint64_t seed,
                                                 std::span<const GroupCorr> groups, Sampling sampling) {
  Sampler sampler(assumptions, seed, sampling);
  const std::size_t n = assumptions.size();
  std::vector<bool> correlated(n, false);
  for (const GroupCorr& group : groups) {
    const std::size_t m = group.members.size();
    const auto& matrix = group.matrix;
    // A matrix must be m x m; the message shows the first row of the wrong length.
    std::size_t width = matrix.empty() ? 0 : matrix.front().size();
    for (const auto& row : matrix) {
      if (row.size() != m) {
        width = row.size();
        break;
      }
    }
    if (matrix.size() != m || width != m) {
      return tl::unexpected(fmt::format("correlation group '{}' has {} members but a {}×{} matrix", group.group, m,
                                        matrix.size(), width));
    }
    bool contributes = false;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = i + 1; j < m; ++j) {
        const std::size_t a = group.members[i];
        const std::size_t b = group.members[j];
        if (a == b || a >= n || b >= n) continue;
        const double coefficient = matrix[i][j];
        if (coefficient == 0.0) continue;  // NaN passes on, for the correlation step to refuse
        sampler.correlation_[a][b] = coefficient;
        sampler.correlation_[b][a] = coefficient;
        correlated[a] = true;
        correlated[b] = true;
        contributes = true;
      }
    }
    if (contributes) ++sampler.contributing_groups_;
  }
  for (const bool c : correlated) sampler.correlated_assumptions_ += c ? 1 : 0;
  return sampler;
}

tl::expected<void, std::string> Sampler::correlate_columns(Columns& columns, rng::Rng& generator) const {
  if (correlated_assumptions_ == 0 || columns.empty() || columns.front().size() < 2) return {};
  if (auto done = correlate::iman_conover(columns, correlation_, generator); !done) {
    return tl::unexpected(fmt::format("applying rank correlation: {}", correlate::text(done.error())));
  }
  return {};
}

tl::expected<Columns, std::string> Sampler::next(std::uint64_t n, const Spread& spread) {
  if (trials_drawn_ > 0 && sampling_ != Sampling::MonteCarlo) {
    return tl::unexpected(
        fmt::format("{} draws its trials as one set; a run in blocks needs Monte Carlo", key(sampling_)));
  }
  // Refused before any stream moves, so that a refused call changes nothing.
  if (sampling_ == Sampling::Qmc && assumptions_.size() > kQmcDimensions) return tl::unexpected(qmc_refusal());
  auto columns = allocate_columns(assumptions_.size(), n);
  if (!columns) return columns;

  // The streams advance on copies, kept only when the whole call succeeds.
  std::vector<rng::Rng> generators = generators_;
  rng::Rng correlation_generator = correlation_generator_;
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (auto filled = fill_unit_column((*columns)[i], sampling_, i, generators[i]); !filled) {
      return tl::unexpected(std::move(filled.error()));
    }
  }
  map_through_quantiles(*columns, assumptions_, spread);
  if (auto done = correlate_columns(*columns, correlation_generator); !done) {
    return tl::unexpected(std::move(done.error()));
  }
  generators_ = std::move(generators);
  correlation_generator_ = correlation_generator;
  trials_drawn_ += n;
  return columns;
}

tl::expected<Columns, std::string> Sampler::block(std::uint64_t b, std::uint64_t n) const {
  Columns columns;
  if (auto done = block_into(b, n, columns); !done) return tl::unexpected(std::move(done.error()));
  return columns;
}

tl::expected<void, std::string> Sampler::block_into(std::uint64_t b, std::uint64_t n, Columns& columns) const {
  if (sampling_ != Sampling::MonteCarlo) {
    return tl::unexpected(
        fmt::format("{} draws its trials as one set; a streamed run needs Monte Carlo", key(sampling_)));
  }
  if (auto sized = size_columns(columns, assumptions_.size(), n); !sized) return sized;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    rng::Rng generator(block_assumption_start(seed_, i, b));
    for (double& x : columns[i]) x = generator.uniform();
  }
  map_through_quantiles(columns, assumptions_);
  rng::Rng correlation_generator(block_correlation_start(seed_, b));
  return correlate_columns(columns, correlation_generator);
}

tl::expected<Drawn, std::string> draw(std::span<const Assumption> assumptions, std::uint64_t trials, std::uint64_t seed,
                                      std::span<const GroupCorr> groups, Sampling sampling, const Spread& spread) {
  auto sampler = Sampler::make(assumptions, seed, groups, sampling);
  if (!sampler) return tl::unexpected(std::move(sampler.error()));
  auto columns = sampler->next(trials, spread);
  if (!columns) return tl::unexpected(std::move(columns.error()));
  Drawn drawn;
  drawn.columns = std::move(*columns);
  drawn.correlation_applied = trials > 1 && sampler->correlated_assumptions() > 0;
  drawn.contributing_groups = sampler->contributing_groups();
  drawn.correlated_assumptions = sampler->correlated_assumptions();
  return drawn;
}

}  // namespace sim::pipeline
