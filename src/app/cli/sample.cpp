#include "app/cli/sample.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>

#include "app/cli/hub.h"
#include "app/files/files.h"
#include "app/prefs/prefs.h"
#include "app/wire/wire.h"
#include "calc/eval/worker.h"
#include "engine_core/graph/profile.h"
#include "engine_core/reference/unicode.h"
#include "wasmapi/define.h"
#include "wasmapi/runnotes.h"
#include "wasmapi/sweep.h"

namespace vantrio::cli {

Drawing drawing(const wasmapi::settings::RunSettings& s, std::uint64_t assumptions, std::uint64_t forecasts) {
  if (s.excel_mode) return Drawing::up_front;
  if (s.sampling == wasmapi::settings::kMonteCarlo) {
    const std::uint64_t threshold = s.stream_threshold.value_or(25'000'000);
    const std::uint64_t width = assumptions + forecasts;
    const bool wide = width < assumptions /* wrapped */ || (width != 0 && s.trials > UINT64_MAX / width) ||
                      s.trials * width > threshold;
    if (s.trials > 1'000'000 || wide) return Drawing::streamed;
  }
  return s.precision ? Drawing::blocks : Drawing::up_front;
}

std::optional<double> UpFront::at(std::size_t a, std::uint64_t r) const {
  const std::uint64_t trials = columns.empty() ? 0 : columns.front().size();
  if (a >= columns.size()) return std::nullopt;
  if (r < trials) return r < columns[a].size() ? std::optional(columns[a][r]) : std::nullopt;
  const std::uint64_t s = r - trials;
  if (s >= sweep.size() || a >= sweep[s].size()) return std::nullopt;
  return sweep[s][a];
}

bool UpFront::fits(std::size_t assumptions, std::uint64_t trials, std::uint64_t sweep_rows) const {
  if (assumptions == 0) return columns.empty();
  return columns.size() == assumptions && sweep.size() == sweep_rows &&
         std::all_of(columns.begin(), columns.end(), [&](const auto& c) { return c.size() == trials; }) &&
         std::all_of(sweep.begin(), sweep.end(), [&](const auto& row) { return row.size() == assumptions; });
}

tl::expected<void, std::string> write_samples(const std::filesystem::path& folder,
                                              std::span<const std::vector<double>> columns,
                                              std::span<const std::vector<double>> sweep) {
  const std::uint64_t a = columns.size();
  const std::uint64_t trials = columns.empty() ? 0 : columns.front().size();
  const std::uint64_t rows = trials + sweep.size();
  if (rows < trials || (a != 0 && rows > UINT64_MAX / 8 / a))
    return tl::make_unexpected(fmt::format("the sample of {} rows of {} assumptions is too large", rows, a));
  for (const auto& c : columns)
    if (c.size() != trials) return tl::make_unexpected(std::string("Vantrio could not write samples.bin: the drawn columns differ in length"));
  for (const auto& r : sweep)
    if (r.size() != a) return tl::make_unexpected(std::string("Vantrio could not write samples.bin: a sweep row does not match the assumptions"));
  auto wrote = files::replace_by(folder / "samples.bin", [&](const files::Put& put, std::string&) {
    constexpr std::size_t kBuffer = 8192;  // values per write
    std::vector<double> buffer;
    buffer.reserve(kBuffer);
    const auto flush = [&] {
      const bool ok = put(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size() * sizeof(double)));
      buffer.clear();
      return ok;
    };
    for (std::uint64_t r = 0; r < trials; ++r)
      for (std::uint64_t k = 0; k < a; ++k) {
        buffer.push_back(columns[k][r]);
        if (buffer.size() == kBuffer && !flush()) return false;
      }
    for (const auto& row : sweep)
      for (const double v : row) {
        buffer.push_back(v);
        if (buffer.size() == kBuffer && !flush()) return false;
      }
    return buffer.empty() || flush();
  });
  if (!wrote) return tl::make_unexpected(fmt::format("Vantrio could not write samples.bin: {}", wrote.error()));
  return {};
}

