// The in-memory run: rows handed out in chunks of 32 through one counter, evaluated by the
// workers, placed in row order and written whole. Under a precision rule the verdict is taken on
// the leading complete trials in trial order, at the same trial counts whatever the number of
// workers, so one seed gives the same rows on any machine.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

#include "app/cli/done.h"
#include "app/dialogs/hub_log.h"
#include "app/fast/prepare.h"
#include "app/files/files.h"
#include "sim/precision.h"

namespace vantrio::fast {

// ---- the block store

Blocks::Blocks(const cli::Stream& stream, std::uint64_t trials) : assumptions_(stream.assumptions), trials_(trials) {
  const std::size_t A = assumptions_.size();
  auto sweep = std::make_shared<std::vector<Column>>(A);
  for (const auto& row : stream.sweep)
    for (std::size_t a = 0; a < A; ++a) (*sweep)[a].push_back(a < row.size() ? row[a] : std::nan(""));
  sweep_ = std::move(sweep);
}

tl::expected<std::unique_ptr<Blocks>, std::string> Blocks::make(const cli::Stream& stream, std::uint64_t trials) {
  std::unique_ptr<Blocks> b(new Blocks(stream, trials));
  auto sampler = sim::pipeline::Sampler::make(b->assumptions_, stream.seed, stream.groups, stream.sampling);
  if (!sampler) return tl::unexpected(sampler.error());
  b->sampler_.emplace(std::move(*sampler));
  return b;
}

Blocks::Block Blocks::block(std::uint64_t k) {
  if (k == trial_blocks()) return sweep_;
  if (k > trial_blocks()) return nullptr;
  {
    std::shared_lock read(blocks_lock_);
    if (k < blocks_.size()) return blocks_[k];
  }
  std::lock_guard draw(sampler_lock_);
  for (;;) {
    std::uint64_t have = 0;
    {
      std::shared_lock read(blocks_lock_);
      if (k < blocks_.size()) return blocks_[k];
      have = blocks_.size();
    }
    const std::uint64_t n = std::min<std::uint64_t>(kBlockRows, trials_ - kBlockRows * have);
    auto drawn = sampler_->next(n);
    if (!drawn) {
      std::lock_guard slot(failure_lock_);
      failure_ = drawn.error();
      return nullptr;
    }
    auto shared = std::make_shared<const std::vector<Column>>(std::move(*drawn));
    std::unique_lock write(blocks_lock_);
    blocks_.push_back(std::move(shared));
  }
}

std::optional<std::string> Blocks::failed() const {
  std::lock_guard slot(failure_lock_);
  return failure_;
}

std::uint64_t Blocks::drawn() const {
  std::shared_lock read(blocks_lock_);
  return blocks_.size();
}

// ---- rows kept

std::vector<std::vector<double>> trial_columns(std::span<const sim::pipeline::Shard> shards, std::size_t forecasts,
                                               std::uint64_t trials) {
  std::vector<std::vector<double>> out(forecasts);
  for (const auto& shard : shards) {
    if (shard.first >= trials) continue;
    for (std::size_t f = 0; f < forecasts && f < shard.forecasts.size(); ++f) {
      const auto& values = shard.forecasts[f].values;
      const std::uint64_t take = std::min<std::uint64_t>(values.size(), trials - shard.first);
      out[f].insert(out[f].end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  return out;
}

Kept kept_rows(std::span<const bool> flags, std::uint64_t trials, std::uint64_t rows,
               std::optional<std::uint64_t> reached) {
  std::uint64_t leading = 0;
  while (leading < flags.size() && flags[leading]) ++leading;
  const std::uint64_t q = kChunkRows * leading;
  Kept k;
  if (reached) {
    k.trials = std::min({*reached, trials, q});
    const std::uint64_t first_sweep = rows > trials ? trials / kChunkRows : flags.size();
    bool all = true;
    for (std::uint64_t c = first_sweep; c < flags.size(); ++c) all = all && flags[c];
    k.sweep = all ? rows - trials : 0;
    return k;
  }
  const std::uint64_t q2 = std::min(rows, q);
  k.trials = std::min(trials, q2);
  k.sweep = q2 > trials ? q2 - trials : 0;
  return k;
}

namespace detail {
namespace {

using sim::pipeline::Shard;

// The cell an error starts from: from `cell`, the walk goes on to the first precedent holding
// the same error, until none does (the cell that made it), in the scratch of a trial just run.
CellId error_origin(const calc::inhouse::InHouse& engine, const calc::inhouse::Scratch& scratch, CellId cell,
                    std::string_view error) {
  const auto& graph = engine.model().graph;
  if (!graph) return cell;
  const auto same = [&](const CellId& c) {
    const auto reading = engine.value(scratch, c);
    const auto* e = reading ? reading->as<engine_core::value::Scalar::Error>() : nullptr;
    return e && e->text == error;
  };
  std::set<CellId> seen{cell};
  // Bounded: a chain of errors through a whole model ends at its first cell all the same.
  for (int step = 0; step < 100'000; ++step) {
    const auto precedents = graph->precedents(cell);
    const auto next = std::find_if(precedents.begin(), precedents.end(),
                                   [&](const CellId& c) { return !seen.contains(c) && same(c); });
    if (next == precedents.end()) break;
    cell = *next;
    seen.insert(cell);
  }
  return cell;
}

// For a run none of whose trials gave a number: per forecast, what its trials gave and, from a
// rerun of its first failed trial, the cell the error starts from.
std::vector<std::string> no_number_failures(const Prepared& p, const sim::pipeline::Placed& placed,
                                            const std::function<std::optional<double>(std::size_t, std::uint64_t)>& draw) {
  std::vector<std::string> out;
  for (std::size_t j = 0; j < placed.forecasts.size() && j < p.forecasts.size(); ++j) {
    const auto& column = placed.forecasts[j];
    const std::string origin = column.first_failure ? failure_origin(p, j, *column.first_failure, draw) : "";
    out.push_back(cli::failure_text(column.counts, origin));
  }
  return out;
}

// What the workers of an in-memory run share.
struct MemoryShared {
  std::uint64_t N = 0, R = 0, C = 0, first_sweep = 0;
  std::size_t F = 0, A = 0;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::unique_ptr<std::atomic<bool>[]> flags;
  std::mutex slots_lock;
  std::vector<std::optional<Shard>> slots;  // by chunk
  // The precision rule's state: the leading complete chunks folded in trial order.
  std::optional<sim::precision::Rule> rule;
  std::mutex judge_lock;
  std::uint64_t prefix = 0;  // chunks folded
  std::uint64_t last = 0;    // trials at the last verdict
  std::vector<sim::precision::Running> moments;
  std::atomic<std::uint64_t> reached{0};
  std::atomic<bool> finished{false};
  std::mutex wake_lock;
  std::condition_variable wake;
  std::filesystem::path stop;
  // Set once the stop file is seen or the run is abandoned: a trial in progress ends at once.
  std::atomic<bool> halt{false};
};

// Chunks a worker takes between two looks for the stop file.
constexpr std::uint64_t kStopLook = 64;

void raise_to(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load();
  while (cur < v && !a.compare_exchange_weak(cur, v)) {
  }
}

// Folds the chunks that extend the complete prefix, in chunk order, judging whenever a check
// falls due: the trial counts judged and their verdicts depend only on the trials, never on
// which worker finished first.
void advance(MemoryShared& s) {
  std::lock_guard judge(s.judge_lock);
  while (s.reached.load() == 0 && s.prefix < s.C && s.flags[s.prefix].load(std::memory_order_acquire)) {
    const std::uint64_t chunk = s.prefix;
    const std::uint64_t start = chunk * kChunkRows;
    if (start >= s.N) {
      s.prefix = s.C;  // only sweep rows remain: nothing more to judge
      break;
    }
    const std::uint64_t end = std::min(s.N, start + kChunkRows);
    const bool mean = std::holds_alternative<sim::precision::Mean>(s.rule->statistic.kind);
    if (mean) {
      std::lock_guard slots(s.slots_lock);
      const Shard& shard = *s.slots[chunk];
      for (std::size_t f = 0; f < s.F && f < shard.forecasts.size(); ++f)
        for (std::uint64_t i = 0; i < end - start && i < shard.forecasts[f].values.size(); ++i) {
          const double x = shard.forecasts[f].values[i];
          if (std::isfinite(x)) s.moments[f].add(x);
        }
    }
    s.prefix = chunk + 1;
    const std::uint64_t n = end;
    if (!sim::precision::due(n, s.last)) continue;
    s.last = n;
    std::optional<sim::precision::Verdict> verdict;
    if (mean) {
      verdict = sim::precision::judge_running(*s.rule, s.moments);
    } else {
      std::vector<Shard> leading;
      {
        std::lock_guard slots(s.slots_lock);
        for (std::uint64_t c = 0; c < s.prefix; ++c) leading.push_back(*s.slots[c]);
      }
      verdict = sim::precision::judge(*s.rule, trial_columns(leading, s.F, n));
    }
    if (verdict && verdict->met) {
      s.reached.store(n);
      raise_to(s.next, s.first_sweep);
      dialogs::hub_log(fmt::format("run: precision reached at {} trials (worst {:.2f}%)", n, verdict->width));
    }
  }
}

}  // namespace

std::string failure_origin(const Prepared& p, std::size_t forecast, std::uint64_t trial,
                           const std::function<std::optional<double>(std::size_t, std::uint64_t)>& draw) {
  if (forecast >= p.forecasts.size()) return {};
  auto scratch = worker_scratch(p);
  const auto rerun =
      sim::pipeline::run_shard_in(*p.engine, scratch, p.assumptions, p.forecasts, draw, trial, trial + 1);
  const auto reading = p.engine->value(scratch, p.forecasts[forecast]);
  const auto* e = reading ? reading->as<engine_core::value::Scalar::Error>() : nullptr;
  if (!rerun || !e) return {};
  const CellId at = error_origin(*p.engine, scratch, p.forecasts[forecast], e->text);
  std::string origin = at.display();
  if (p.books.size() <= 1) origin = at.sheet.sheet() + origin.substr(origin.rfind('!'));
  return origin;
}

tl::expected<Ended, std::string> in_memory(const std::filesystem::path& folder, const cli::RunFiles& files,
                                           const std::filesystem::path& results,
                                           const wasmapi::settings::RunSettings& settings, Prepared& p,
                                           unsigned processors) {
  MemoryShared s;
  s.N = files.trials;
  s.R = files.rows;
  s.C = (s.R + kChunkRows - 1) / kChunkRows;
  s.first_sweep = s.R > s.N ? s.N / kChunkRows : s.C;
  s.F = p.forecasts.size();
  s.A = p.assumptions.size();
  s.flags = std::make_unique<std::atomic<bool>[]>(s.C);
  for (std::uint64_t c = 0; c < s.C; ++c) s.flags[c].store(false);
  s.slots.resize(s.C);
  s.rule = settings.precision;
  s.moments.resize(s.F);
  s.stop = folder / "stop";
  const unsigned W = static_cast<unsigned>(std::min<std::uint64_t>(processors, std::max<std::uint64_t>(s.R, 1)));

  const auto& engine = *p.engine;
  Blocks* blocks = p.blocks.get();
  auto worker = [&](unsigned) -> std::optional<std::string> {
    {
      // Built when the worker takes its first chunk: a run of fewer chunks than workers leaves
      // some with none, and a scratch copies every literal of the model.
      std::optional<calc::inhouse::Scratch> scratch;
      std::uint64_t cached_number = UINT64_MAX;
      Blocks::Block cached;
      auto value = [&](std::size_t a, std::uint64_t r) -> std::optional<double> {
        if (p.drawn) return p.drawn->at(a, r);
        if (!blocks) {
          if (r >= s.R || a >= s.A) return std::nullopt;
          return p.samples[r * s.A + a];
        }
        const bool trial = r < s.N;
        const std::uint64_t number = trial ? r / kBlockRows : blocks->trial_blocks();
        const std::uint64_t offset = trial ? r % kBlockRows : r - s.N;
        if (number != cached_number) {
          cached = blocks->block(number);
          cached_number = cached ? number : UINT64_MAX;
        }
        if (!cached || a >= cached->size() || offset >= (*cached)[a].size()) return std::nullopt;
        return (*cached)[a][offset];
      };
      // The stop file is looked for before the first chunk and then every kStopLook chunks: a
      // look is a system call, dearer than a chunk of a light model's trials, and between looks
      // the progress writer's own look (every 250 ms) reaches every worker through `halt`.
      std::uint64_t taken = 0;
      for (;;) {
        const std::uint64_t k = s.next.fetch_add(1);
        if (k >= s.C || s.halt.load()) return std::nullopt;
        if (taken++ % kStopLook == 0 && std::filesystem::exists(s.stop)) {
          s.halt.store(true);
          return std::nullopt;
        }
        const std::uint64_t start = k * kChunkRows, end = std::min(s.R, start + kChunkRows);
        if (!scratch) {
          scratch.emplace(worker_scratch(p));
          scratch->stop = &s.halt;
        }
        auto shard = sim::pipeline::run_shard_in(engine, *scratch, p.assumptions, p.forecasts, value, start, end);
        if (!shard) return shard.error();
        if (shard->stopped) return std::nullopt;  // the chunk stays undone
        {
          std::lock_guard slots(s.slots_lock);
          s.slots[k] = std::move(*shard);
        }
        s.flags[k].store(true, std::memory_order_release);
        s.done.fetch_add(end - start);
        if (s.rule && s.reached.load() == 0) advance(s);
      }
    }
  };

  // Progress: the done rows over R, rewritten when they change. The stop file is looked for
  // here too, so that it reaches a trial whose recalculation takes minutes.
  auto progress = [&] {
    std::optional<std::uint64_t> written;
    std::unique_lock lock(s.wake_lock);
    while (!s.finished.load()) {
      const std::uint64_t d = s.done.load();
      if (d != written) {
        write_progress(folder, d, s.R);
        written = d;
      }
      if (!s.halt.load() && std::filesystem::exists(s.stop)) s.halt.store(true);
      s.wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return s.finished.load(); });
    }
  };

  const auto failure = run_threads(
      W, worker, progress,
      [&] {
        {
          std::lock_guard lock(s.wake_lock);
          s.finished.store(true);
        }
        s.wake.notify_all();
      },
      [&] {
        s.next.store(s.C);
        s.halt.store(true);
      });
  if (failure) return tl::unexpected(*failure);

  write_progress(folder, s.done.load(), s.R);
  if (blocks)
    if (auto why = blocks->failed()) return tl::unexpected(*why);

  std::unique_ptr<bool[]> flags(new bool[s.C]);
  for (std::uint64_t c = 0; c < s.C; ++c) flags[c] = s.flags[c].load(std::memory_order_acquire);
  const std::uint64_t reached = s.reached.load();
  const Kept kept = kept_rows(std::span<const bool>(flags.get(), s.C), s.N, s.R,
                              reached ? std::optional<std::uint64_t>(reached) : std::nullopt);

  // The kept rows go straight from each chunk's shard to their place in the file's rows (the
  // first K trial rows, then the first S sweep rows): no whole columns are laid out first.
  // The texts of the failure kinds the rows' NaNs name by a hash go to the finishing.
  std::vector<double> out((kept.trials + kept.sweep) * s.F, std::numeric_limits<double>::quiet_NaN());
  // Merged as the counts merge them: at most the smallest kMaxOtherKinds other kinds a forecast.
  std::vector<sim::pipeline::FailKinds> kinds(s.F);
  for (std::uint64_t c = 0; c < s.C; ++c) {
    if (!s.slots[c]) continue;
    const Shard& shard = *s.slots[c];
    for (std::size_t f = 0; f < s.F && f < shard.forecasts.size(); ++f) {
      const auto& values = shard.forecasts[f].values;
      for (std::uint64_t i = 0; i < values.size(); ++i) {
        const std::uint64_t r = shard.first + i;
        const bool trial = r < kept.trials, sweep = r >= s.N && r - s.N < kept.sweep;
        if (trial || sweep) out[(trial ? r : kept.trials + (r - s.N)) * s.F + f] = values[i];
      }
      kinds[f].merge(shard.forecasts[f].counts);
    }
  }
  if (auto w = files::replace_doubles(results, out); !w)
    return tl::unexpected(fmt::format("writing the results: {}", w.error()));

  std::vector<double> draws;
  if (blocks) {
    draws.reserve((kept.trials + kept.sweep) * s.A);
    Blocks::Block current;
    std::uint64_t number = UINT64_MAX;
    for (std::uint64_t r = 0; r < kept.trials; ++r) {
      if (r / kBlockRows != number) {
        number = r / kBlockRows;
        current = blocks->block(number);
        if (!current) return tl::unexpected(std::string("a block the run used is missing"));
      }
      for (std::size_t a = 0; a < s.A; ++a) draws.push_back((*current)[a][r % kBlockRows]);
    }
    const auto sweep = blocks->block(blocks->trial_blocks());
    for (std::uint64_t i = 0; i < kept.sweep; ++i)
      for (std::size_t a = 0; a < s.A; ++a) draws.push_back((*sweep)[a][i]);
    if (auto w = files::replace_doubles((files.own.empty() ? folder : files.own) / "samples.bin", draws); !w)
      return tl::unexpected(fmt::format("writing the draws: {}", w.error()));
  }

  dialogs::hub_log(fmt::format("run: the engine ran {} of {} rows in {} ms on {} threads{}{}", kept.trials + kept.sweep,
                               s.R, elapsed_ms(p.started), W,
                               reached ? fmt::format(", cut at {} trials", kept.trials) : std::string(),
                               blocks ? fmt::format(", {} blocks drawn", blocks->drawn()) : std::string()));
  Done d;
  if (std::none_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kept.trials * s.F),
                   [](double v) { return std::isfinite(v); })) {
    const auto draw = [&](std::size_t a, std::uint64_t r) -> std::optional<double> {
      if (p.drawn) return p.drawn->at(a, r);
      if (!blocks) return r < s.R && a < s.A ? std::optional(p.samples[r * s.A + a]) : std::nullopt;
      const auto block = blocks->block(r < s.N ? r / kBlockRows : blocks->trial_blocks());
      const std::uint64_t offset = r < s.N ? r % kBlockRows : r - s.N;
      if (!block || a >= block->size() || offset >= (*block)[a].size()) return std::nullopt;
      return (*block)[a][offset];
    };
    // Only a run that failed as a whole lays its shards out in whole columns.
    std::vector<Shard> shards;
    for (auto& slot : s.slots)
      if (slot) shards.push_back(std::move(*slot));
    d.failures = no_number_failures(p, sim::pipeline::place(shards, s.F, s.R), draw);
  }
  d.outcome.trials = kept.trials + kept.sweep;
  d.outcome.of = s.R;
  if (reached) d.outcome.cut = kept.trials;
  d.notes = std::move(p.notes);
  d.held.results = std::move(out);
  d.held.samples = blocks ? std::move(draws) : std::move(p.samples);
  if (p.drawn) d.held.drawn = files.drawn;
  for (const auto& counted : kinds)
    for (const auto& [kind, n] : counted.counts())
      if (!sim::pipeline::fixed_kind(kind)) d.kinds.push_back(kind);
  return Ended{std::move(d)};
}

}  // namespace detail
}  // namespace vantrio::fast
