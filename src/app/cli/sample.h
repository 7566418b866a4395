#pragma once
// Drawing a run's sample: how it is drawn (up front, in blocks, or streamed), the sample file
// "samples.bin", and the job's publication that tells the application the run started.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <optional>
#include <variant>

#include "app/cli/job.h"
#include "app/cli/model.h"
#include "sim/sampler.h"
#include "wasmapi/settings.h"

namespace vantrio::cli {

enum class Drawing {
  up_front,  // the whole sample now, into samples.bin
  blocks,    // drawn during the run, under a precision rule
  streamed,  // drawn block by block, each independently: very large runs
};

// Excel mode draws up front; fast Monte Carlo beyond 1,000,000 trials, or with trials ×
// (assumptions + forecasts) above the stream threshold (25,000,000 without one; a product past
// 64 bits counts as above), streams; a precision rule otherwise draws in blocks.
Drawing drawing(const wasmapi::settings::RunSettings& settings, std::uint64_t assumptions, std::uint64_t forecasts);

// Lends the simulation a thread per processor: `work` runs in at most one piece a processor,
// each of at least `piece` items (the calling thread takes the first), and the call returns when
// every piece has run.
sim::pipeline::Spread on_every_processor(std::size_t piece);

// Writes samples.bin row by row from the drawn columns (one per assumption, all of one length)
// followed by the sweep rows (each one value per assumption), through a bounded buffer: the
// sample is never copied whole. Failures: "Vantrio could not write samples.bin: {}", and
// "the sample of {} rows of {} assumptions is too large" when its size passes 64 bits.
tl::expected<void, std::string> write_samples(const std::filesystem::path& folder,
                                              std::span<const std::vector<double>> columns,
                                              std::span<const std::vector<double>> sweep);

// Writes "job.json" into the run folder, publishes the same text into the hub folder, and only
// then signals "run-started". Failures: "Vantrio could not write job.json: {}" and the
// publication's texts; nothing is signalled after a failure.
tl::expected<void, std::string> start_job(const std::filesystem::path& folder, const Job& job);

// What a run draws during its trials (in blocks, or streamed).
struct Stream {
  std::vector<sim::pipeline::Assumption> assumptions;
  std::vector<sim::pipeline::GroupCorr> groups;
  std::vector<std::vector<double>> sweep;
  std::uint64_t seed = 0;
  bool streamed = false;  // blocks drawn one by one; clear for a run in blocks
  sim::pipeline::Sampling sampling = sim::pipeline::Sampling::MonteCarlo;
};

// A sample drawn up front, as samples.bin holds it: one column of the trial rows per assumption,
// then the sweep rows (one value per assumption each).
struct UpFront {
  std::vector<std::vector<double>> columns;
  std::vector<std::vector<double>> sweep;
  // Value `a` of row `r` (the trial rows, then the sweep rows); nothing past them.
  std::optional<double> at(std::size_t a, std::uint64_t r) const;
  // Whether it holds `trials` trial rows and `sweep_rows` sweep rows of `assumptions` values
  // each: what samples.bin of that shape holds (nothing at all without assumptions).
  bool fits(std::size_t assumptions, std::uint64_t trials, std::uint64_t sweep_rows) const;
};

// What a sampled run works from.
struct RunFiles {
  std::string prep, prep_formulas, cells, outputs;
  std::string samples;  // empty while no samples.bin was written
  // Where the run writes its own files (kRunResultFiles): the run folder, or its staging folder.
  std::filesystem::path own;
  std::optional<Stream> stream;
  std::uint64_t rows = 0;  // trials + 1 + 5 × assumptions
  std::uint64_t trials = 0;
  std::uint64_t forecasts = 0;
  // The sample drawn up front, kept for a run in this process, which then reads it here instead
  // of from samples.bin; copies of the record share it. None when it was not drawn up front.
  std::shared_ptr<UpFront> drawn;
};

// Reads the model in the run folder with the current settings, refuses it with one message when
// anything blocks it, draws the sample as the settings decide, writes the cell lists, the
// sample and the job, publishes the job and signals "run-started". Need is passed on. The
// sample and the job go into `own` (the run folder when empty), the cell lists into the run
// folder.
tl::expected<std::variant<RunFiles, Need>, std::string> sample(const std::filesystem::path& folder,
                                                               const std::filesystem::path& own = {});

// A run that was to draw as it went but must run in Excel: draws the whole sample now (the
// same values an up-front sample of the settings gives), writes samples.bin, and amends and
// republishes the job ("streamed" false, the blocks note gone). Nothing when there is no stream.
tl::expected<void, std::string> write_full_samples(const std::filesystem::path& folder, RunFiles& files);

// "Vantrio can't run this model. " and the first five reasons joined by "; ", then
// " (and {} more)" when there are more.
std::string refusal_text(const std::vector<std::string>& reasons);

}  // namespace vantrio::cli
