#pragma once
// Trials evaluated in shards and gathered into per-forecast results. A shard is a contiguous
// range of trial numbers that one worker evaluates with its own scratch of the shared,
// read-only engine; `place` puts shards finished in any order into whole columns in trial
// order, and `finish` turns those into each forecast's summary, failure counts and
// sensitivities.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "calc/model/inhouse.h"
#include "calc/value/value.h"
#include "engine_core/graph/graph.h"
#include "sim/fail_kinds.h"
#include "sim/spread.h"
#include "sim/stats.h"

namespace sim::pipeline {

// One forecast's part of a shard.
struct ShardColumn {
  // One per trial; where the trial did not give a finite number, NaN carrying its kind
  // (`failed_value`).
  std::vector<double> values;
  FailKinds counts;
  std::optional<std::uint64_t> first_failure;
  friend bool operator==(const ShardColumn&, const ShardColumn&) = default;
};

struct Shard {
  std::vector<ShardColumn> forecasts;
  std::uint64_t first = 0;
  std::uint64_t failed_trials = 0;  // trials in which some forecast failed
  // The scratch's stop ended a recalculation of the shard: its trials are not results.
  bool stopped = false;
  friend bool operator==(const Shard&, const Shard&) = default;
};

// The value of assumption k in absolute trial t, or nothing.
using ValueSource = calc::value::FnRef<std::optional<double>(std::size_t, std::uint64_t)>;

// The kind text of a non-numeric outcome: "non-finite (inf)", "<empty>", "boolean (true)", the
// text, the error's text, or "<unsupported {}>" with the engine's reason; none for a finite number.
[[nodiscard]] std::optional<std::string> kind_of(const calc::model::Reading& reading);

// Evaluates trials [first, end) with the caller's scratch: sets every assumption cell, runs,
// reads every forecast. Fails with "no draw for assumption {} trial {}" or the engine's refusal
// of a set. When the scratch's stop ends a recalculation, the shard ends there, `stopped`.
[[nodiscard]] tl::expected<Shard, std::string> run_shard_in(const calc::inhouse::InHouse& engine,
                                                            calc::inhouse::Scratch& scratch,
                                                            std::span<const engine_core::graph::CellId> assumptions,
                                                            std::span<const engine_core::graph::CellId> forecasts,
                                                            ValueSource source, std::uint64_t first,
                                                            std::uint64_t end);
// The same into `shard`, whose columns' vectors are kept: a worker that runs shard after shard
// into the same one allocates only for its first.
[[nodiscard]] tl::expected<void, std::string> run_shard_into(const calc::inhouse::InHouse& engine,
                                                             calc::inhouse::Scratch& scratch,
                                                             std::span<const engine_core::graph::CellId> assumptions,
                                                             std::span<const engine_core::graph::CellId> forecasts,
                                                             ValueSource source, std::uint64_t first,
                                                             std::uint64_t end, Shard& shard);

struct Placed {
  std::vector<ShardColumn> forecasts;  // whole columns; NaN where no shard gave a value
  std::uint64_t failed_trials = 0;
  std::uint64_t evaluated = 0;
};

// Merges shards in any order into columns of `trials` values per forecast.
[[nodiscard]] Placed place(std::span<const Shard> shards, std::size_t forecasts, std::uint64_t trials);

struct Identity {
  std::string workbook;
  std::string sheet;
  std::string cell;
  std::string name;
  friend bool operator==(const Identity&, const Identity&) = default;
};

struct Sensitivity {
  std::size_t assumption = 0;
  std::string name;
  double rho = 0;  // Spearman's coefficient, tied values sharing their mid-rank
  friend bool operator==(const Sensitivity&, const Sensitivity&) = default;
};

struct ForecastResult {
  Identity identity;
  std::vector<double> values;
  std::vector<Sensitivity> sensitivities;  // |rho| >= 0.05, largest first, ties in assumption order
  std::vector<std::pair<std::string, std::uint64_t>> counts;  // most trials first, ties by kind
  std::vector<std::pair<std::string, double>> first_failure_inputs;
  std::optional<stats::Summary> summary;  // none without a finite value
  std::uint64_t failed = 0;
  friend bool operator==(const ForecastResult&, const ForecastResult&) = default;
};

struct Finished {
  std::string passed_text;
  std::uint64_t passed_number = 0;
  std::vector<ForecastResult> forecasts;
  std::uint64_t trials = 0;
  std::uint64_t evaluated = 0;
  std::uint64_t failed_trials = 0;
  friend bool operator==(const Finished&, const Finished&) = default;
};

// Coefficients smaller than this in magnitude are left out of a forecast's sensitivities.
inline constexpr double kMinSensitivity = 0.05;

// Each column's sort, summary and mid-ranks are its own: through `spread` several are taken at
// once, with the same result.
[[nodiscard]] Finished finish(std::span<const Shard> shards, std::span<const Identity> forecasts,
                              std::span<const std::string> assumption_names,
                              std::span<const std::vector<double>> assumption_columns, std::uint64_t trials,
                              std::string passed_text, std::uint64_t passed_number, const Spread& spread = {});
// The same, consuming the shards: a single shard of every trial gives its columns over
// without a copy (a finished in-memory run holds its results that way).
[[nodiscard]] Finished finish(std::vector<Shard>&& shards, std::span<const Identity> forecasts,
                              std::span<const std::string> assumption_names,
                              std::span<const std::vector<double>> assumption_columns, std::uint64_t trials,
                              std::string passed_text, std::uint64_t passed_number, const Spread& spread = {});

}  // namespace sim::pipeline
