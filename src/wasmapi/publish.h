#pragma once
// The published run record ("run.json") of a run whose trial results are held in memory, and
// the pieces a streamed run's record shares with it: the tornado sweep's reading and the
// record's assembly.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "jsonkit/writer.h"
#include "sim/pipeline.h"
#include "sim/sampler.h"
#include "wasmapi/declarations.h"
#include "wasmapi/out.h"
#include "wasmapi/published.h"

namespace wasmapi::published {

using Formats = std::vector<std::pair<std::string, std::string>>;  // cell key, number format

struct PublishedRunOut {
  std::string book;  // the one workbook's name, or empty
  std::vector<std::string> books;
  out::RunOut run;
  std::vector<define::DeclarationOut> assumptions;
  std::vector<define::DeclarationOut> forecasts;
  Formats formats;
  std::uint64_t seed = 0;
  sim::pipeline::Sampling sampling = sim::pipeline::Sampling::MonteCarlo;  // written as its key
  bool excel = false;  // written as "mode": "excel" or "fast"
  double started_ms = 0, stopped_ms = 0;
  std::optional<PrecisionOut> precision;  // left out when absent
};

// The one-at-a-time tornado sweep: the test values per assumption, and the forecast values of
// the sweep rows (row 0 the base row, then one row per test value in assumption order), F
// values per row in forecast order.
struct Sweep {
  std::vector<std::vector<double>> tests;
  std::vector<double> values;
};

// What every finished run hands to its publisher, in memory or streamed.
struct RunParts {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> correlation;
  std::optional<PrecisionOut> precision;
  std::vector<std::string> books;
  std::vector<Sampled> assumptions;
  std::vector<Read> forecasts;
  std::vector<double> base;  // per forecast, its value in the base calculation
  std::vector<out::MessageOut> warnings;
  std::vector<out::MessageOut> blocked;
  Formats formats;
  std::optional<Sweep> sweep;
  std::uint64_t trials = 0;  // the trials the run was set to run
  std::uint64_t seed = 0;
  double started_ms = 0, stopped_ms = 0;
  bool excel = false;
  sim::pipeline::Sampling sampling = sim::pipeline::Sampling::MonteCarlo;
};

// A finished in-memory run.
struct FinishedRun : RunParts {
  std::vector<std::vector<double>> draws;  // per assumption, one per drawn trial
  std::vector<double> results;             // trial t's forecast k at t * F + k; failures not finite
  std::uint64_t drawn = 0;
  // The texts of the kinds that failed trials carry by a hash (texts, refusals): a failed
  // result is NaN naming its kind (`sim::pipeline::failed_value`), counted under that kind.
  std::vector<std::string> kinds;
};

struct Published {
  PublishedRunOut run;
  out::ExtractOut extract;
};

// The run record and its extract, or the first of these failures:
//   "{} values do not divide among {} forecasts"  (also for a run without forecasts)
//   "{} trials ran of {} drawn"
//   "{} drawn-value lists for {} assumptions"
//   "{} base values for {} forecasts"
//   "the tornado returned {} values for {} rows"
// Consumes its input: the result and draw columns move into the extract, and the results are
// released as soon as they are split by forecast. The columns' statistics are taken through
// `spread` when given (`sim::pipeline::finish`), with the same result.
tl::expected<Published, std::string> publish(FinishedRun run, const sim::pipeline::Spread& spread = {});

// One chart's data per forecast, every assumption's bar in assumption order (unfiltered), or
// "the tornado returned {} values for {} rows".
tl::expected<std::vector<sim::pipeline::Tornado>, std::string> tornadoes(const Sweep& sweep, std::size_t forecasts);

// The record around a finished run's outcome.
PublishedRunOut wrap(out::RunOut run, std::optional<PrecisionOut> precision, std::vector<std::string> books,
                     Formats formats, std::span<const Sampled> assumptions, std::span<const Read> forecasts,
                     std::uint64_t seed, double started_ms, double stopped_ms, bool excel,
                     sim::pipeline::Sampling sampling);

// The record of a run whose forecasts and scatter draws `run` holds: fills its other members
// from the parts ("ran" the trials whose results it holds) and wraps it. Consumes the parts.
PublishedRunOut wrap_run(out::RunOut run, RunParts&& parts, std::uint64_t ran);

void write(jsonkit::Writer& w, const PublishedRunOut& v);

}  // namespace wasmapi::published