tl::expected<void, std::string> start_job(const std::filesystem::path& folder, const Job& job) {
  const std::string text = encode(job);
  if (auto wrote = files::replace(folder / "job.json", text); !wrote)
    return tl::make_unexpected(fmt::format("Vantrio could not write job.json: {}", wrote.error()));
  if (auto published = publish("job.json", text); !published) return published;
  show("run-started", "");
  return {};
}

std::string refusal_text(const std::vector<std::string>& reasons) {
  std::string out = "Vantrio can't run this model. ";
  for (std::size_t i = 0; i < reasons.size() && i < 5; ++i) {
    if (i > 0) {
      // A reason written as a sentence gives up its full stop to the separator.
      if (out.ends_with('.')) out.pop_back();
      out += "; ";
    }
    out += reasons[i];
  }
  if (reasons.size() > 5) out += fmt::format(" (and {} more)", reasons.size() - 5);
  return out;
}

namespace {

std::string cell_list(const auto& rows) {
  std::string out;
  for (const auto& r : rows) fmt::format_to(std::back_inserter(out), "{1}{0}{2}{0}{3}{4}", wire::kField, r.workbook, r.sheet, r.cell, wire::kRecord);
  return out;
}

}  // namespace

sim::pipeline::Spread on_every_processor(std::size_t piece) {
  return [piece = std::max<std::size_t>(piece, 1)](std::size_t count,
                                                   const std::function<void(std::size_t, std::size_t)>& work) {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t pieces = std::min(processors, (count + piece - 1) / piece);
    if (pieces <= 1) return work(0, count);
    const std::size_t per = (count + pieces - 1) / pieces;
    std::vector<calc::worker::Thread> started;
    for (std::size_t i = 1; i < pieces; ++i) {
      const std::size_t begin = std::min(count, i * per), end = std::min(count, begin + per);
      auto thread = calc::worker::Thread::start([&work, begin, end] { work(begin, end); }, std::size_t{1} << 20);
      if (thread)
        started.push_back(std::move(*thread));
      else
        work(begin, end);  // no thread to be had: the piece is taken here
    }
    work(0, std::min(count, per));
    for (auto& thread : started) (void)thread.join();
  };
}

namespace {

// The whole sample at once. Its size is checked before anything is drawn, and a machine that
// cannot hold it gets a sentence instead of a crash.
tl::expected<sim::pipeline::Drawn, std::string> draw_all(std::span<const sim::pipeline::Assumption> assumptions,
                                                         std::uint64_t trials, std::uint64_t seed,
                                                         std::span<const sim::pipeline::GroupCorr> groups,
                                                         sim::pipeline::Sampling sampling) {
  const std::uint64_t a = assumptions.size();
  if (a != 0 && trials > UINT64_MAX / 8 / a)
    return tl::make_unexpected(fmt::format("the sample of {} rows of {} assumptions is too large", trials, a));
  try {
    // The quantiles of a large sample are taken on every processor, in contiguous pieces: each
    // value's quantile is its own, so the columns are those one thread would draw.
    constexpr std::size_t kPiece = std::size_t{1} << 16;  // values worth a thread of their own
    return sim::pipeline::draw(assumptions, trials, seed, groups, sampling, on_every_processor(kPiece));
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(fmt::format(
        "there is not enough memory to draw {} trials of {} assumptions at once; lower the trials", trials, a));
  } catch (const std::length_error&) {
    return tl::make_unexpected(fmt::format("the sample of {} rows of {} assumptions is too large", trials, a));
  }
}

}  // namespace

