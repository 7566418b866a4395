#pragma once
// Finishing a run: the job record and the run's files read back, checked against one another
// and against what the trial loop reported, the tornado sweep separated from the trial rows,
// the precision rule judged once more, and the published run written as "run.json" and
// signalled "run-done". Nothing is published on failure.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/cli/sample.h"
#include "app/excel/calls.h"
#include "sim/streaming.h"
#include "wasmapi/message.h"

namespace vantrio::cli {

// What a forecast's trials gave instead of a number, for a run none of whose trials gave one:
// "#DIV/0! in every trial", or each kind with its trials, most first ("#DIV/0! in 600 trials,
// #N/A in 400"), then ", from {origin}" when the cell the first trial's error starts from is known.
std::string failure_text(const sim::pipeline::FailKinds& kinds, std::string_view origin = {});

// A run's results and draws exactly as it wrote them to "results.bin" and "samples.bin", handed
// to the finishing by a run that still holds them: what was just written is not read back.
struct Held {
  std::vector<double> results;
  std::vector<double> samples;
  // The sample as it was drawn, standing for samples.bin instead of `samples` when given: its
  // columns become the published draws, moved when nothing else holds them.
  std::shared_ptr<UpFront> drawn;
};

// Finishes a run whose results lie in "results.bin" (the in-app engine's or Excel's). `mode`
// replaces the job's mode when given ("excel" for a model Excel ran in the engine's place).
// Nothing, or the failure message. A run none of whose trials gave a number for any forecast
// fails with "No trial gave a number for {forecasts}", each forecast followed by its text of
// `failures` in brackets when it has one, then `blocking` (the run's blocking or refusal note,
// such as the engine's refusals when Excel ran in its place). `kinds` are the texts of the failure kinds the results' NaNs name by a
// hash (the engine's runs know them; `wasmapi::published::FinishedRun::kinds`). With `into`
// the run's files are read from `folder` (its staging folder) and moved into `into`, the run
// folder, just before the record is published (`swap_in`): a run that fails leaves the
// published run's files as they were. `held`, when given, stands for the two files' contents
// and is checked as they would be.
std::optional<std::string> done(const std::filesystem::path& folder, const excel::Outcome& outcome,
                                std::vector<wasmapi::out::MessageOut> extra_warnings,
                                std::vector<wasmapi::out::MessageOut> notes,
                                const std::optional<std::string>& mode = std::nullopt,
                                std::string_view blocking = {}, std::span<const std::string> failures = {},
                                const std::filesystem::path& into = {}, std::vector<std::string> kinds = {},
                                std::optional<Held> held = std::nullopt);

// Finishes a streamed run from its folded state. `sweep` holds the sweep rows' values when the
// run computed them; `reached` says the precision rule stopped it; `messages` are its own notes.
// A run that folded no number for any forecast fails with "No trial gave a number for {}",
// each forecast followed by what its trials gave instead and, from `origins` (one per forecast,
// when known), the cell its error starts from. `into` as for `done`.
std::optional<std::string> done_streamed(const std::filesystem::path& folder, sim::streaming::Run run,
                                         std::optional<std::vector<double>> sweep, bool reached,
                                         std::vector<wasmapi::out::MessageOut> messages,
                                         const std::filesystem::path& into = {},
                                         std::span<const std::string> origins = {});

// The sweep's part of the results: with every sweep row (got = T > 0) the values after the
// first ran × F are split off as the sweep; otherwise the results are cut to ran × F values,
// no sweep is given, and `cut` says whether some sweep rows had arrived.
struct SweepCut {
  std::optional<std::vector<double>> sweep;
  bool cut = false;
};
SweepCut cut_sweep(std::vector<double>& results, std::uint64_t ran, std::uint64_t got, std::uint64_t tests,
                   std::uint64_t forecasts);

// How the rows a loop reported divide into trial rows kept and sweep rows delivered.
struct Rows {
  std::uint64_t ran = 0;      // trial rows kept
  std::uint64_t got = 0;      // sweep rows delivered
  std::uint64_t drawn = 0;    // sample rows published
  std::uint64_t planned = 0;  // trial count published
};
// Failures: "the loop reported {} rows of {}", "the run was stopped before its first trial
// finished", "the loop reported a cut at {} of {} rows".
tl::expected<Rows, std::string> count_rows(std::uint64_t trials, std::uint64_t sweep_rows, std::uint64_t rows,
                                           std::optional<std::uint64_t> cut, bool streamed);

}  // namespace vantrio::cli
