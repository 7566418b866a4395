#include "sim/shards.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "sim/correlate.h"

namespace sim::pipeline {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string_view non_finite_text(double x) { return std::isnan(x) ? "NaN" : x > 0 ? "inf" : "-inf"; }

bool all_finite(std::span<const double> xs) {
  return std::all_of(xs.begin(), xs.end(), [](double x) { return std::isfinite(x); });
}

}  // namespace

std::optional<std::string> kind_of(const calc::model::Reading& reading) {
  using engine_core::value::Scalar;
  if (!reading) return fmt::format("<unsupported {}>", reading.error());
  const Scalar& v = *reading;
  if (const auto* n = v.as<Scalar::Number>()) {
    if (std::isfinite(n->value)) return std::nullopt;
    return fmt::format("non-finite ({})", non_finite_text(n->value));
  }
  if (v.as<Scalar::Empty>()) return std::string("<empty>");
  if (const auto* b = v.as<Scalar::Bool>()) return std::string(b->value ? "boolean (true)" : "boolean (false)");
  if (const auto* t = v.as<Scalar::Text>()) return t->value;
  if (const auto* e = v.as<Scalar::Error>()) return e->text;
  return std::string("<empty>");
}

tl::expected<Shard, std::string> run_shard_in(const calc::inhouse::InHouse& engine, calc::inhouse::Scratch& scratch,
                                              std::span<const engine_core::graph::CellId> assumptions,
                                              std::span<const engine_core::graph::CellId> forecasts,
                                              ValueSource source, std::uint64_t first, std::uint64_t end) {
  Shard shard;
  if (auto ran = run_shard_into(engine, scratch, assumptions, forecasts, source, first, end, shard); !ran)
    return tl::unexpected(std::move(ran.error()));
  return shard;
}

tl::expected<void, std::string> run_shard_into(const calc::inhouse::InHouse& engine, calc::inhouse::Scratch& scratch,
                                               std::span<const engine_core::graph::CellId> assumptions,
                                               std::span<const engine_core::graph::CellId> forecasts,
                                               ValueSource source, std::uint64_t first, std::uint64_t end,
                                               Shard& shard) {
  shard.first = first;
  shard.failed_trials = 0;
  shard.stopped = false;
  const std::uint64_t n = end > first ? end - first : 0;
  shard.forecasts.resize(forecasts.size());
  for (ShardColumn& column : shard.forecasts) {
    column.values.clear();
    column.values.reserve(static_cast<std::size_t>(n));
    column.counts = FailKinds{};
    column.first_failure.reset();
  }
  // Each assumption cell is looked up once; a trial then stores its draws directly. A cell
  // that does not resolve fails the shard where setting it would have. The list is the thread's
  // own, kept from shard to shard.
  thread_local std::vector<tl::expected<calc::inhouse::InHouse::Input, std::string>> inputs;
  inputs.clear();
  for (const auto& cell : assumptions) inputs.push_back(engine.input(cell));
  // The forecasts too: a reading by cell looks its sheet up by name, comparing the names' texts,
  // in every trial.
  thread_local std::vector<calc::inhouse::InHouse::Output> outputs;
  outputs.clear();
  for (const auto& cell : forecasts) outputs.push_back(engine.output(cell));
  for (std::uint64_t t = first; t < end; ++t) {
    scratch.env.trial = t;
    for (std::size_t k = 0; k < assumptions.size(); ++k) {
      const std::optional<double> x = source(k, t);
      if (!x) return tl::unexpected(fmt::format("no draw for assumption {} trial {}", k, t));
      if (!inputs[k]) return tl::unexpected(inputs[k].error());
      engine.set(scratch, *inputs[k], *x);
    }
    engine.run(scratch);
    if (scratch.stopped) {
      shard.stopped = true;
      return {};
    }
    bool failed = false;
    for (std::size_t j = 0; j < forecasts.size(); ++j) {
      ShardColumn& column = shard.forecasts[j];
      const calc::model::Reading reading = engine.value(scratch, outputs[j]);
      const auto* number = reading ? reading->as<engine_core::value::Scalar::Number>() : nullptr;
      if (number && std::isfinite(number->value)) {
        column.values.push_back(number->value);
        continue;
      }
      // The NaN carries its kind, so that results written to a file still say why.
      const std::string kind = *kind_of(reading);
      column.values.push_back(failed_value(kind));
      column.counts.add(kind, 1);
      if (!column.first_failure) column.first_failure = t;
      failed = true;
    }
    if (failed) ++shard.failed_trials;
  }
  return {};
}

