#pragma once
// Streamed forecast statistics and the state of a streamed run: a run too large to keep its
// trial values folds them, block by block in trial order, into bounded summaries per forecast
// (moments, quantiles, a sensitivity histogram), failure counts and one thinned sample of whole
// trials. The state is written to and read from checkpoint JSON, so a run can resume exactly
// where it stopped.
//
// Quantiles keep their first 100,000 values exactly, then lay knots at the pilot's own quantiles
// (4,097 of them, each holding the count of values equal to it) and cut each gap between two
// knots into 8 equal sub-bins; values outside the pilot's range are kept exactly. Every sub-bin
// then holds a tiny share of the trials whatever the forecast's shape (skewed, long-tailed, with
// point masses or far from zero), so a percentile's error is bounded in rank rather than in a
// fraction of the range. A forecast with few distinct values keeps one knot per value and stays
// exact. Sensitivity bins are the pilot's own order statistics too, so a forecast's mid-ranks are
// resolved equally well for any shape.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "sim/fail_kinds.h"
#include "sim/precision.h"

namespace sim::dist {
class Dist;
}

namespace sim::streaming {

struct Located;

// (cdf(x) + cdf_below(x)) / 2: the cumulative probability, or the middle of a point mass's jump.
[[nodiscard]] double mid_cdf(const dist::Dist& dist, double x);

// Count, running mean, central moment sums, minimum and maximum of the finite values folded in.
struct Moments {
  std::uint64_t n = 0;
  double mean = 0;
  double m2 = 0;
  double m3 = 0;
  double m4 = 0;
  double min = HUGE_VAL;
  double max = -HUGE_VAL;

  // Folds one finite value; the caller skips others.
  void add(double y) noexcept;
  // Folds the moments of later values (the pairwise update of count, mean and central sums): a
  // streamed run folds each block's own moments in block order, so that the blocks' moments can
  // be taken on the workers at once.
  void merge(const Moments& later) noexcept;
  friend bool operator==(const Moments&, const Moments&) = default;
};

inline constexpr std::size_t kQuantilePilot = 100'000;
// Knots laid at the pilot's quantiles: kQuantileKnots + 1 of them at most, the pilot's minimum
// and maximum among them.
inline constexpr std::size_t kQuantileKnots = 4'096;
// Equal-width sub-bins between two knots.
inline constexpr std::size_t kQuantileSubBins = 8;
// The rank accuracy of a percentile once sub-bins hold values: a fraction of the trials (0.01
// percentile points). Measured errors are about 15 times smaller for every shape tried.
inline constexpr double kQuantileRankAccuracy = 1e-4;

class Quantiles {
 public:
  // The exact finite values while there are fewer than kQuantilePilot of them.
  struct Pilot {
    std::vector<double> values;
    friend bool operator==(const Pilot&, const Pilot&) = default;
  };
  // After the pilot. `knots` ascend strictly; `at[j]` counts the values equal to knots[j] (at
  // least the one the pilot gave it). Between knots[j] and knots[j+1] lie kQuantileSubBins
  // sub-bins of equal width, counts[j·kQuantileSubBins + i], holding the values strictly between
  // the two knots. `counts` stays empty while every value in the knots' range sits on a knot (a
  // forecast with few distinct values: each new one becomes a knot until there are
  // kQuantileKnots + 1). Values below the first knot and above the last are kept exactly.
  struct Knotted {
    std::vector<double> knots;
    std::vector<std::uint64_t> at;
    std::vector<std::uint64_t> counts;
    std::vector<double> below;
    std::vector<double> above;
    friend bool operator==(const Knotted&, const Knotted&) = default;
  };

