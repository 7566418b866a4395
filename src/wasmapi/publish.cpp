#include "wasmapi/publish.h"

#include <bit>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "sim/shards.h"
#include "wasmapi/extract.h"
#include "wasmapi/model.h"

namespace wasmapi::published {
namespace {

template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

tl::expected<std::vector<sim::pipeline::Tornado>, std::string> tornadoes(const Sweep& sweep, std::size_t forecasts) {
  std::size_t rows = 1;
  for (const auto& t : sweep.tests) rows += t.size();
  const std::size_t n = sweep.values.size();
  // Divided rather than multiplied, so that no count can wrap around.
  const bool fits = forecasts == 0 ? n == 0 : n % forecasts == 0 && n / forecasts == rows;
  if (!fits) return tl::unexpected(fmt::format("the tornado returned {} values for {} rows", n, rows));
  std::vector<sim::pipeline::Tornado> out(forecasts);
  for (std::size_t k = 0; k < forecasts; ++k) {
    sim::pipeline::Tornado& chart = out[k];
    chart.base = sweep.values[k];
    chart.bars.reserve(sweep.tests.size());
    std::size_t row = 1;
    for (std::size_t i = 0; i < sweep.tests.size(); ++i) {
      sim::pipeline::TornadoBar& bar = chart.bars.emplace_back();
      bar.inputs = sweep.tests[i];
      bar.outputs.reserve(bar.inputs.size());
      for (std::size_t j = 0; j < bar.inputs.size(); ++j) bar.outputs.push_back(sweep.values[(row + j) * forecasts + k]);
      bar.assumption = i;
      row += bar.inputs.size();
    }
  }
  return out;
}


PublishedRunOut wrap(out::RunOut run, std::optional<PrecisionOut> precision, std::vector<std::string> books,
                     Formats formats, std::span<const Sampled> assumptions, std::span<const Read> forecasts,
                     std::uint64_t seed, double started_ms, double stopped_ms, bool excel,
                     sim::pipeline::Sampling sampling) {
  PublishedRunOut p;
  p.assumptions.reserve(assumptions.size());
  for (const Sampled& s : assumptions)
    p.assumptions.push_back({s.workbook, s.sheet, s.cell, s.name, s.summary, s.group, s.group_rho, s.kind, s.params});
  p.forecasts.reserve(forecasts.size());
  for (const Read& r : forecasts) p.forecasts.push_back({r.workbook, r.sheet, r.cell, r.name, {}, {}, {}, {}, {}});
  p.book = self_of(books);
  p.books = std::move(books);
  p.run = std::move(run);
  p.formats = std::move(formats);
  p.seed = seed;
  p.sampling = sampling;
  p.excel = excel;
  p.started_ms = started_ms;
  p.stopped_ms = stopped_ms;
  p.precision = std::move(precision);
  return p;
}

PublishedRunOut wrap_run(out::RunOut run, RunParts&& parts, std::uint64_t ran) {
  run.ok = true;
  run.blocked = std::move(parts.blocked);
  run.warnings = std::move(parts.warnings);
  run.trials = parts.trials;
  run.ran = ran;
  run.stopped = ran < parts.trials;
  run.checked_cells = 0;
  run.correlation = parts.correlation;
  run.assumptions_used.reserve(parts.assumptions.size());
  for (const Sampled& s : parts.assumptions)
    run.assumptions_used.push_back({s.workbook, s.sheet, s.cell, s.kind, s.params});
  return wrap(std::move(run), std::move(parts.precision), std::move(parts.books), std::move(parts.formats),
              parts.assumptions, parts.forecasts, parts.seed, parts.started_ms, parts.stopped_ms, parts.excel,
              parts.sampling);
}

tl::expected<Published, std::string> publish(FinishedRun run, const sim::pipeline::Spread& spread) {
  const std::size_t f = run.forecasts.size();
  const std::size_t a = run.assumptions.size();
  const std::size_t n = run.results.size();
  if (f == 0 || n % f != 0) return tl::unexpected(fmt::format("{} values do not divide among {} forecasts", n, f));
  const std::uint64_t trials_run = n / f;
  bool short_draws = trials_run > run.drawn;
  for (const auto& d : run.draws) short_draws = short_draws || d.size() != run.drawn;
  if (short_draws) return tl::unexpected(fmt::format("{} trials ran of {} drawn", trials_run, run.drawn));
  if (run.base.size() != f) return tl::unexpected(fmt::format("{} base values for {} forecasts", run.base.size(), f));
  // Fewer lists than assumptions would read past the end; another count would put one
  // assumption's draws under another's name.
  if (run.draws.size() != a)
    return tl::unexpected(fmt::format("{} drawn-value lists for {} assumptions", run.draws.size(), a));
  // Read before the heavy work: the only failure left, and cheap.
  std::vector<sim::pipeline::Tornado> charts;
  if (run.sweep) {
    auto read = tornadoes(*run.sweep, f);
    if (!read) return tl::unexpected(std::move(read.error()));
    charts = std::move(*read);
    run.sweep.reset();
  }

  // Trials drawn but not run have no result: every record reads only the first T draws (the
  // extract, the scatter, the sensitivities over finite pairs), so the draws are cut to T and
  // the results given T slots. Nothing is then sized by the drawn count, which a caller states.
  const std::size_t t_count = static_cast<std::size_t>(trials_run);
  for (auto& d : run.draws) d.resize(t_count);
  std::vector<sim::pipeline::Shard> shards(1);
  sim::pipeline::Shard& shard = shards[0];
  shard.first = 0;
  shard.forecasts.resize(f);
  // A failed result names its kind in its NaN: counted by the bits first (few distinct ones),
  // then by kind, as a streamed run counts them.
  // Each forecast's column is its own: spread over the lent threads.
  const sim::pipeline::KindTable table(run.kinds);
  const auto split = [&](std::size_t begin, std::size_t end) {
    std::unordered_map<std::uint64_t, std::uint64_t> by_bits;
    for (std::size_t k = begin; k < end; ++k) {
      sim::pipeline::ShardColumn& col = shard.forecasts[k];
      col.values.resize(t_count);
      by_bits.clear();
      for (std::size_t t = 0; t < t_count; ++t) {
        const double v = run.results[t * f + k];
        col.values[t] = v;
        if (std::isfinite(v)) continue;
        if (!col.first_failure) col.first_failure = t;
        ++by_bits[std::bit_cast<std::uint64_t>(v)];
      }
      for (const auto& [bits, count] : by_bits) col.counts.add(table.kind_of(std::bit_cast<double>(bits)), count);
    }
  };
  if (spread)
    spread(f, split);
  else
    split(0, f);
  for (std::size_t t = 0; t < t_count; ++t) {
    for (std::size_t k = 0; k < f; ++k) {
      if (!std::isfinite(run.results[t * f + k])) {
        ++shard.failed_trials;
        break;
      }
    }
  }
  release(run.results);

  std::vector<sim::pipeline::Identity> identities;
  identities.reserve(f);
  for (const Read& r : run.forecasts) identities.push_back({r.workbook, r.sheet, r.cell, r.name});
  std::vector<std::string> names;
  names.reserve(a);
  for (const Sampled& s : run.assumptions) names.push_back(s.name);
  sim::pipeline::Finished outcome = sim::pipeline::finish(std::move(shards), identities, names, run.draws, trials_run,
                                                          std::string(), run.seed, spread);

  std::vector<std::optional<double>> base(f);
  for (std::size_t k = 0; k < f; ++k)
    if (std::isfinite(run.base[k])) base[k] = run.base[k];
  out::Outcomes outcomes = out::outcome_out_dropping_summaries(outcome, run.draws, names, charts, base);

  out::RunOut record;
  record.forecasts = std::move(outcomes.forecasts);
  record.scatter_draws = std::move(outcomes.scatter_draws);
  const std::uint64_t ran = outcome.evaluated;

  // The outcome's columns hold trial t at position t, as the results did: they become the
  // extract's forecast columns, and the draws its assumption columns, without a copy.
  std::vector<std::vector<double>> columns;
  columns.reserve(f);
  for (auto& r : outcome.forecasts) columns.push_back(std::move(r.values));
  outcome = {};
  Published published;
  published.extract = extract_of_columns(run.assumptions, run.forecasts, std::move(run.draws), std::move(columns),
                                         trials_run);
  published.run = wrap_run(std::move(record), std::move(run), ran);
  return published;
}

void write(jsonkit::Writer& w, const PublishedRunOut& v) {
  w.begin_object();
  write_books(w, v.book, v.books);
  w.key("run");
  out::write(w, v.run);
  w.key("assumptions");
  define::write(w, std::span<const define::DeclarationOut>(v.assumptions));
  w.key("forecasts");
  define::write(w, std::span<const define::DeclarationOut>(v.forecasts));
  w.key("formats");
  w.begin_array();
  for (const auto& [cell, format] : v.formats) {
    w.begin_array();
    w.text(cell);
    w.text(format);
    w.end_array();
  }
  w.end_array();
  w.field("seed", v.seed);
  w.field("sampling", sim::pipeline::key(v.sampling));
  w.field("mode", v.excel ? "excel" : "fast");
  w.field("started_ms", v.started_ms);
  w.field("stopped_ms", v.stopped_ms);
  if (v.precision) {
    w.key("precision");
    write(w, *v.precision);
  }
  w.end_object();
}

}  // namespace wasmapi::published
