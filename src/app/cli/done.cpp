// Finishing a run (see done.h).

#include "app/cli/done.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <system_error>

#include "app/cli/dumpfiles.h"
#include "app/cli/hub.h"
#include "app/cli/job.h"
#include "app/cli/runfiles.h"
#include "app/files/files.h"
#include "app/wire/wire.h"
#include "jsonkit/writer.h"
#include "wasmapi/publish.h"
#include "wasmapi/runnotes.h"
#include "wasmapi/settings.h"
#include "wasmapi/streamed.h"

namespace vantrio::cli {
namespace {

namespace fs = std::filesystem;
using wasmapi::out::MessageOut;

// A file of 8-byte little-endian doubles read straight into its values: a text of the file
// and a decoded copy of it would hold a million trials' results three times over. `bytes`
// counts every byte read, also those past the last whole value.
struct Doubles {
  std::vector<double> values;
  std::uint64_t bytes = 0;
};
tl::expected<Doubles, std::string> read_doubles(const fs::path& path) {
  static_assert(std::endian::native == std::endian::little, "the run files are little-endian doubles");
  const auto failure = [](int error) { return tl::unexpected(std::error_code(error, std::generic_category()).message()); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  Doubles out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.values.resize(static_cast<std::size_t>(st.st_size) / sizeof(double));
  auto* bytes = reinterpret_cast<char*>(out.values.data());
  const std::uint64_t room = out.values.size() * sizeof(double);
  char tail[4096];
  for (;;) {
    const bool in_values = out.bytes < room;
    const ssize_t n = in_values ? ::read(fd, bytes + out.bytes, room - out.bytes) : ::read(fd, tail, sizeof tail);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failure(error);
    }
    if (n == 0) break;
    out.bytes += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // A file that shrank meanwhile keeps its whole values only.
  if (out.bytes < room) out.values.resize(static_cast<std::size_t>(out.bytes / sizeof(double)));
  return out;
}

tl::expected<Job, std::string> read_job(const fs::path& folder) {
  const auto text = files::read(folder / "job.json");
  if (!text) return tl::unexpected(fmt::format("no run to finish: {}", text.error()));
  return decode(*text);
}

std::vector<std::string> names_of(const Job& job) {
  std::vector<std::string> names;
  for (const auto& f : job.forecasts) names.push_back(f.name);
  return names;
}

wasmapi::runnotes::PrecisionNote precision_of(const sim::precision::Rule& rule,
                                              const std::optional<sim::precision::Verdict>& verdict,
                                              const Job& job) {
  wasmapi::runnotes::PrecisionOutcome outcome;
  if (verdict) {
    outcome.worst = verdict->worst;
    outcome.stopped_at = verdict->trials;
    outcome.worst_pct = verdict->width;
    outcome.met = verdict->met;
  } else {
    outcome.worst_pct = HUGE_VAL;
  }
  return wasmapi::runnotes::precision_note(rule, outcome, names_of(job), job.trials);
}

// The writer's pieces handed on to a file as they come: a run's record holds every trial's
// result, tens of megabytes of text that need never be held whole.
class PutSink : public jsonkit::Sink {
 public:
  explicit PutSink(const files::Put& put) : put_(put) {}
  void write(std::string_view text) override { ok_ = ok_ && put_(text); }
  bool ok() const { return ok_; }

 private:
  const files::Put& put_;
  bool ok_ = true;
};

// Publishes the record as "run.json" and signals "run-done"; a stale extract goes first. The
// run's files are moved from `from` into `into` (when given) after the record is written and
// before it is put in place: from then on they are the published run's.
std::optional<std::string> publish_run(const wasmapi::published::PublishedRunOut& run, const fs::path& from,
                                       const fs::path& into) {
  if (const auto hub = hub_dir()) files::remove_quietly(*hub / "extract.json");
  auto staged = stage("run.json", [&](const files::Put& put, std::string&) {
    PutSink sink(put);
    {
      jsonkit::Writer w(sink, jsonkit::Style::compact);
      wasmapi::published::write(w, run);
    }
    return sink.ok();
  });
  if (!staged) return staged.error();
  if (!into.empty())
    if (auto swapped = swap_in(from, into); !swapped) return swapped.error();
  if (auto put = staged->commit(); !put) return fmt::format("writing run.json for the hub: {}", put.error());
  show("run-done", "");
  return std::nullopt;
}

// The parts every published run takes from its job, in memory or streamed.
void fill_parts(wasmapi::published::RunParts& parts, Job& job, std::optional<wasmapi::published::PrecisionOut> precision,
                std::vector<double> base, std::vector<MessageOut> warnings, const fs::path& folder,
                std::optional<std::vector<double>> sweep, std::uint64_t trials, std::string_view mode) {
  parts.correlation = job.correlation;
  parts.precision = std::move(precision);
  parts.books = std::move(job.books);
  parts.assumptions = std::move(job.assumptions);
  parts.forecasts = std::move(job.forecasts);
  parts.base = std::move(base);
  parts.warnings = std::move(warnings);
  parts.formats = read_formats(folder);
  if (sweep) parts.sweep = wasmapi::published::Sweep{job.tornado_tests, std::move(*sweep)};
  parts.trials = trials;
  parts.seed = job.seed;
  parts.started_ms = job.started_ms;
  parts.stopped_ms = now_ms();
  parts.excel = wasmapi::settings::mode(mode);
  parts.sampling = static_cast<sim::pipeline::Sampling>(wasmapi::settings::sampling(job.sampling));
}

// "No trial gave a number for {forecasts}" when no trial of the run gave a number for any of
// its forecasts (an unnamed forecast is its sheet and cell, each followed by what its trials
// gave instead when that is known), followed by the run's blocking or refusal note when it has
// one; nothing when some trial did.
std::optional<std::string> no_number(const Job& job, bool any_number, std::string_view blocking,
                                     std::span<const std::string> failures) {
  if (any_number) return std::nullopt;
  std::string names;
  for (std::size_t j = 0; j < job.forecasts.size(); ++j) {
    const auto& f = job.forecasts[j];
    if (!names.empty()) names += ", ";
    names += f.name.empty() ? fmt::format("{}!{}", f.sheet, f.cell) : f.name;
    if (j < failures.size() && !failures[j].empty()) fmt::format_to(std::back_inserter(names), " ({})", failures[j]);
  }
  std::string text = fmt::format("No trial gave a number for {}", names);
  if (!blocking.empty()) fmt::format_to(std::back_inserter(text), ". {}", blocking);
  return text;
}

MessageOut tornado_note() {
  return MessageOut::note("tornado_not_computed", "The tornado chart was not computed",
                          "The run was stopped while it was being made.");
}

}  // namespace

tl::expected<Rows, std::string> count_rows(std::uint64_t trials, std::uint64_t sweep_rows, std::uint64_t rows,
                                           std::optional<std::uint64_t> cut, bool streamed) {
  const std::uint64_t expected = trials + sweep_rows;
  if (rows > expected) return tl::unexpected(fmt::format("the loop reported {} rows of {}", rows, expected));
  if (rows == 0) return tl::unexpected(std::string("the run was stopped before its first trial finished"));
  Rows r;
  if (cut) {
    if (*cut > rows || *cut > trials)
      return tl::unexpected(fmt::format("the loop reported a cut at {} of {} rows", *cut, rows));
    r.ran = *cut;
    r.got = rows - *cut;
  } else {
    r.ran = std::min(trials, rows);
    r.got = rows >= trials ? rows - trials : 0;
  }
  r.drawn = streamed || cut ? r.ran : trials;
  r.planned = cut ? r.ran : trials;
  return r;
}

SweepCut cut_sweep(std::vector<double>& results, std::uint64_t ran, std::uint64_t got, std::uint64_t tests,
                   std::uint64_t forecasts) {
  const std::uint64_t keep = ran * forecasts;
  SweepCut out;
  if (tests == 0 || got != tests) {
    if (results.size() > keep) results.resize(keep);
    out.cut = got != 0;
    return out;
  }
  out.sweep = std::vector<double>(results.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(keep, results.size())),
                                  results.end());
  if (results.size() > keep) results.resize(keep);
  return out;
}

std::string failure_text(const sim::pipeline::FailKinds& kinds, std::string_view origin) {
  std::vector<std::pair<std::string_view, std::uint64_t>> most(kinds.counts().begin(), kinds.counts().end());
  std::stable_sort(most.begin(), most.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  if (most.size() == 1) {
    text = fmt::format("{} in every trial", most.front().first);
  } else {
    for (std::size_t i = 0; i < most.size(); ++i)
      fmt::format_to(std::back_inserter(text), "{}{} in {}{}", i == 0 ? "" : ", ", most[i].first,
                     wasmapi::runnotes::grouped(most[i].second), i == 0 ? " trials" : "");
  }
  if (!origin.empty()) fmt::format_to(std::back_inserter(text), "{}from {}", text.empty() ? "" : ", ", origin);
  return text;
}

std::optional<std::string> done(const fs::path& folder, const excel::Outcome& outcome,
                                std::vector<MessageOut> extra_warnings, std::vector<MessageOut> notes,
                                const std::optional<std::string>& mode, std::string_view blocking,
                                std::span<const std::string> failures, const fs::path& into,
                                std::vector<std::string> kinds, std::optional<Held> held) {
  auto job = read_job(folder);
  if (!job) return job.error();
  const auto as_read = [](std::vector<double>&& values) {
    const std::uint64_t bytes = values.size() * sizeof(double);
    return tl::expected<Doubles, std::string>(Doubles{std::move(values), bytes});
  };
  auto results_read = held ? as_read(std::move(held->results)) : read_doubles(folder / "results.bin");
  if (!results_read) return fmt::format("no results: {}", results_read.error());
  const std::uint64_t A = job->assumptions.size(), F = job->forecasts.size();
  const std::uint64_t T = sweep_row_count(job->tornado_tests);
  const auto rows = count_rows(job->trials, T, outcome.trials, outcome.cut, job->streamed);
  if (!rows) return rows.error();
  const std::uint64_t values = results_read->bytes / 8;
  std::uint64_t want_values = 0;
  if (results_read->bytes % 8 != 0 || __builtin_mul_overflow(F, outcome.trials, &want_values) ||
      values != want_values || results_read->values.size() != values)
    return fmt::format("the add-in returned {} values for {} trials of {} forecasts", values, outcome.trials, F);
  std::vector<double> results = std::move(results_read->values);

  const std::uint64_t sample_rows = job->streamed ? rows->ran + rows->got : job->trials + T;
  // The sample as drawn, when the run still holds it: checked as its file would be.
  const std::shared_ptr<UpFront> drawn = held ? std::move(held->drawn) : nullptr;
  tl::expected<Doubles, std::string> samples_read = Doubles{};
  if (drawn) {
    const bool fits = job->streamed ? drawn->fits(A, rows->ran, rows->got) : drawn->fits(A, job->trials, T);
    if (!fits) return std::string("the run's samples are not the ones it drew");
  } else {
    samples_read = held ? as_read(std::move(held->samples)) : read_doubles(folder / "samples.bin");
    if (!samples_read) return fmt::format("no samples: {}", samples_read.error());
    // A job can name any counts: a product past 64 bits matches no file.
    std::uint64_t want = 0;
    if (samples_read->bytes % 8 != 0 || __builtin_mul_overflow(A, sample_rows, &want) ||
        samples_read->values.size() != want || samples_read->bytes / 8 != want)
      return std::string("the run's samples are not the ones it drew");
  }
  const std::vector<double>& samples = samples_read->values;

  std::vector<MessageOut> warnings = std::move(job->warnings);
  for (auto& w : extra_warnings) warnings.push_back(std::move(w));
  const std::uint8_t sampling = wasmapi::settings::sampling(job->sampling);
  if (auto w = wasmapi::runnotes::stopped_sampling_warning(sampling, rows->ran, job->trials)) warnings.push_back(*w);

  SweepCut sweep = cut_sweep(results, rows->ran, rows->got, T, F);
  // A run of which nothing is known is a failure, not a published row of blanks.
  const bool any_number = std::any_of(results.begin(), results.end(), [](double v) { return std::isfinite(v); });
  if (auto none = no_number(*job, any_number, blocking, failures)) return none;

  std::optional<wasmapi::published::PrecisionOut> precision;
  if (job->precision) {
    std::vector<std::vector<double>> columns(F);
    for (std::uint64_t r = 0; r < rows->ran; ++r)
      for (std::uint64_t f = 0; f < F; ++f) columns[f].push_back(results[r * F + f]);
    auto note = precision_of(*job->precision, sim::precision::judge(*job->precision, columns), *job);
    warnings.push_back(std::move(note.message));
    precision = std::move(note.record);
  }
  if (sweep.cut) warnings.push_back(tornado_note());

  const auto base_bytes = files::read(folder / "base.bin");
  if (!base_bytes) return fmt::format("no base case: {}", base_bytes.error());

  wasmapi::published::FinishedRun run;
  fill_parts(run, *job, std::move(precision), wire::doubles(*base_bytes), std::move(warnings), folder, std::move(sweep.sweep),
             rows->planned, mode ? *mode : job->mode);
  run.blocked = std::move(notes);
  run.draws.assign(A, {});
  for (std::uint64_t a = 0; a < A; ++a) {
    if (drawn) {
      // The columns as drawn: taken over when this run is their last holder.
      if (drawn.use_count() == 1)
        run.draws[a] = std::move(drawn->columns[a]);
      else
        run.draws[a] = drawn->columns[a];
      run.draws[a].resize(rows->drawn);
      continue;
    }
    run.draws[a].reserve(rows->drawn);
    for (std::uint64_t r = 0; r < rows->drawn; ++r) run.draws[a].push_back(samples[r * A + a]);
  }
  run.results = std::move(results);
  run.drawn = rows->drawn;
  run.kinds = std::move(kinds);
  // Each column's sort and statistics are their own: one processor each.
  auto published = wasmapi::published::publish(std::move(run), on_every_processor(1));
  if (!published) return published.error();
  return publish_run(published->run, folder, into);
}

std::optional<std::string> done_streamed(const fs::path& folder, sim::streaming::Run state,
                                         std::optional<std::vector<double>> sweep, bool reached,
                                         std::vector<MessageOut> messages, const fs::path& into,
                                         std::span<const std::string> origins) {
  auto job = read_job(folder);
  if (!job) return job.error();
  if (state.folded == 0) return std::string("the run was stopped before its first trials finished");
  const bool any_number = std::any_of(state.forecasts.begin(), state.forecasts.end(),
                                      [](const sim::streaming::Forecast& f) { return f.moments.n > 0; });
  std::vector<std::string> failures;
  if (!any_number)
    for (std::size_t j = 0; j < state.forecasts.size(); ++j)
      failures.push_back(failure_text(state.forecasts[j].fail_kinds, j < origins.size() ? origins[j] : ""));
  if (auto none = no_number(*job, any_number, {}, failures)) return none;
  const auto base_bytes = files::read(folder / "base.bin");
  if (!base_bytes) return fmt::format("no base case: {}", base_bytes.error());
  std::vector<MessageOut> warnings = std::move(job->warnings);
  for (auto& m : messages) warnings.push_back(std::move(m));
  std::optional<wasmapi::published::PrecisionOut> precision;
  if (job->precision) {
    auto note = precision_of(*job->precision, state.judge(*job->precision), *job);
    warnings.push_back(std::move(note.message));
    precision = std::move(note.record);
  }
  if (auto w = files::replace(folder / "sample.json", sim::streaming::write_sample(state.sample)); !w)
    return fmt::format("Vantrio could not keep the run's sample: {}", w.error());
  files::remove_quietly(folder / "samples.bin");
  files::remove_quietly(folder / "results.bin");

  wasmapi::published::FinishedStreamedRun run;
  const std::uint64_t planned = reached ? state.folded : job->trials;
  fill_parts(run, *job, std::move(precision), wire::doubles(*base_bytes), std::move(warnings), folder, std::move(sweep),
             planned, job->mode);
  run.run = std::move(state);
  auto published = wasmapi::published::publish_streamed(std::move(run), wasmapi::runnotes::streamed_note);
  if (!published) return published.error();
  return publish_run(*published, folder, into);
}

}  // namespace vantrio::cli