  // Folds one value; NaN and infinities are ignored.
  void push(double x);
  // Folds the values in order, as one push each would.
  void push(std::span<const double> xs);
  // Adds a block's values gathered among these very knots, whose sub-bins are open.
  void add_gathered(const Located& located);
  // Interpolated percentile at p (a fraction, clamped to [0, 1]) as PERCENTILE.INC takes it; NaN
  // when empty or p is NaN. Sorts the exact lists in place.
  [[nodiscard]] double percentile(double p);
  // The k-th smallest value (zero-based) as represented; NaN for k at or past the count.
  [[nodiscard]] double order(std::uint64_t k) const;
  // Half the 95% interval of the p-th quantile in percent of its estimate; +infinity unless
  // 0 < p < 1 and the interval can be formed.
  [[nodiscard]] double relative_half_width(double p);
  // The number of values held.
  [[nodiscard]] std::uint64_t size() const noexcept;
  // Whether every value is held exactly (a pilot, or knots without sub-bins).
  [[nodiscard]] bool exact() const noexcept;
  // The fraction of the trials by which a percentile may stand off the exact one: 0 while the
  // values are held exactly, else kQuantileRankAccuracy.
  [[nodiscard]] double rank_accuracy() const noexcept { return exact() ? 0.0 : kQuantileRankAccuracy; }

  std::variant<Pilot, Knotted> state;
  friend bool operator==(const Quantiles&, const Quantiles&) = default;
};

// The sub-bin, 0 to kQuantileSubBins - 1, of x strictly between the knots lo and hi; a
// difference past the largest double is taken in halves.
[[nodiscard]] std::size_t sub_bin(double lo, double hi, double x) noexcept;

inline constexpr std::size_t kSensitivityPilot = 10'000;
inline constexpr std::size_t kSensitivityBins = 4'096;
inline constexpr std::size_t kSensitivityEntries = kSensitivityBins + 2;  // with under- and overflow
inline constexpr std::size_t kSensitivityEdges = kSensitivityBins + 1;

// A histogram of the forecast joined with per-bin sums of the assumptions' ranks.
struct Sensitivity {
  std::uint64_t k = 0;
  std::vector<double> pilot_y;
  std::vector<double> pilot_u;  // k per pilot trial
  // After the pilot: kSensitivityEdges ascending pilot order statistics; regular bin b (1 to
  // 4,096) covers [edges[b-1], edges[b]), the last one also its right edge; entry 0 counts
  // values below edges[0], entry 4,097 values above edges[4096].
  std::vector<double> edges;
  std::vector<std::uint64_t> counts;  // empty during the pilot, then kSensitivityEntries
  std::vector<double> sums;           // entry b, assumption i at b * k + i
  std::vector<double> u_sum;
  std::vector<double> u_sq;
  std::uint64_t n = 0;

  [[nodiscard]] static Sensitivity make(std::size_t k);
  // Counts one trial (after the pilot); ranks past the row's end count as absent.
  void add(std::span<const double> ranks, double y);
  // Takes a forecast's finite values in trial order, into the pilot until it ends (laying it
  // out) and then through `add`; value i's ranks are the k at rows[i]·k in `ranks`.
  void fold(std::span<const double> ys, std::span<const std::uint32_t> rows, std::span<const double> ranks);
  // Adds a block's values gathered among these very edges, after the pilot.
  void add_gathered(const Located& located);
  // Ends the pilot: fixes the bins from the pilot's values and replays the pilot through `add`.
  void lay_out();
  // One rank-correlation estimate per assumption, each in [-1, 1]; zeros with too few trials.
  [[nodiscard]] std::vector<double> estimates() const;
  // The number of trials counted, pilot included.
  [[nodiscard]] std::uint64_t size() const noexcept { return edges.empty() ? pilot_y.size() : n; }
  friend bool operator==(const Sensitivity&, const Sensitivity&) = default;