tl::expected<std::variant<RunFiles, Need>, std::string> sample(const std::filesystem::path& folder,
                                                               const std::filesystem::path& own_folder) {
  const std::filesystem::path own = own_folder.empty() ? folder : own_folder;
  // 1. The formula list.
  auto formulas = files::read(folder / "formulas.dat");
  if (!formulas) {
    const bool denied = formulas.error() == std::error_code(EACCES, std::generic_category()).message() ||
                        formulas.error() == std::error_code(EPERM, std::generic_category()).message();
    if (denied)
      return tl::make_unexpected(std::string("Vantrio could not read the model: macOS has not allowed Vantrio to use "
                                             "Excel's files. Quit Vantrio (⌘Q), open it again, and choose Allow when asked."));
    return tl::make_unexpected(fmt::format("Vantrio could not read the model: {}", formulas.error()));
  }
  if (!engine_core::unicode::is_valid_utf8(*formulas))
    return tl::make_unexpected(std::string("Vantrio could not read the model: stream did not contain valid UTF-8"));

  // 2. The settings and the model.
  const auto settings = prefs::load();
  auto read = read_model(folder, *formulas, settings);
  if (!read) return tl::make_unexpected(read.error());
  if (auto* need = std::get_if<Need>(&*read)) return *need;
  Model& model = std::get<Model>(*read);
  engine_core::profile::event("stage.model", model.assumptions.size());

  // 3. Everything that blocks the run, in one message.
  std::vector<std::string> reasons;
  for (const auto& r : model.refusals) reasons.push_back(fmt::format("{}: {}", model.label(r.workbook, r.sheet, r.cell), r.message));
  for (const auto& r : model.matrix_refusals) reasons.push_back(fmt::format("correlation matrix {}: {}", r.name, r.message));
  for (const auto& p : model.problems) reasons.push_back(p);
  if (auto c = wasmapi::settings::precision_conflict(settings)) reasons.push_back(*c);
  if (auto t = wasmapi::settings::trials_refused(settings)) reasons.push_back(*t);
  if (!reasons.empty()) return tl::make_unexpected(refusal_text(reasons));

  // 4. Assumptions, tornado tests, sweep rows.
  std::vector<sim::pipeline::Assumption> assumptions;
  std::vector<sim::dist::Dist> dists;
  std::vector<double> base;
  for (const auto& a : model.assumptions) {
    assumptions.push_back({a.declaration.name, a.declaration.dist, a.declaration.correlation_group});
    dists.push_back(a.declaration.dist);
    base.push_back(a.declaration.static_value);
  }
  const auto tests = wasmapi::published::tornado_tests(dists);
  auto sweep = wasmapi::published::sweep_rows(base, tests);
  if (!sweep) return tl::make_unexpected(sweep.error());
  const std::uint64_t a_count = assumptions.size();
  const std::uint64_t trials = settings.trials;
  const auto sampling = static_cast<sim::pipeline::Sampling>(settings.sampling);

  // 5.–6. How the sample is drawn, and the drawing when it is now.
  const Drawing how = drawing(settings, a_count, model.forecasts.size());
  std::optional<std::pair<std::uint64_t, std::uint64_t>> correlation;
  std::vector<std::vector<double>> columns;
  if (how == Drawing::up_front) {
    auto drawn = draw_all(assumptions, trials, settings.seed, model.groups, sampling);
    if (!drawn) return tl::make_unexpected(drawn.error());
    if (drawn->correlated_assumptions != 0 && trials > 1) correlation.emplace(drawn->contributing_groups, drawn->correlated_assumptions);
    columns = std::move(drawn->columns);
  } else {
    auto sampler = sim::pipeline::Sampler::make(assumptions, settings.seed, model.groups, sampling);
    if (!sampler) return tl::make_unexpected(sampler.error());
    if (sampler->correlated_assumptions() != 0 && trials > 1)
      correlation.emplace(sampler->contributing_groups(), sampler->correlated_assumptions());
  }

  // 7. The formulas the add-in puts in the cells for its own trial loop.
  std::string prep_formulas;
  for (const auto& a : model.assumptions)
    prep_formulas += (a.recorded ? std::string(a.formula) : sim::mcfn::render(a.declaration)) + wire::kRecord;
  for (const auto& f : model.forecasts) {
    const auto inner = sim::mcfn::forecast_text(f.formula);
    if (!inner) return tl::make_unexpected(fmt::format("{}: its forecast formula could not be read", model.label(f.workbook, f.sheet, f.cell)));
    prep_formulas += sim::mcfn::render_output(*inner, f.name) + wire::kRecord;
  }

  // 8. The files, in order.
  const std::string cells = cell_list(model.assumptions), outputs = cell_list(model.forecasts);
  const std::pair<const char*, std::string> lists[] = {
      {"cells.dat", cells}, {"outputs.dat", outputs}, {"prep.dat", cells + outputs}, {"prep-formulas.dat", prep_formulas}};
  for (const auto& [name, text] : lists)
    if (auto wrote = files::replace(folder / name, text); !wrote)
      return tl::make_unexpected(fmt::format("Vantrio could not write {}: {}", name, wrote.error()));
  RunFiles out;
  out.prep = (folder / "prep.dat").string();
  out.prep_formulas = (folder / "prep-formulas.dat").string();
  out.cells = (folder / "cells.dat").string();
  out.outputs = (folder / "outputs.dat").string();
  out.trials = trials;
  out.rows = trials + 1 + 5 * a_count;
  out.forecasts = model.forecasts.size();
  out.own = own;
  if (how == Drawing::up_front) {
    if (auto wrote = write_samples(own, columns, *sweep); !wrote) return tl::make_unexpected(wrote.error());
    out.samples = (own / "samples.bin").string();
    out.drawn = std::make_shared<UpFront>(UpFront{std::move(columns), *sweep});
  } else {
    files::remove_quietly(own / "samples.bin");
    out.stream = Stream{assumptions, model.groups, *sweep, settings.seed, how == Drawing::streamed, sampling};
  }

  // 9.–10. The warnings and the job.
  Job job;
  if (auto w = wasmapi::runnotes::qmc_correlation_warning(settings.sampling, correlation)) job.warnings.push_back(*w);
  if (how == Drawing::blocks) job.warnings.push_back(wasmapi::runnotes::blocks_note(correlation.has_value()));
  job.books = model.books;
  job.trials = trials;
  job.seed = settings.seed;
  job.sampling = std::string(sim::pipeline::key(sampling));
  job.correlation = correlation;
  job.started_ms = now_ms();
  for (const auto& a : model.assumptions) {
    auto [kind, params] = wasmapi::define::kind_params(a.declaration.dist);
    job.assumptions.push_back({std::string(a.workbook), std::string(a.sheet), std::string(a.cell), a.declaration.name,
                               wasmapi::define::summary_text(a.declaration.dist), a.declaration.correlation_group,
                               a.declaration.group_rho, std::move(kind), std::move(params)});
  }
  for (const auto& f : model.forecasts)
    job.forecasts.push_back({std::string(f.workbook), std::string(f.sheet), std::string(f.cell), f.name});
  job.tornado_tests = tests;
  job.mode = settings.excel_mode ? "excel" : "fast";
  job.precision = settings.precision;
  job.streamed = how != Drawing::up_front;
  job.independent = how == Drawing::streamed;

  // 11.–13. Published first, signalled second.
  if (auto started = start_job(own, job); !started) return tl::make_unexpected(started.error());
  engine_core::profile::event("stage.draw", trials);
  return out;
}

tl::expected<void, std::string> write_full_samples(const std::filesystem::path& run_folder, RunFiles& files) {
  if (!files.stream) return {};
  const std::filesystem::path folder = files.own.empty() ? run_folder : files.own;
  const Stream stream = std::move(*files.stream);
  files.stream.reset();
  auto drawn = draw_all(stream.assumptions, files.trials, stream.seed, stream.groups, stream.sampling);
  if (!drawn) return tl::make_unexpected(drawn.error());
  if (auto wrote = write_samples(folder, drawn->columns, stream.sweep); !wrote) return wrote;
  files.samples = (folder / "samples.bin").string();
  const auto text = files::read(folder / "job.json");
  if (!text) return tl::make_unexpected(fmt::format("no run to amend: {}", text.error()));
  auto job = decode(*text);
  if (!job) return tl::make_unexpected(fmt::format("no run to amend: {}", job.error()));
  job->streamed = false;
  std::erase_if(job->warnings, [](const wasmapi::out::MessageOut& m) { return m.code == "sampled_in_blocks"; });
  const std::string amended = encode(*job);
  if (auto wrote = files::replace(folder / "job.json", amended); !wrote) return wrote;
  return publish("job.json", amended);
}

}  // namespace vantrio::cli