Placed place(std::span<const Shard> shards, std::size_t forecasts, std::uint64_t trials) {
  Placed placed;
  placed.forecasts.resize(forecasts);
  for (ShardColumn& column : placed.forecasts) column.values.assign(static_cast<std::size_t>(trials), kNaN);
  for (const Shard& shard : shards) {
    for (std::size_t j = 0; j < forecasts && j < shard.forecasts.size(); ++j) {
      const ShardColumn& from = shard.forecasts[j];
      ShardColumn& to = placed.forecasts[j];
      if (shard.first < trials) {
        const std::uint64_t room = trials - shard.first;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(room, from.values.size()));
        std::copy_n(from.values.begin(), count, to.values.begin() + static_cast<std::ptrdiff_t>(shard.first));
      }
      to.counts.merge(from.counts);
      if (from.first_failure && (!to.first_failure || *from.first_failure < *to.first_failure))
        to.first_failure = from.first_failure;
    }
    placed.failed_trials += shard.failed_trials;
    placed.evaluated += shard.forecasts.empty() ? 0 : shard.forecasts.front().values.size();
  }
  return placed;
}

namespace {

// Up to this many whole columns on each side are ranked at once (a machine's processors, about).
constexpr std::size_t kRankedAtOnce = 8;

Finished finish_forecasts(Finished out, Placed& placed, std::span<const std::string> assumption_names,
                          std::span<const std::vector<double>> assumption_columns, const std::vector<double>& by_ranks,
                          const std::vector<char>& ranked);

Finished finish_placed(Placed placed, std::span<const Identity> forecasts,
                       std::span<const std::string> assumption_names,
                       std::span<const std::vector<double>> assumption_columns, std::uint64_t trials,
                       std::string passed_text, std::uint64_t passed_number, const Spread& spread) {
  Finished out;
  out.passed_text = std::move(passed_text);
  out.passed_number = passed_number;
  out.trials = trials;
  out.evaluated = placed.evaluated;
  out.failed_trials = placed.failed_trials;

  const std::size_t fc = forecasts.size();
  const std::size_t ac = assumption_columns.size();
  out.forecasts.resize(fc);
  for (std::size_t i = 0; i < fc; ++i) {
    out.forecasts[i].identity = forecasts[i];
    out.forecasts[i].values = std::move(placed.forecasts[i].values);
  }

  // Sorting dominates at a million trials: each forecast column is sorted once, and its order
  // gives both its summary's sorted values and, for a forecast that failed in no trial, its
  // mid-ranks, correlated directly with every whole assumption column of the same length (their
  // pairs are all the trials). Only the smaller side's ranked columns are held at once; the other
  // side's are ranked one at a time into one buffer per piece of the spread. Each column's work
  // is its own, so the pieces may run at once: one set of sort buffers a piece, and one set for
  // all when nothing is spread.
  std::vector<double> by_ranks(fc * ac, 0.0);
  std::vector<char> ranked(fc * ac, 0);
  std::vector<char> whole(fc, 0);
  std::vector<std::size_t> whole_a;
  for (std::size_t i = 0; i < fc; ++i) {
    const auto& v = out.forecasts[i].values;
    whole[i] = v.size() >= 2 && all_finite(v);
  }
  for (std::size_t a = 0; a < ac; ++a)
    if (assumption_columns[a].size() == trials && all_finite(assumption_columns[a])) whole_a.push_back(a);
  const std::size_t whole_f = static_cast<std::size_t>(std::count(whole.begin(), whole.end(), 1));
  const bool hold_forecasts = whole_f <= whole_a.size();
  // Distinct (i, a) cells of the tables: pieces never write the same one.
  const auto set = [&](std::size_t i, std::size_t a, double rho) {
    by_ranks[i * ac + a] = rho;
    ranked[i * ac + a] = 1;
  };
  correlate::Ascending own_sorter;
  std::vector<double> own_one;
  const auto each = [&](std::size_t count,
                        const std::function<void(std::size_t, correlate::Ascending&, std::vector<double>&)>& body) {
    if (count == 0) return;
    if (!spread) {
      for (std::size_t k = 0; k < count; ++k) body(k, own_sorter, own_one);
      return;
    }
    spread(count, [&](std::size_t begin, std::size_t end) {
      correlate::Ascending sorter;
      std::vector<double> one;
      for (std::size_t k = begin; k < end; ++k) body(k, sorter, one);
    });
  };
  // With few columns on either side, every column is sorted and ranked at once, each on its own
  // piece: the pieces hold no more ranked columns than they would one at a time on as many
  // threads, and the run waits for one sort rather than one of each side in turn.
  if (whole_f > 0 && !whole_a.empty() && std::max(whole_f, whole_a.size()) <= kRankedAtOnce) {
    std::vector<std::vector<double>> forecast_ranks(fc), assumption_ranks(whole_a.size());
    each(fc + whole_a.size(), [&](std::size_t k, correlate::Ascending& sorter, std::vector<double>&) {
      if (k >= fc) {
        const auto& column = assumption_columns[whole_a[k - fc]];
        (void)sorter.order(column);
        correlate::mid_ranks(column, sorter, assumption_ranks[k - fc]);
        return;
      }
      const auto& values = out.forecasts[k].values;
      (void)sorter.order(values);
      out.forecasts[k].summary = stats::Summary::of(values, sorter);
      if (whole[k]) correlate::mid_ranks(values, sorter, forecast_ranks[k]);
    });
    for (std::size_t i = 0; i < fc; ++i)
      if (whole[i])
        for (std::size_t k = 0; k < whole_a.size(); ++k)
          set(i, whole_a[k], correlate::pearson(assumption_ranks[k], forecast_ranks[i]));
    return finish_forecasts(std::move(out), placed, assumption_names, assumption_columns, by_ranks, ranked);
  }
  // The held ranks: of every whole assumption, or of every whole forecast (by forecast).
  std::vector<std::vector<double>> held;
  if (whole_f > 0 && !whole_a.empty() && !hold_forecasts) {
    held.resize(whole_a.size());
    each(whole_a.size(), [&](std::size_t k, correlate::Ascending& sorter, std::vector<double>&) {
      const auto& column = assumption_columns[whole_a[k]];
      (void)sorter.order(column);
      correlate::mid_ranks(column, sorter, held[k]);
    });
  } else if (hold_forecasts) {
    held.resize(fc);
  }
  each(fc, [&](std::size_t i, correlate::Ascending& sorter, std::vector<double>& one) {
    const auto& values = out.forecasts[i].values;
    (void)sorter.order(values);
    out.forecasts[i].summary = stats::Summary::of(values, sorter);
    if (!whole[i] || whole_a.empty()) return;
    if (hold_forecasts) {
      correlate::mid_ranks(values, sorter, held[i]);
      return;
    }
    correlate::mid_ranks(values, sorter, one);
    for (std::size_t k = 0; k < whole_a.size(); ++k) set(i, whole_a[k], correlate::pearson(held[k], one));
  });
  if (hold_forecasts && whole_f > 0)
    each(whole_a.size(), [&](std::size_t k, correlate::Ascending& sorter, std::vector<double>& one) {
      const std::size_t a = whole_a[k];
      const auto& column = assumption_columns[a];
      (void)sorter.order(column);
      correlate::mid_ranks(column, sorter, one);
      for (std::size_t i = 0; i < fc; ++i)
        if (whole[i]) set(i, a, correlate::pearson(one, held[i]));
    });
  held = {};
  own_one = {};
  return finish_forecasts(std::move(out), placed, assumption_names, assumption_columns, by_ranks, ranked);
}

// The sensitivities (rank correlations taken beforehand where `ranked` says so, the others
// here), failure counts and first failures of every forecast.
Finished finish_forecasts(Finished out, Placed& placed, std::span<const std::string> assumption_names,
                          std::span<const std::vector<double>> assumption_columns, const std::vector<double>& by_ranks,
                          const std::vector<char>& ranked) {
  const auto name_of = [&](std::size_t a) { return a < assumption_names.size() ? assumption_names[a] : std::string(); };
  const std::size_t fc = out.forecasts.size();
  const std::size_t ac = assumption_columns.size();
  for (std::size_t i = 0; i < fc; ++i) {
    ShardColumn& column = placed.forecasts[i];
    ForecastResult& r = out.forecasts[i];
    for (std::size_t a = 0; a < ac; ++a) {
      const double rho =
          ranked[i * ac + a] ? by_ranks[i * ac + a] : correlate::spearman(assumption_columns[a], r.values);
      if (std::isfinite(rho) && std::fabs(rho) >= kMinSensitivity) r.sensitivities.push_back({a, name_of(a), rho});
    }
    std::stable_sort(r.sensitivities.begin(), r.sensitivities.end(),
                     [](const Sensitivity& x, const Sensitivity& y) { return std::fabs(x.rho) > std::fabs(y.rho); });

    for (const auto& [kind, n] : column.counts.counts()) r.counts.emplace_back(kind, n);
    std::stable_sort(r.counts.begin(), r.counts.end(), [](const auto& x, const auto& y) { return x.second > y.second; });

    if (column.first_failure) {
      const std::uint64_t t = *column.first_failure;
      for (std::size_t a = 0; a < assumption_columns.size(); ++a) {
        const auto& col = assumption_columns[a];
        r.first_failure_inputs.emplace_back(name_of(a), t < col.size() ? col[static_cast<std::size_t>(t)] : kNaN);
      }
    }
    const std::uint64_t finite = r.summary ? r.summary->count : 0;
    r.failed = placed.evaluated > finite ? placed.evaluated - finite : 0;
  }
  return out;
}

}  // namespace