 private:
  // The entry of y, j being the last of the first 4,096 edges at or below it.
  [[nodiscard]] std::size_t entry(double y, std::size_t j) const noexcept;
  void count(std::span<const double> ranks, std::size_t entry);
};

inline constexpr std::size_t kSampleRows = 99'999;

// Every stride-th trial, whole: draws and forecast values (NaN for a failed forecast).
struct Sample {
  std::uint64_t stride = 1;
  std::vector<std::uint64_t> trials;
  std::vector<std::vector<double>> draws;
  std::vector<std::vector<double>> values;

  void push(std::uint64_t trial, std::span<const double> draws_row, std::span<const double> values_row);
  // The same, taking the rows' buffers and leaving in their place the room of rows the sample
  // let go (or nothing), for the caller to fill with later rows.
  void take(std::uint64_t trial, std::vector<double>& draws_row, std::vector<double>& values_row);
  // The stride of the sample of a run of `folded` trials, every one pushed in order: the
  // smallest doubling of 1 that keeps at most kSampleRows of them.
  [[nodiscard]] static std::uint64_t stride_after(std::uint64_t folded) noexcept;
  friend bool operator==(const Sample& a, const Sample& b) {
    return a.stride == b.stride && a.trials == b.trials && a.draws == b.draws && a.values == b.values;
  }

 private:
  void keep(std::uint64_t trial, std::vector<double>&& draws_row, std::vector<double>&& values_row);
  // Empties the rows, giving them the room of rows let go when there is some.
  void refill(std::vector<double>& draws_row, std::vector<double>& values_row);
  // Thins the kept trials once they pass kSampleRows; false when no further doubling fits.
  bool thin();
  // The rows thinning let go, whose room holds the rows pushed after it: a long run keeps its
  // sample without allocating a row for every kept trial and freeing half of them at every
  // doubling. Part of no comparison and of no written state.
  std::vector<std::vector<double>> spare_draws_, spare_values_;
};

struct Forecast {
  Moments moments;
  Quantiles quantiles;
  Sensitivity sensitivity;
  pipeline::FailKinds fail_kinds;
  std::uint64_t failed = 0;
  friend bool operator==(const Forecast&, const Forecast&) = default;
};

// The bins of one forecast that no later fold moves, shared with the workers: the quantile knots
// once their sub-bins are open, the sensitivity's edges once its pilot has ended.
struct FixedBins {
  std::shared_ptr<const std::vector<double>> knots;
  std::shared_ptr<const std::vector<double>> edges;
};

// What a worker works out of one forecast's column of a block by itself, so that folding the
// block into the run is short: the finite values in trial order with the trials they came from,
// their own moments and failures, and, once the forecast's bins are fixed, the block's values
// gathered by bin. A bin's values are added up in trial order, so the fold only adds whole bins,
// walking each summary's bins upwards once.
struct Located {
  std::vector<double> ys;
  std::vector<std::uint32_t> rows;
  Moments moments;
  std::uint64_t failed = 0;
  // Among `knots`: the values below the first knot and above the last, in trial order, and the
  // others as ascending slots (on knot j: j·(S+1); in its sub-bin i: j·(S+1) + 1 + i, S sub-bins
  // a gap) with how many values each holds.
  std::shared_ptr<const std::vector<double>> knots;
  std::vector<double> below, above;
  std::vector<std::uint16_t> slots;
  std::vector<std::uint32_t> slot_counts;
  // Among `edges`: the ascending entries the values fall in, how many each, and the sums of each
  // assumption's ranks in each (k per entry); the sums of the ranks and of their squares over
  // the whole block (k each).
  std::shared_ptr<const std::vector<double>> edges;
  std::vector<std::uint16_t> entries;
  std::vector<std::uint32_t> entry_counts;
  std::vector<double> entry_sums;
  std::vector<double> u_sum, u_sq;
  friend bool operator==(const Located&, const Located&) = default;
};

// One finished block of trials as the streamed worker hands it over.
struct Block {
  std::vector<std::vector<double>> values;     // per forecast, one per trial (NaN when failed)
  std::vector<pipeline::FailKinds> fail_kinds;  // per forecast
  std::vector<std::vector<double>> draws;      // per assumption
  std::vector<std::vector<double>> ranks;      // per assumption, mid_cdf of the draws
  std::uint64_t start = 0;
  // Filled by `locate`; a block without it is located when it is folded.
  std::vector<Located> located;     // per forecast
  std::vector<double> ranks_rows;   // the ranks trial by trial, one row of every assumption per trial
  // The sample's rows of the trials that are multiples of `sample_stride` (0: none built), NaN
  // for a failed forecast: the first `sample_rows` of `sample_draws` and `sample_values`, built
  // by the worker, so that the fold only moves them into the sample (whose stride, a multiple of
  // it, keeps a subset of them). The fold leaves in their place rows the sample let go, and the
  // rows past `sample_rows` are room too: rows circulate between the blocks and the sample
  // instead of being allocated on a worker for every kept trial and freed on the folding thread.
  std::uint64_t sample_stride = 0;
  std::size_t sample_rows = 0;
  std::vector<std::vector<double>> sample_draws, sample_values;
};

// Works out the block's `located` and `ranks_rows` against the bins fixed so far (one FixedBins
// per forecast, or none): what a fold needs beyond adding counts and sums in order. The fold's
// outcome is the same whichever bins were fixed when the block was located, so workers locate
// their blocks at once, outside the state's lock. A block whose columns do not fit is left as it
// is, for the fold to refuse.
// `sample_stride` is the sample's stride as last seen (it only grows), or 0 to build no rows.
void locate(Block& block, std::span<const FixedBins> bins, std::uint64_t sample_stride = 0);

inline constexpr std::uint64_t kBlockTrials = 8'192;

struct Run {
  std::vector<Forecast> forecasts;
  Sample sample;
  std::uint64_t folded = 0;
  std::uint64_t judged = 0;
  std::uint64_t assumptions = 0;  // the run's assumption count (not written: the reader is given it)

