#pragma once
// A small run driver for tests and benchmarks: worker threads claim shards (in memory) or
// blocks (streamed) in increasing order, evaluate them with their own scratch of one shared
// engine, and hand them back; in-memory shards are kept in the order they finish, streamed
// blocks are folded in block order under one lock, as the application's driver does.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calc/model/inhouse.h"
#include "calc/eval/worker.h"
#include "sim/precision.h"
#include "sim/rng.h"
#include "sim/sampler.h"
#include "sim/shards.h"
#include "sim/streaming.h"

namespace sim::testing {

// A random source for RAND cells: a keyed hash of trial and draw, the same on every thread.
struct HashSource final : calc::volatiles::RandomSource {
  std::uint64_t seed = 0;
  explicit HashSource(std::uint64_t s) : seed(s) {}
  double uniform(std::uint64_t trial, const calc::volatiles::Draw& d) const override {
    std::uint64_t h = rng::mix(seed ^ rng::mix(trial + rng::kGolden));
    h = rng::mix(h ^ (std::uint64_t{d.cell.col} << 32 | d.cell.row));
    h = rng::mix(h ^ (std::uint64_t{d.site} << 32 | d.ordinal));
    return static_cast<double>(h >> 11) * 0x1p-53;
  }
};

struct Model {
  const calc::inhouse::InHouse* engine = nullptr;
  std::vector<engine_core::graph::CellId> assumptions;
  std::vector<engine_core::graph::CellId> forecasts;
  std::shared_ptr<const calc::volatiles::RandomSource> random;
};

inline calc::inhouse::Scratch scratch_for(const Model& m) {
  calc::inhouse::Scratch scratch = m.engine->scratch();
  calc::volatiles::Volatiles v;
  v.random = m.random;
  calc::inhouse::InHouse::set_volatiles(scratch, v);
  return scratch;
}

// Runs `work(worker index)` on `threads` worker threads and joins them; the first failure.
inline tl::expected<void, std::string> on_threads(std::size_t threads, const std::function<void(std::size_t)>& work) {
  std::vector<calc::worker::Thread> started;
  for (std::size_t w = 0; w < threads; ++w) {
    auto t = calc::worker::Thread::start([&work, w] { work(w); });
    if (!t) return tl::unexpected(t.error());
    started.push_back(std::move(*t));
  }
  for (auto& t : started)
    if (auto j = t.join(); !j) return j;
  return {};
}

// A precision rule checked while an in-memory run goes, and the verdict that stopped it.
struct InMemoryPrecision {
  precision::Rule rule;
  std::optional<precision::Verdict> verdict;  // the last check's
  bool met = false;
};

// Every trial in shards of `shard` trials on `threads` threads; the shards in finishing order.
// With a precision rule, the finished shards are judged as the prefix of trials they complete
// grows, one shard at a time in trial order (running means folded in trial order, percentiles
// on the prefix's values), so the checks fall on the same trial counts and see the same values
// however the threads finish; once the rule is met, no further shard is claimed.
inline tl::expected<std::vector<pipeline::Shard>, std::string> run_in_memory(
    const Model& m, const pipeline::Columns& columns, std::uint64_t trials, std::size_t threads,
    std::uint64_t shard = 32, InMemoryPrecision* precise = nullptr) {
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<pipeline::Shard> done;
  std::optional<std::string> failure;
  // The contiguous prefix of finished trials, and what the checks keep of it.
  std::map<std::uint64_t, std::size_t> waiting;  // shard start -> index in `done`
  std::uint64_t prefix = 0, last = 0;
  std::vector<precision::Running> running(m.forecasts.size());
  std::vector<std::vector<double>> prefix_columns(m.forecasts.size());
  const auto advance = [&] {
    for (auto it = waiting.find(prefix); it != waiting.end(); it = waiting.find(prefix)) {
      const pipeline::Shard& s = done[it->second];
      waiting.erase(it);
      for (std::size_t j = 0; j < s.forecasts.size(); ++j) {
        for (double v : s.forecasts[j].values)
          if (std::isfinite(v)) running[j].add(v);
        prefix_columns[j].insert(prefix_columns[j].end(), s.forecasts[j].values.begin(), s.forecasts[j].values.end());
      }
      prefix += s.forecasts.empty() ? 0 : s.forecasts.front().values.size();
      if (precise && !precise->met && precision::due(prefix, last)) {
        last = prefix;
        precise->verdict = std::holds_alternative<precision::Mean>(precise->rule.statistic.kind)
                               ? precision::judge_running(precise->rule, running)
                               : precision::judge(precise->rule, prefix_columns);
        if (precise->verdict && precise->verdict->met) {
          precise->met = true;
          stop = true;
        }
      }
    }
  };
  auto joined = on_threads(threads, [&](std::size_t) {
    calc::inhouse::Scratch scratch = scratch_for(m);
    const auto source = [&](std::size_t k, std::uint64_t t) -> std::optional<double> {
      if (k >= columns.size() || t >= columns[k].size()) return std::nullopt;
      return columns[k][static_cast<std::size_t>(t)];
    };
    while (!stop) {
      const std::uint64_t first = next.fetch_add(shard);
      if (first >= trials) return;
      auto s = pipeline::run_shard_in(*m.engine, scratch, m.assumptions, m.forecasts, source, first,
                                      std::min(trials, first + shard));
      std::lock_guard guard(lock);
      if (!s) {
        failure = s.error();
        return;
      }
      waiting.emplace(first, done.size());
      done.push_back(std::move(*s));
      advance();
    }
  });
  if (!joined) return tl::unexpected(joined.error());
  if (failure) return tl::unexpected(*failure);
  return done;
}

// One streamed block: its draws from the sampler, evaluated, with ranks under each assumption.
inline tl::expected<streaming::Block, std::string> compute_block(const Model& m, const pipeline::Sampler& sampler,
                                                                 std::span<const pipeline::Assumption> assumptions,
                                                                 calc::inhouse::Scratch& scratch, std::uint64_t b,
                                                                 std::uint64_t n) {
  auto draws = sampler.block(b, n);
  if (!draws) return tl::unexpected(draws.error());
  const std::uint64_t start = b * streaming::kBlockTrials;
  const auto source = [&](std::size_t k, std::uint64_t t) -> std::optional<double> {
    if (k >= draws->size() || t < start || t - start >= (*draws)[k].size()) return std::nullopt;
    return (*draws)[k][static_cast<std::size_t>(t - start)];
  };
  auto shard = pipeline::run_shard_in(*m.engine, scratch, m.assumptions, m.forecasts, source, start, start + n);
  if (!shard) return tl::unexpected(shard.error());
  streaming::Block block;
  block.start = start;
  for (auto& column : shard->forecasts) {
    block.values.push_back(std::move(column.values));
    block.fail_kinds.push_back(std::move(column.counts));
  }
  for (std::size_t k = 0; k < draws->size(); ++k) {
    std::vector<double> ranks;
    ranks.reserve((*draws)[k].size());
    for (double x : (*draws)[k]) ranks.push_back(streaming::mid_cdf(assumptions[k].dist, x));
    block.ranks.push_back(std::move(ranks));
  }
  block.draws = std::move(*draws);
  return block;
}

// Blocks [run.folded / 8,192, blocks) made by `make`(thread, block index) on `threads` threads,
// each located among the bins the run had fixed when it was made and with the sample rows of
// the stride last folded (as the application's workers do), then folded in block order under
// one lock; `after_fold` runs under that lock after each fold.
inline tl::expected<void, std::string> fold_on_threads(
    streaming::Run& run, std::uint64_t blocks, std::size_t threads,
    const std::function<tl::expected<streaming::Block, std::string>(std::size_t, std::uint64_t)>& make,
    const std::function<void(streaming::Run&)>& after_fold = {}) {
  std::atomic<std::uint64_t> next{run.folded / streaming::kBlockTrials};
  std::mutex pending_lock;  // also guards `bins` and `stride`
  std::map<std::uint64_t, streaming::Block> pending;
  std::mutex state_lock;
  std::optional<std::string> failure;
  std::vector<streaming::FixedBins> state_bins, bins;
  run.fixed_bins(state_bins);
  bins = state_bins;
  std::uint64_t stride = run.sample.stride;
  auto joined = on_threads(threads, [&](std::size_t w) {
    for (;;) {
      const std::uint64_t b = next.fetch_add(1);
      if (b >= blocks) return;
      auto block = make(w, b);
      std::vector<streaming::FixedBins> now;
      std::uint64_t stride_now = 0;
      {
        std::lock_guard guard(pending_lock);
        if (!block) {
          failure = block.error();
          return;
        }
        now = bins;
        stride_now = stride;
      }
      streaming::locate(*block, now, stride_now);
      {
        std::lock_guard guard(pending_lock);
        pending.emplace(b, std::move(*block));
      }
      // Fold whatever is next in order.
      std::lock_guard state(state_lock);
      for (;;) {
        std::optional<streaming::Block> ready;
        {
          std::lock_guard guard(pending_lock);
          const auto it = pending.find(run.folded / streaming::kBlockTrials);
          if (it == pending.end()) break;
          ready = std::move(it->second);
          pending.erase(it);
        }
        if (auto f = run.fold(std::move(*ready)); !f) {
          std::lock_guard guard(pending_lock);
          failure = f.error();
          return;
        }
        const bool fresh = run.fixed_bins(state_bins);
        {
          std::lock_guard guard(pending_lock);
          if (fresh) bins = state_bins;
          stride = run.sample.stride;
        }
        if (after_fold) after_fold(run);
      }
    }
  });
  if (!joined) return tl::unexpected(joined.error());
  if (failure) return tl::unexpected(*failure);
  return {};
}

// Blocks [run.folded / 8,192, blocks) computed from the model on `threads` threads and folded in
// block order; `after_fold` runs under the state's lock after each fold.
inline tl::expected<void, std::string> run_streamed(const Model& m, const pipeline::Sampler& sampler,
                                                    std::span<const pipeline::Assumption> assumptions,
                                                    streaming::Run& run, std::uint64_t trials, std::size_t threads,
                                                    const std::function<void(streaming::Run&)>& after_fold = {}) {
  const std::uint64_t blocks = (trials + streaming::kBlockTrials - 1) / streaming::kBlockTrials;
  std::vector<std::optional<calc::inhouse::Scratch>> scratches(threads);
  return fold_on_threads(
      run, blocks, threads,
      [&](std::size_t w, std::uint64_t b) {
        if (!scratches[w]) scratches[w].emplace(scratch_for(m));
        const std::uint64_t start = b * streaming::kBlockTrials;
        return compute_block(m, sampler, assumptions, *scratches[w], b,
                             std::min(streaming::kBlockTrials, trials - start));
      },
      after_fold);
}

}  // namespace sim::testing
