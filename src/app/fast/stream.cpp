// Streamed runs: blocks of 8,192 trials drawn and evaluated by the workers, folded strictly in
// block order into the fixed-size state, which a writer saves to "checkpoint.json" at an
// interval; a run with the same key resumes from it and gives an uninterrupted run's results.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dialogs/hub_log.h"
#include "app/fast/prepare.h"
#include "app/files/files.h"
#include "app/main/newer.h"
#include "engine_core/reference/a1.h"
#include "engine_core/reference/books.h"
#include "jsonkit/strict.h"
#include "jsonkit/writer.h"
#include "sim/precision.h"

namespace vantrio::fast {
namespace {

std::string bits(double v) { return fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v)); }

std::string text_of(std::string_view s) {
  std::string out;
  jsonkit::append_escaped(out, s);
  return out;
}

// The sampling definition: assumptions, correlation groups, method and sweep rows, numbers by
// their bits.
std::string render(const cli::Stream& stream) {
  std::string out = "assumptions[";
  for (const auto& a : stream.assumptions)
    out += fmt::format("({} {} {})", text_of(a.name), a.dist.debug_text(),
                       a.correlation_group ? text_of(*a.correlation_group) : std::string("none"));
  out += "]groups[";
  for (const auto& g : stream.groups) {
    out += '(';
    out += text_of(g.group);
    out += " members";
    for (std::size_t m : g.members) out += fmt::format(" {}", m);
    out += " matrix";
    for (const auto& row : g.matrix) {
      out += " [";
      for (double v : row) out += bits(v) + " ";
      out += "]";
    }
    out += ")";
  }
  out += fmt::format("]sampling {} sweep[", sim::pipeline::key(stream.sampling));
  for (const auto& row : stream.sweep) {
    out += "[";
    for (double v : row) out += bits(v) + " ";
    out += "]";
  }
  out += "]";
  return out;
}

struct Outer {
  std::string key;
  std::uint64_t trials = 0;
  std::string run;  // the state's JSON text
};

tl::expected<Outer, std::string> read_outer(std::string_view text) {
  auto parsed = jsonkit::parse(text, jsonkit::Limits{9});
  if (!parsed) return tl::unexpected(parsed.error().text);
  const jsonkit::Json& top = *parsed;
  const jsonkit::Json *key = nullptr, *trials = nullptr, *run = nullptr;
  if (top.is_object()) {
    for (auto it = top.begin(); it != top.end(); ++it) {
      if (it.key() == "key") key = &it.value();
      if (it.key() == "trials") trials = &it.value();
      if (it.key() == "run") run = &it.value();
    }
  } else if (top.is_array() && top.size() == 3) {
    key = &top[0];
    trials = &top[1];
    run = &top[2];
  } else {
    return tl::unexpected(std::string("not a checkpoint"));
  }
  if (!key) return tl::unexpected(std::string("missing field `key`"));
  if (!trials) return tl::unexpected(std::string("missing field `trials`"));
  if (!run) return tl::unexpected(std::string("missing field `run`"));
  if (!key->is_string()) return tl::unexpected(std::string("`key` is not a text"));
  if (!trials->is_number_unsigned()) return tl::unexpected(std::string("`trials` is not a whole number"));
  if (!run->is_object()) return tl::unexpected(std::string("`run` is not an object"));
  return Outer{key->get<std::string>(), trials->get<std::uint64_t>(), run->dump()};
}

}  // namespace