  [[nodiscard]] static Run make(std::size_t forecasts, std::size_t assumptions);
  // Folds the next block. Fails, changing nothing, with "block at {} folded after trial {}" when
  // it is not the next one, and with "block at {} does not fit the run: {}" when its columns do
  // not match the run's forecasts and assumptions or differ in length.
  [[nodiscard]] tl::expected<void, std::string> fold(const Block& block);
  // The same, taking the sample rows the block brings instead of copying them, and leaving room
  // in their place (see `Block::sample_draws`).
  [[nodiscard]] tl::expected<void, std::string> fold(Block&& block);
  // The precision verdict over every forecast; none without forecasts. Sorts exact lists only.
  [[nodiscard]] std::optional<precision::Verdict> judge(const precision::Rule& rule);
  // Records in `bins` (one per forecast, grown to fit) the bins fixed since it was last given;
  // whether any was new. Entries once given are kept.
  bool fixed_bins(std::vector<FixedBins>& bins) const;

  friend bool operator==(const Run&, const Run&) = default;

 private:
  [[nodiscard]] tl::expected<void, std::string> fold_block(const Block& block, Block* rows_from);
};

// The state as compact JSON (keys in a fixed order, shortest round-trip numbers).
[[nodiscard]] std::string write_state(const Run& run);
// A state written by `write_state` for a run of these forecast and assumption counts; refuses,
// naming the field, anything else: bad JSON, missing or repeated keys, wrong types, stray
// nulls, another shape, or a state no sequence of folds could produce.
[[nodiscard]] tl::expected<Run, std::string> read_state(std::string_view json, std::size_t forecasts,
                                                        std::size_t assumptions);
// The sample alone ("sample.json") and its reader; nulls in the values rows read as NaN.
[[nodiscard]] std::string write_sample(const Sample& sample);
[[nodiscard]] tl::expected<Sample, std::string> read_sample(std::string_view json);

}  // namespace sim::streaming
