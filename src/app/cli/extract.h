#pragma once
// The extract: the inputs and results of the last run gathered into one record, trial by
// trial, for "extract.json" and the data workbook. It reads the run folder's job record and,
// for a run held in files, the published "run.json" (only its trial count and its stamp, by
// streaming: the record holds every trial's values and can be very large) with "samples.bin"
// and "results.bin"; for a streamed run the even sample "sample.json", never a ".bin" file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "wasmapi/out.h"

namespace vantrio::cli {

// What the extract needs of "run.json": "run"."ran" (0 unless a non-negative whole number),
// and the top-level "seed" and "started_ms" that tie the record to its job.
struct RunStamp {
  std::uint64_t ran = 0;
  std::optional<std::uint64_t> seed;
  std::optional<double> started_ms;
};

// Reads a run record by streaming, holding nothing of it but the stamp; fails (with the
// reader's text) when the file cannot be read or is not JSON, or repeats a key it reads.
tl::expected<RunStamp, std::string> read_run_stamp(const std::filesystem::path& path);

// The refusal when there is no run to extract, from the command line and the windows alike.
inline constexpr std::string_view kNoTrials = "Run a simulation first: there are no trials to extract.";

// The last run's extract. A run that failed after drawing leaves a new job beside the old
// results, so the job's "started_ms" and "seed" must equal those of "run.json" (streamed runs
// too), and the trial count is clamped to the job's trials. Failures:
//   kNoTrials (no job, no run record)
//   the job reader's text; "no sample: {}"; the sample reader's text (streamed runs)
//   "no results: {}", "no samples: {}"
//   "the last run's files are not the run's" (another run's record, too few values)
tl::expected<wasmapi::out::ExtractOut, std::string> extract(const std::filesystem::path& folder);

}  // namespace vantrio::cli