tl::expected<Checkpoint, std::string> read_checkpoint(std::string_view text, std::size_t forecasts,
                                                      std::size_t assumptions) {
  auto outer = read_outer(text);
  if (!outer) return tl::unexpected(outer.error());
  auto state = sim::streaming::read_state(outer->run, forecasts, assumptions);
  if (!state) return tl::unexpected(state.error());
  return Checkpoint{std::move(outer->key), outer->trials, std::move(*state)};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> checkpoint_counts(std::string_view text) {
  const auto outer = read_outer(text);
  if (!outer) return std::nullopt;
  const auto run = jsonkit::parse(outer->run, jsonkit::Limits{8});
  if (!run || !run->is_object() || !run->contains("folded")) return std::nullopt;
  const auto& folded = (*run)["folded"];
  if (!folded.is_number_unsigned()) return std::nullopt;
  const auto n = folded.get<std::uint64_t>();
  if (n > outer->trials) return std::nullopt;
  return std::pair{n, outer->trials};
}

std::optional<std::string> unusable(const Checkpoint& c, std::string_view key, std::uint64_t trials) {
  if (key.empty()) return std::string("the run has no key");
  if (c.key != key) return fmt::format("it belongs to another run ({})", c.key);
  if (c.trials != trials) return fmt::format("it is for {} trials, the run has {}", c.trials, trials);
  if (c.run.folded > trials) return fmt::format("it folded {} of {} trials", c.run.folded, trials);
  if (c.run.folded % kStreamBlock != 0)
    return fmt::format("its {} folded trials are not whole blocks of {}", c.run.folded, kStreamBlock);
  return std::nullopt;
}

namespace {

std::mutex& hook_lock() {
  static std::mutex m;
  return m;
}
std::function<void(std::uint64_t)>& checkpoint_hook() {
  static std::function<void(std::uint64_t)> hook;
  return hook;
}

}  // namespace

void on_checkpoint(std::function<void(std::uint64_t folded)> hook) {
  const std::lock_guard l(hook_lock());
  checkpoint_hook() = std::move(hook);
}

tl::expected<std::uint64_t, std::string> write_checkpoint(const std::filesystem::path& folder, std::string_view key,
                                                          std::uint64_t trials, std::mutex& lock,
                                                          const sim::streaming::Run& state) {
  std::string run;
  std::uint64_t folded = 0;
  {
    std::lock_guard hold(lock);
    run = sim::streaming::write_state(state);
    folded = state.folded;
  }
  const std::string text = fmt::format("{{\"key\":{},\"trials\":{},\"run\":{}}}", text_of(key), trials, run);
  const auto tmp = folder / "checkpoint.json.tmp";
  std::error_code ec;
  {
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return tl::unexpected(std::string(std::strerror(errno)));
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int e = errno;
    if (std::fclose(f) != 0 || !ok) {
      std::filesystem::remove(tmp, ec);
      return tl::unexpected(std::string(std::strerror(ok ? errno : e)));
    }
  }
  std::filesystem::rename(tmp, folder / "checkpoint.json", ec);
  if (ec) return tl::unexpected(ec.message());
  return folded;
}

std::string run_key(std::span<const engine_core::merge::Source> books,
                    const std::function<bool(const engine_core::merge::Source&, const engine_core::merge::Cell&)>&
                        is_volatile,
                    std::optional<double> clock, const cli::Stream& stream, std::uint64_t trials) {
  std::string workbooks;
  for (const auto& book : books) {
    engine_core::merge::Source copy = book;
    for (auto& cell : copy.cells)
      if (is_volatile(book, cell)) cell.cached.reset();
    workbooks += copy.debug();
    workbooks += "\n";
  }
  if (clock) workbooks += "clock " + bits(*clock);
  // key_id hashes book, 0xFF, sheet, 0xFF: the version, then both renderings, each closed by 0xFF.
  // The application's version is part of the key: a checkpoint of another release never resumes.
  const std::uint64_t fingerprint = engine_core::books::key_id(vantrio::kVersion, workbooks + '\xFF' + render(stream));
  return fmt::format("{:016x}-{}-{}", fingerprint, stream.seed, trials);
}

namespace detail {

std::uint64_t stream_window(unsigned workers, std::size_t forecasts, std::size_t assumptions) {
  const std::uint64_t w = std::max(1u, workers);
  // A trial's share of a block's buffers: per forecast its value, its finite copy, its trial
  // number and its bin keys (about 40 bytes); per assumption its draw, its rank, the rank's row
  // copy, and its sums by bin under each forecast.
  const double per_trial = 40.0 * static_cast<double>(forecasts) + 24.0 * static_cast<double>(assumptions) +
                           8.0 * static_cast<double>(forecasts) * static_cast<double>(assumptions);
  const double block = std::max(1.0, per_trial * static_cast<double>(kStreamBlock));
  constexpr double kBudget = 64.0 * 1024 * 1024;
  const double fits = std::floor(kBudget / block);
  return std::clamp<std::uint64_t>(fits >= 16.0 * static_cast<double>(w) ? 16 * w : static_cast<std::uint64_t>(fits),
                                   4 * w, 16 * w);
}

namespace {

using sim::pipeline::Shard;

struct StreamShared {
  const sim::pipeline::Sampler* sampler = nullptr;
  std::uint64_t N = 0, R = 0, B = 0, window = 0;
  std::atomic<std::uint64_t> next_block{0};
  std::atomic<std::uint64_t> next_fold{0};
  // Block b waits for the fold in slot b % window: a worker may start block b only once block
  // b - window is folded, so a slot holds one block at a time. The blocks' buffers serve block
  // after block: a worker fills the buffers the fold gave back last, so a run allocates (and the
  // system maps) the memory of only as many blocks as were ever in flight at once, not one per
  // slot, and fills memory still in the caches.
  struct Slot {
    bool ready = false;  // under the pending lock: the block waits for the fold
    std::unique_ptr<sim::streaming::Block> block;
  };
  std::mutex pending_lock;
  std::vector<Slot> slots;
  std::vector<std::unique_ptr<sim::streaming::Block>> spare;  // under the pending lock: folded blocks

  // Buffers for a block: the ones folded last, or new ones.
  std::unique_ptr<sim::streaming::Block> take_spare() {
    {
      std::lock_guard hold(pending_lock);
      if (!spare.empty()) {
        auto block = std::move(spare.back());
        spare.pop_back();
        return block;
      }
    }
    return std::make_unique<sim::streaming::Block>();
  }
  std::mutex state_lock;
  sim::streaming::Run state;
  std::vector<sim::streaming::FixedBins> state_bins;  // under the state lock: what `bins` last took
  std::mutex bins_lock;
  std::vector<sim::streaming::FixedBins> bins;  // the bins the workers locate their blocks among
  std::atomic<std::uint64_t> sample_stride{1};  // the sample's stride as last folded
  std::mutex failure_lock;
  std::optional<std::string> failure;
  std::atomic<bool> reached{false}, stop{false}, finished{false};
  // Workers too far ahead of the fold sleep here until it moves on or the run stops.
  std::mutex folded_lock;
  std::condition_variable folded_wake;
  std::optional<sim::precision::Rule> rule;
  // Under the state lock: the processor time spent folding, the part of the run no two workers share.
  std::chrono::nanoseconds folding{0};
  // The workers' processor time, and the time they spent waiting for the fold to catch up: with
  // the run's seconds they say how it would scale on idle processors, whatever the load.
  std::atomic<std::int64_t> working_ns{0}, waiting_ns{0};
  std::mutex wake_lock;
  std::condition_variable wake;

  // Shares the bins the state has fixed since it was last called; the caller holds the state lock.
  void share_bins() {
    sample_stride.store(state.sample.stride);
    if (!state.fixed_bins(state_bins)) return;
    std::lock_guard hold(bins_lock);
    bins = state_bins;
  }
  // Copies the shared bins into `out`, whose room is kept.
  void bins_into(std::vector<sim::streaming::FixedBins>& out) {
    std::lock_guard hold(bins_lock);
    out = bins;
  }

  // Wakes the workers waiting for the fold, to look again at how far it went or at the stop.
  void wake_waiting() {
    { std::lock_guard hold(folded_lock); }
    folded_wake.notify_all();
  }
  void halt() {
    stop.store(true);
    wake_waiting();
  }

  void fail(std::string why) {
    {
      std::lock_guard hold(failure_lock);
      failure = std::move(why);
    }
    halt();
  }
};

// The calling thread's processor time: what folding costs, whether or not the thread was made to
// wait for a processor meanwhile.
std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Folds the waiting blocks that continue the state, in order; the caller holds the state lock.
tl::expected<void, std::string> fold_ready(StreamShared& s);

// Whether the block that continues the state is waiting.
bool next_waiting(StreamShared& s) {
  std::lock_guard hold(s.pending_lock);
  return s.slots[s.next_fold.load() % s.window].ready;
}

// Folds what is ready unless another worker is folding: that one folds this worker's block
// too (it looks again after letting the lock go), and this worker goes on to evaluate the next
// block instead of queueing for the state.
tl::expected<void, std::string> fold_if_free(StreamShared& s) {
  for (;;) {
    std::unique_lock state(s.state_lock, std::try_to_lock);
    if (!state.owns_lock()) return {};
    if (auto f = fold_ready(s); !f) return f;
    state.unlock();
    if (s.reached.load() || !next_waiting(s)) return {};
  }
}

tl::expected<void, std::string> fold_ready(StreamShared& s) {
  for (;;) {
    const std::uint64_t n = s.next_fold.load();
    StreamShared::Slot& slot = s.slots[n % s.window];
    {
      std::lock_guard hold(s.pending_lock);
      if (!slot.ready) return {};
    }
    if (s.reached.load()) return {};
    const auto t = thread_cpu_time();
    // Ready, the slot's block is the fold's alone: no worker writes it until it is given back.
    // The fold takes only the sample rows, leaving room in their place.
    if (auto f = s.state.fold(std::move(*slot.block)); !f) return f;
    {
      std::lock_guard hold(s.pending_lock);
      slot.ready = false;
      s.spare.push_back(std::move(slot.block));
    }
    s.share_bins();
    s.folding += thread_cpu_time() - t;
    s.next_fold.store(n + 1);
    s.wake_waiting();
    if (s.rule && sim::precision::due(s.state.folded, s.state.judged)) {
      s.state.judged = s.state.folded;
      const auto verdict = s.state.judge(*s.rule);
      if (verdict && verdict->met) {
        s.reached.store(true);
        s.halt();
        dialogs::hub_log(fmt::format("run: precision reached at {} trials (worst {:.2f}%)", s.state.folded,
                                     verdict->width));
      }
    }
  }
}

}  // namespace

std::string key_of(const Prepared& p, const cli::Stream&, std::uint64_t) { return p.key; }

std::string compute_key(const Prepared& p, const cli::Stream& stream, std::uint64_t trials) {
  // The dump without the values a recalculation changes (random cells and what reads them),
  // and the dump's clock when a cell reads NOW.
  const auto& base = p.checked->base;
  const auto& changing = base.volatile_cells();
  const auto from_random = base.downstream_of(base.random_cells());
  bool reads_clock = false;
  for (const auto& c : changing)
    if (!from_random.contains(c)) reads_clock = true;
  return run_key(
      p.books,
      [&](const engine_core::merge::Source& book, const engine_core::merge::Cell& cell) {
        if (changing.empty()) return false;
        const auto sheet = p.merged.key(book.file, cell.sheet);
        const auto at = engine_core::a1::parse(cell.cell);
        return sheet && at && changing.contains(CellId{*sheet, at->first, at->second});
      },
      reads_clock ? p.clock : std::nullopt, stream, trials);
}

tl::expected<Ended, std::string> streamed(const std::filesystem::path& folder, const cli::RunFiles& files,
                                          const wasmapi::settings::RunSettings& settings, Prepared& p,
                                          unsigned processors) {
  const cli::Stream& stream = *files.stream;
  auto sampler = sim::pipeline::Sampler::make(stream.assumptions, stream.seed, stream.groups, stream.sampling);
  if (!sampler) return tl::unexpected(sampler.error());
  StreamShared s;
  s.sampler = &*sampler;
  s.N = files.trials;
  s.R = files.rows;
  s.B = (s.N + kStreamBlock - 1) / kStreamBlock;
  s.rule = settings.precision;
  const std::size_t F = p.forecasts.size(), A = p.assumptions.size();

  const std::string key = key_of(p, stream, s.N);

  // Resume from a checkpoint of this run; one of this run that cannot serve is said so.
  s.state = sim::streaming::Run::make(F, A);
  std::vector<wasmapi::out::MessageOut> notes = std::move(p.notes);
  if (const auto text = files::read(folder / "checkpoint.json"); text && !key.empty()) {
    if (const auto outer = read_outer(*text); outer && outer->key == key) {
      auto checkpoint = read_checkpoint(*text, F, A);
      std::optional<std::string> why;
      if (!checkpoint)
        why = checkpoint.error();
      else
        why = unusable(*checkpoint, key, s.N);
      if (why) {
        dialogs::hub_log(fmt::format("run: checkpoint not used: {}", *why));
      } else if (checkpoint->run.folded > 0) {
        s.state = std::move(checkpoint->run);
        const std::uint64_t folded = s.state.folded;
        dialogs::hub_log(fmt::format("run: resumed a streamed run at {} trials", folded));
        notes.push_back(wasmapi::out::MessageOut::note(
            "resumed", "Resumed after an interruption",
            fmt::format("The run was interrupted after {} trials and resumed from its checkpoint; the results are "
                        "those of an uninterrupted run.",
                        folded)));
      }
    }
  }
  // A checkpoint taken after the precision rule was met holds the state it was met at (judged
  // at its last fold): the resumed run ends there too, as the uninterrupted run did.
  if (s.rule && s.state.folded > 0 && s.state.judged == s.state.folded) {
    const auto verdict = s.state.judge(*s.rule);
    if (verdict && verdict->met) {
      s.reached.store(true);
      s.stop.store(true);
    }
  }
  s.share_bins();
  const std::uint64_t first = s.state.folded / kStreamBlock;
  s.next_block.store(first);
  s.next_fold.store(first);
  const unsigned W = std::max(1u, processors);
  s.window = stream_window(W, F, A);
  s.slots.resize(s.window);

  std::vector<const sim::dist::Dist*> dists;
  for (const auto& a : stream.assumptions) dists.push_back(&a.dist);
  const auto& engine = *p.engine;
  const auto stop_file = folder / "stop";

  auto worker = [&](unsigned) -> std::optional<std::string> {
    {
      const auto began = thread_cpu_time();
      struct Tally {
        StreamShared& s;
        std::chrono::nanoseconds began;
        ~Tally() { s.working_ns.fetch_add((thread_cpu_time() - began).count()); }
      } tally{s, began};
      // Built when the worker takes its first block: a run of fewer blocks than workers leaves
      // some with none, and a scratch copies every literal of the model.
      std::optional<calc::inhouse::Scratch> scratch;
      // The worker's own, kept from block to block: the shard's columns trade buffers with the
      // block's, and the bins are copied into the same room.
      sim::pipeline::Shard shard;
      std::vector<sim::streaming::FixedBins> bins;
      for (;;) {
        if (s.stop.load()) return std::nullopt;
        if (std::filesystem::exists(stop_file)) {
          s.halt();
          return std::nullopt;
        }
        const std::uint64_t b = s.next_block.fetch_add(1);
        if (b >= s.B) return std::nullopt;
        if (b >= s.next_fold.load() + s.window) {
          const auto waited = Clock::now();
          if (auto f = fold_if_free(s); !f) return s.fail(f.error()), std::nullopt;
          {
            // Every fold and every stop wakes the waiters; the timeout only bounds the wait should
            // a stop ever come without a wake.
            std::unique_lock hold(s.folded_lock);
            while (!s.folded_wake.wait_for(hold, std::chrono::milliseconds(100),
                                           [&] { return b < s.next_fold.load() + s.window || s.stop.load(); })) {
              hold.unlock();
              if (auto f = fold_if_free(s); !f) return s.fail(f.error()), std::nullopt;
              hold.lock();
            }
          }
          s.waiting_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - waited).count());
          if (s.stop.load()) return std::nullopt;
        }
        const std::uint64_t start = b * kStreamBlock, end = std::min(s.N, start + kStreamBlock);
        StreamShared::Slot& slot = s.slots[b % s.window];
        std::unique_ptr<sim::streaming::Block> filled = s.take_spare();
        sim::streaming::Block& block = *filled;
        auto& columns = block.draws;
        if (auto drawn = s.sampler->block_into(b, end - start, columns); !drawn)
          return s.fail(drawn.error()), std::nullopt;
        if (!scratch) {
          scratch.emplace(worker_scratch(p));
          scratch->stop = &s.stop;
        }
        auto ran = sim::pipeline::run_shard_into(
            engine, *scratch, p.assumptions, p.forecasts,
            [&](std::size_t a, std::uint64_t r) -> std::optional<double> {
              if (a >= columns.size() || r - start >= columns[a].size()) return std::nullopt;
              return columns[a][r - start];
            },
            start, end, shard);
        if (!ran) return s.fail(ran.error()), std::nullopt;
        if (shard.stopped) return std::nullopt;  // the block stays undone: nothing after it is folded
        block.start = start;
        block.values.resize(shard.forecasts.size());
        block.fail_kinds.resize(shard.forecasts.size());
        for (std::size_t f = 0; f < shard.forecasts.size(); ++f) {
          block.values[f].swap(shard.forecasts[f].values);
          block.fail_kinds[f] = std::move(shard.forecasts[f].counts);
        }
        block.ranks.resize(columns.size());
        for (std::size_t a = 0; a < columns.size(); ++a) {
          auto& ranks = block.ranks[a];
          ranks.resize(columns[a].size());
          for (std::size_t j = 0; j < ranks.size(); ++j) ranks[j] = sim::streaming::mid_cdf(*dists[a], columns[a][j]);
        }
        // The block's values are sorted into the bins here, on this worker, so that folding it
        // under the state's lock is only adding them up.
        s.bins_into(bins);
        // The rows the sample will keep of this block: those of the stride it will have when the
        // block is folded, which a worker running ahead of the fold has not seen yet.
        const std::uint64_t stride =
            std::max(s.sample_stride.load(), sim::streaming::Sample::stride_after(start));
        sim::streaming::locate(block, bins, stride);
        {
          std::lock_guard hold(s.pending_lock);
          slot.block = std::move(filled);
          slot.ready = true;
        }
        if (auto f = fold_if_free(s); !f) return s.fail(f.error()), std::nullopt;
      }
    }
  };

  const std::uint64_t interval = settings.checkpoint_seconds.value_or(300);
  // "checkpointSeconds" 0 asks for a checkpoint as often as the writer wakes: wake often enough
  // that a run shorter than the usual quarter second still leaves one between its first and its
  // last trial.
  const auto tick = interval == 0 ? std::chrono::milliseconds(10) : std::chrono::milliseconds(250);
  auto writer = [&] {
    auto timer = Clock::now();
    std::optional<std::uint64_t> written;
    std::unique_lock lock(s.wake_lock);
    while (!s.finished.load()) {
      // The stop file reaches a block whose recalculations take minutes from here.
      if (!s.stop.load() && std::filesystem::exists(stop_file)) s.halt();
      const std::uint64_t done = std::min(s.N, kStreamBlock * s.next_fold.load());
      if (done != written) {
        write_progress(folder, done, s.R);
        written = done;
      }
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - timer).count();
      if (static_cast<std::uint64_t>(seconds) >= interval) {
        timer = Clock::now();
        const auto w = write_checkpoint(folder, key, s.N, s.state_lock, s.state);
        // A worker that found the state taken by the checkpoint left its block to whoever held
        // it: fold what waits, or the workers ahead of the fold would wait for nothing.
        if (auto f = fold_if_free(s); !f) {
          s.fail(f.error());
          return;
        }
        if (!w) {
          // A run that cannot keep its checkpoint would go on for hours with nothing to resume
          // from, only to fail at the end on the same full disk: it stops now with the reason.
          dialogs::hub_log(fmt::format("run: checkpoint not written: {}", w.error()));
          s.fail(fmt::format("The run stopped after {} trials: its checkpoint could not be written ({}). Make room "
                             "in the run's folder and resume the run.",
                             done, w.error()));
          return;
        }
        std::function<void(std::uint64_t)> hook;
        {
          const std::lock_guard l(hook_lock());
          hook = checkpoint_hook();
        }
        if (hook) hook(*w);
      }
      s.wake.wait_for(lock, tick, [&] { return s.finished.load(); });
    }
  };

  if (auto failed = run_threads(
          W, worker, writer,
          [&] {
            {
              std::lock_guard lock(s.wake_lock);
              s.finished.store(true);
            }
            s.wake.notify_all();
          },
          [&] { s.halt(); }))
    s.fail(*failed);
  if (s.failure) return tl::unexpected(*s.failure);

  {
    std::lock_guard state(s.state_lock);
    if (auto f = fold_ready(s); !f) return tl::unexpected(f.error());
  }
  const std::uint64_t folded = s.state.folded;
  write_progress(folder, folded, s.R);

  Streamed out;
  const std::uint64_t S = s.R > s.N ? s.R - s.N : 0;
  if (S > 0 && (s.reached.load() || folded >= s.N)) {
    auto scratch = worker_scratch(p);
    auto shard = sim::pipeline::run_shard_in(
        engine, scratch, p.assumptions, p.forecasts,
        [&](std::size_t a, std::uint64_t r) -> std::optional<double> {
          const std::uint64_t i = r - s.N;
          if (i >= stream.sweep.size() || a >= stream.sweep[i].size()) return std::nullopt;
          return stream.sweep[i][a];
        },
        s.N, s.R);
    if (!shard) return tl::unexpected(shard.error());
    std::vector<double> sweep;
    sweep.reserve(S * F);
    for (std::uint64_t r = 0; r < S; ++r)
      for (std::size_t f = 0; f < F; ++f) sweep.push_back(shard->forecasts[f].values[r]);
    out.sweep = std::move(sweep);
  }
  // A run that gave no number for any forecast names where each forecast's error starts, from a
  // rerun of its first trial (every trial failed, the first among them).
  const bool any_number = std::any_of(s.state.forecasts.begin(), s.state.forecasts.end(),
                                      [](const sim::streaming::Forecast& f) { return f.moments.n > 0; });
  if (!any_number && folded > 0) {
    const auto opening = s.sampler->block(0, std::min(s.N, kStreamBlock));
    if (opening) {
      const auto draw = [&](std::size_t a, std::uint64_t r) -> std::optional<double> {
        if (a >= opening->size() || r >= (*opening)[a].size()) return std::nullopt;
        return (*opening)[a][r];
      };
      for (std::size_t f = 0; f < F; ++f) out.origins.push_back(failure_origin(p, f, 0, draw));
    }
  }
  files::remove_quietly(folder / "checkpoint.json");
  dialogs::hub_log(fmt::format(
      "run: streamed {} of {} trials in {} ms on {} threads (folding {} ms of processor time; workers {} ms of "
      "processor time, {} ms waiting for the fold){}",
      folded, s.N, elapsed_ms(p.started), W, std::chrono::duration_cast<std::chrono::milliseconds>(s.folding).count(),
      s.working_ns.load() / 1'000'000, s.waiting_ns.load() / 1'000'000, s.reached.load() ? ", precision reached" : ""));
  out.notes = std::move(notes);
  out.run = std::move(s.state);
  out.reached = s.reached.load();
  return Ended{std::move(out)};
}

}  // namespace detail
}  // namespace vantrio::fast