Finished finish(std::span<const Shard> shards, std::span<const Identity> forecasts,
                std::span<const std::string> assumption_names, std::span<const std::vector<double>> assumption_columns,
                std::uint64_t trials, std::string passed_text, std::uint64_t passed_number, const Spread& spread) {
  return finish_placed(place(shards, forecasts.size(), trials), forecasts, assumption_names, assumption_columns, trials,
                       std::move(passed_text), passed_number, spread);
}

Finished finish(std::vector<Shard>&& shards, std::span<const Identity> forecasts,
                std::span<const std::string> assumption_names, std::span<const std::vector<double>> assumption_columns,
                std::uint64_t trials, std::string passed_text, std::uint64_t passed_number, const Spread& spread) {
  // One shard of every trial, column for column: its columns are the placed columns as they are.
  const bool whole = shards.size() == 1 && shards[0].first == 0 && shards[0].forecasts.size() == forecasts.size() &&
                     std::all_of(shards[0].forecasts.begin(), shards[0].forecasts.end(),
                                 [&](const ShardColumn& c) { return c.values.size() == trials; });
  if (!whole) {
    Placed placed = place(shards, forecasts.size(), trials);
    shards.clear();
    return finish_placed(std::move(placed), forecasts, assumption_names, assumption_columns, trials,
                         std::move(passed_text), passed_number, spread);
  }
  Placed placed;
  placed.failed_trials = shards[0].failed_trials;
  placed.evaluated = trials;
  placed.forecasts = std::move(shards[0].forecasts);
  shards.clear();
  return finish_placed(std::move(placed), forecasts, assumption_names, assumption_columns, trials,
                       std::move(passed_text), passed_number, spread);
}

}  // namespace sim::pipeline
