// Preparing the in-app engine: the dump read and checked, the base values written, the sample
// source chosen, the implicit draws laid out, and the engine pruned to what the trials need.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <sched.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/dialogs/hub_log.h"
#include "app/fast/prepare.h"
#include "app/files/files.h"
#include "app/snapshot/snapshot.h"
#include "app/wire/wire.h"
#include "calc/eval/worker.h"
#include "engine_core/graph/profile.h"
#include "engine_core/reference/a1.h"
#include "sim/discover.h"
#include "sim/implicit.h"
#include "sim/prune.h"
#include "wasmapi/runnotes.h"

namespace vantrio::fast {

tl::expected<std::vector<Listed>, std::string> records(const std::filesystem::path& path) {
  const auto text = files::read(path);
  if (!text) return tl::unexpected(fmt::format("reading {}: {}", path.string(), text.error()));
  std::vector<Listed> out;
  for (const wire::Record& r : wire::records(*text)) {
    if (r.size() < 3) return tl::unexpected(fmt::format("{} is not a list of cells", path.string()));
    out.push_back(Listed{std::string(r[0]), std::string(r[1]), std::string(r[2])});
  }
  return out;
}

namespace detail {
std::string without_blocked(std::string detail) {
  constexpr std::string_view suffix = " The run is blocked.";
  while (detail.ends_with(suffix)) detail.resize(detail.size() - suffix.size());
  return detail;
}

Refused refusal(std::span<const engine_core::state::Blocked> blocked) {
  Refused r;
  for (const auto& b : blocked) {
    auto m = wasmapi::out::message_of(b);
    m.detail = without_blocked(std::move(m.detail));
    r.messages.push_back(std::move(m));
  }
  const bool one = r.messages.size() == 1;
  const std::string what = one ? std::string("cell") : fmt::format("{} cells", r.messages.size());
  r.note = wasmapi::out::MessageOut::note(
      "ran_in_excel", "This run was Excel's: Vantrio's engine could not evaluate the model",
      fmt::format("Excel evaluated the trials. The {} the engine could not evaluate {} listed here.", what,
                  one ? "is" : "are"));
  return r;
}

calc::inhouse::Scratch worker_scratch(const Prepared& prepared) {
  auto scratch = prepared.engine->scratch();
  calc::inhouse::InHouse::set_volatiles(scratch, prepared.workers.clone());
  return scratch;
}

void write_progress(const std::filesystem::path& folder, std::uint64_t done, std::uint64_t rows) {
  (void)files::replace(folder / "progress.dat", fmt::format("{}/{}", done, rows));
}

std::optional<std::string> run_threads(unsigned count, const std::function<std::optional<std::string>(unsigned)>& worker,
                                       const std::function<void()>& writer, const std::function<void()>& finished,
                                       const std::function<void()>& abandon) {
  std::vector<std::optional<std::string>> failures(count);
  std::vector<calc::worker::Thread> threads;
  std::optional<std::string> failure;
  for (unsigned w = 0; w < count; ++w) {
    auto t = calc::worker::Thread::start([&worker, &failures, w] {
      try {
        failures[w] = worker(w);
      } catch (...) {
        failures[w] = "a worker panicked";
      }
    });
    if (!t) {
      failure = fmt::format("a worker could not start: {}", t.error());
      abandon();
      break;
    }
    threads.push_back(std::move(*t));
  }
  auto writing = calc::worker::Thread::start(writer, std::size_t{1} << 20);
  for (std::size_t w = 0; w < threads.size(); ++w) {
    if (auto joined = threads[w].join(); !joined) failures[w] = "a worker panicked";
    if (failures[w]) failure = failures[w];
  }
  finished();
  if (writing) (void)writing->join();
  return failure;
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

namespace {

// Hands the memory freed so far back to the system. The allocator keeps what a stage frees for
// later use in the same arena, but the check compiles on a thread of its own, whose arena the
// run thread's later stages (the pruning, the replan) do not reuse: without this, the compile's
// working lists and the pruning's would count twice towards the run's peak.
void give_back_freed_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

tl::expected<std::vector<CellId>, std::string> resolve(const engine_core::merge::Merged& merged,
                                                       std::span<const Listed> listed) {
  std::vector<CellId> out;
  out.reserve(listed.size());
  for (const Listed& l : listed) {
    const auto key = merged.key(l.workbook, l.sheet);
    if (!key) return tl::unexpected(fmt::format("{} has no sheet {}", l.workbook, l.sheet));
    const auto at = engine_core::a1::parse(l.address);
    if (!at) return tl::unexpected(fmt::format("{} is not a cell", l.address));
    out.push_back(CellId{*key, at->first, at->second});
  }
  return out;
}

// The cells whose content is a value. Holding a cell turns its formula into a value and nothing
// turns a value back, so an unchanged count means no cell was held in between.
std::size_t value_cells(const engine_core::merge::Merged& merged) {
  return static_cast<std::size_t>(std::count_if(merged.cells.begin(), merged.cells.end(),
                                                [](const auto& cell) { return cell.content.held() != nullptr; }));
}

// The formula nodes of a graph and the merged cells that are not values, as two bitmaps over the
// box each sheet's formula nodes span: which cells are both costs two bit reads, where a table of
// every node would cost a look-up in a table far larger than the caches per formula cell.
class FormulaMarks {
 public:
  // None when the boxes would hold many more cells than the nodes (formulas scattered far apart)
  // or the sheets are many: the caller then looks each cell up.
  static std::optional<FormulaMarks> of(const engine_core::graph::Nodes& nodes) {
    FormulaMarks m;
    const auto keys = nodes.keys();  // sorted: each sheet's cells together
    for (const CellId& c : keys) {
      if (m.boxes_.empty() || !(m.boxes_.back().sheet == c.sheet)) {
        if (m.boxes_.size() == kMaxSheets) return std::nullopt;
        m.boxes_.push_back(Box{c.sheet, c.col, c.col, c.row, c.row, 0});
      }
      Box& b = m.boxes_.back();
      b.first_col = std::min(b.first_col, c.col);
      b.last_col = std::max(b.last_col, c.col);
      b.first_row = std::min(b.first_row, c.row);
      b.last_row = std::max(b.last_row, c.row);
    }
    std::uint64_t bits = 0;
    for (Box& b : m.boxes_) {
      b.offset = bits;
      bits += (std::uint64_t{b.last_col} - b.first_col + 1) * (std::uint64_t{b.last_row} - b.first_row + 1);
      if (bits > 64 * std::uint64_t{keys.size()} + (1u << 16)) return std::nullopt;
    }
    m.formula_.assign((bits + 63) / 64, 0);
    m.present_.assign((bits + 63) / 64, 0);
    for (const CellId& c : keys) set(m.formula_, *m.bit(c.sheet, c.col, c.row));
    return m;
  }

  void mark_present(const engine_core::books::SheetKey& sheet, std::uint32_t col, std::uint32_t row) {
    if (const auto b = bit(sheet, col, row)) set(present_, *b);
  }
  bool formula(const engine_core::books::SheetKey& sheet, std::uint32_t col, std::uint32_t row) const {
    const auto b = bit(sheet, col, row);
    return b && test(formula_, *b);
  }
  // Whether the cell is a formula node and marked present.
  bool both(const engine_core::books::SheetKey& sheet, std::uint32_t col, std::uint32_t row) const {
    const auto b = bit(sheet, col, row);
    return b && test(formula_, *b) && test(present_, *b);
  }

 private:
  static constexpr std::size_t kMaxSheets = 64;
  struct Box {
    engine_core::books::SheetKey sheet;
    std::uint32_t first_col, last_col, first_row, last_row;
    std::uint64_t offset;
  };
  static void set(std::vector<std::uint64_t>& bits, std::uint64_t b) { bits[b / 64] |= std::uint64_t{1} << (b % 64); }
  static bool test(const std::vector<std::uint64_t>& bits, std::uint64_t b) {
    return (bits[b / 64] >> (b % 64)) & 1;
  }
  std::optional<std::uint64_t> bit(const engine_core::books::SheetKey& sheet, std::uint32_t col,
                                   std::uint32_t row) const {
    if (last_ >= boxes_.size() || !(boxes_[last_].sheet == sheet)) {
      const auto it = std::find_if(boxes_.begin(), boxes_.end(), [&](const Box& b) { return b.sheet == sheet; });
      if (it == boxes_.end()) return std::nullopt;
      last_ = static_cast<std::size_t>(it - boxes_.begin());
    }
    const Box& b = boxes_[last_];
    if (col < b.first_col || col > b.last_col || row < b.first_row || row > b.last_row) return std::nullopt;
    return b.offset + (std::uint64_t{col} - b.first_col) * (std::uint64_t{b.last_row} - b.first_row + 1) +
           (row - b.first_row);
  }

  std::vector<Box> boxes_;
  std::vector<std::uint64_t> formula_;
  std::vector<std::uint64_t> present_;
  mutable std::size_t last_ = 0;
};

}  // namespace

bool engine_stands(const calc::inhouse::InHouse& engine, const engine_core::merge::Merged& merged,
                   std::size_t values_at_compile) {
  const auto& model = engine.model();
  if (!model.graph) return false;
  const engine_core::graph::Nodes& nodes = model.graph->nodes();
  // The usual model: its formulas in a few dense blocks, checked through bitmaps, and the value
  // cells counted in the same pass over the cells that marks the others.
  if (auto marks = FormulaMarks::of(nodes)) {
    bool keyed = true;
    for (const auto& step : model.steps) keyed = keyed && model.sheet_names.key(step.cell.sheet) != nullptr;
    if (keyed) {
      const auto key = [&](const calc::model::Step& step) -> const auto& { return *model.sheet_names.key(step.cell.sheet); };
      // A cell that is no formula node settles it before the cells are read.
      for (const auto& step : model.steps)
        if (!marks->formula(key(step), step.cell.col, step.cell.row)) return false;
      for (const auto& f : model.graph->failures())
        if (!marks->formula(f.cell.sheet, f.cell.col, f.cell.row)) return false;
      std::size_t values = 0;
      for (const auto& cell : merged.cells) {
        if (cell.content.held()) {
          ++values;
          continue;
        }
        if (const auto at = engine_core::a1::parse(cell.cell)) marks->mark_present(cell.sheet, at->first, at->second);
      }
      if (values != values_at_compile) return false;
      for (const auto& step : model.steps)
        if (!marks->both(key(step), step.cell.col, step.cell.row)) return false;
      for (const auto& f : model.graph->failures())
        if (!marks->both(f.cell.sheet, f.cell.col, f.cell.row)) return false;
      return true;
    }
  }
  if (value_cells(merged) != values_at_compile) return false;
  std::vector<bool> formula(nodes.formula_count(), false);
  for (const auto& cell : merged.cells) {
    if (cell.content.held()) continue;
    const auto id = cell.id();
    if (!id) continue;
    if (const auto node = nodes.index(*id); node && nodes.is_formula(*node)) formula[*node] = true;
  }
  const auto at_formula = [&](const CellId& cell) {
    const auto node = nodes.index(cell);
    return node && nodes.is_formula(*node) && formula[*node];
  };
  for (const auto& step : model.steps)
    if (!at_formula(model.external_id(step.cell))) return false;
  for (const auto& f : model.graph->failures())
    if (!at_formula(f.cell)) return false;
  return true;
}

namespace {

// Excel's last values of the forecasts, NaN where a value is not a number or the cell is absent.
std::vector<double> base_values(const engine_core::merge::Merged& merged, std::span<const CellId> forecasts) {
  std::map<CellId, double> found;
  for (const CellId& f : forecasts) found.emplace(f, std::nan(""));
  // Only a cell on a forecast's sheet can be one: the others' addresses are not read.
  const auto on_forecast_sheet = [&](const engine_core::books::SheetKey& sheet) {
    return std::any_of(forecasts.begin(), forecasts.end(), [&](const CellId& f) { return f.sheet == sheet; });
  };
  for (const auto& cell : merged.cells) {
    if (!cell.cached) continue;
    const auto* n = cell.cached->as<engine_core::value::Scalar::Number>();
    if (!n || !on_forecast_sheet(cell.sheet)) continue;
    const auto id = cell.id();
    if (!id) continue;
    if (const auto it = found.find(*id); it != found.end()) it->second = n->value;
  }
  std::vector<double> out;
  out.reserve(forecasts.size());
  for (const CellId& f : forecasts) out.push_back(found.at(f));
  return out;
}

}  // namespace

tl::expected<Preparation, std::string> prepare(const std::filesystem::path& folder, const cli::RunFiles& files,
                                               const wasmapi::settings::RunSettings& settings, const Options& options) {
  const auto cells = records(files.cells);
  if (!cells) return tl::unexpected(cells.error());
  const auto outputs = records(files.outputs);
  if (!outputs) return tl::unexpected(outputs.error());

  auto p = std::make_unique<Prepared>();
  p->started = Clock::now();
  auto snap = snapshot::read_folder(folder);
  if (!snap) return tl::unexpected(snap.error());
  engine_core::profile::event("stage.read", snap->books.size());
  if (snap->books.empty()) return tl::unexpected(std::string("Excel has no workbook open"));
  if (const auto it = snap->now_by_book.find(snap->books.front().file); it != snap->now_by_book.end())
    p->clock = it->second;

  p->merged = engine_core::merge::merge(snap->books.front().file, snap->books);
  // The merged model holds what the check and the trials need: the workbooks as read go now,
  // before the check's engine is compiled, except for a streamed run's key.
  if (files.stream && files.stream->streamed) p->books = std::move(snap->books);
  std::vector<engine_core::merge::Source>().swap(snap->books);
  engine_core::profile::event("stage.merge", p->merged.cells.size());
  if (!p->merged.blocked.empty()) return Preparation{refusal(p->merged.blocked)};
  auto discovered = sim::discover::from_cells(p->merged);
  std::vector<CellId> declared, forecast_cells;
  for (const auto& [cell, d] : discovered.assumptions) declared.push_back(cell);
  for (const auto& pending : discovered.pending) declared.push_back(pending.cell);
  for (const auto& f : discovered.forecasts) forecast_cells.push_back(f.cell);
  p->volatiles.clock = p->clock;
  sim::preparation::ReadFacts facts;
  facts.calculation_pending = snap->recalc_pending;
  // Stage 0 comes just before the check compiles its engine, on a thread of its own: what the
  // reading stage freed goes back first, or it would count twice towards the run's peak.
  std::size_t values_at_compile = 0;
  const auto before_compile = [&](sim::pipeline::Stage stage) {
    if (stage != 0) return;
    values_at_compile = value_cells(p->merged);
    give_back_freed_memory();
  };
  auto checked = sim::pipeline::check(p->merged, std::move(discovered), declared, forecast_cells, p->volatiles,
                                      std::move(facts), before_compile);
  if (!checked) return tl::unexpected(checked.error());
  if (auto* refused = std::get_if<sim::pipeline::Refused>(&*checked)) return Preparation{refusal(refused->blocked)};
  p->checked = std::make_unique<sim::pipeline::Checked>(std::move(std::get<sim::pipeline::Checked>(*checked)));

  for (const auto& w : p->checked->warnings) p->notes.push_back(wasmapi::out::warning_of(w));

  // The number formats: asked anew, never taken from an earlier run.
  const std::filesystem::path own = files.own.empty() ? folder : files.own;
  const auto formats_path = own / "formats.dat";
  files::remove_quietly(formats_path);
  const auto asked = excel::formats(files.prep, formats_path, options.runner ? *options.runner : excel::system_runner());
  if (!asked) dialogs::hub_log(fmt::format("run: number formats not read: {}", asked.error()));
  engine_core::profile::event("stage.formats", 0);

  auto a = resolve(p->merged, *cells);
  if (!a) return tl::unexpected(a.error());
  auto f = resolve(p->merged, *outputs);
  if (!f) return tl::unexpected(f.error());
  p->assumptions = std::move(*a);
  p->forecasts = std::move(*f);
  const std::uint64_t A = p->assumptions.size();
  const std::uint64_t N = files.trials, R = files.rows;

  const bool streamed = files.stream && files.stream->streamed;
  if (!files.stream && files.drawn) {
    // Drawn in this process: read where it lies, not back from samples.bin.
    const cli::UpFront& drawn = *files.drawn;
    if (R < N || !drawn.fits(A, N, R - N)) {
      std::uint64_t count = 0;
      for (const auto& c : drawn.columns) count += c.size();
      for (const auto& row : drawn.sweep) count += row.size();
      return tl::unexpected(fmt::format("the samples are {} values for {} trials of {} assumptions", count, R, A));
    }
    p->drawn = &drawn;
  } else if (!files.stream) {
    const auto bytes = files::read(files.samples);
    if (!bytes) return tl::unexpected(fmt::format("reading the samples: {}", bytes.error()));
    p->samples = wire::doubles(*bytes);
    const std::uint64_t count = p->samples.size();
    const bool fits = A == 0 ? count == 0 : count % A == 0 && count / A == R;
    if (!fits)
      return tl::unexpected(fmt::format("the samples are {} values for {} trials of {} assumptions", count, R, A));
  } else if (!streamed) {
    auto blocks = Blocks::make(*files.stream, N);
    if (!blocks) return tl::unexpected(blocks.error());
    p->blocks = std::move(*blocks);
  }

  // Implicit draws: columns only for draws that can reach a forecast.
  const auto sampling = static_cast<sim::pipeline::Sampling>(settings.sampling);
  const std::size_t budget = streamed ? 0 : sim::implicit::budget(N, A, sampling);
  auto layout = p->checked->base.implicit_layout(budget);
  const auto& reach = p->checked->forecast_reach;
  layout.retain([&](const calc::volatiles::Draw&, const CellId& cell) { return reach.contains(cell); });
  // The forecast reach has served (a set of every cell a forecast reads): it goes before the
  // pruning builds sets of its own.
  p->checked->forecast_reach = engine_core::graph::CellSet();
  for (auto& w : wasmapi::runnotes::implicit_warnings(layout, settings.sampling)) p->notes.push_back(std::move(w));
  auto columns = sim::pipeline::implicit_draws(layout, N, settings.seed, sampling, A);
  if (!columns) return tl::unexpected(columns.error());
  p->workers = p->volatiles.clone();
  p->workers.random = std::make_shared<const sim::implicit::Source>(settings.seed, layout, std::move(*columns));

  const auto base = base_values(p->merged, p->forecasts);
  if (auto w = files::replace_doubles(own / "base.bin", base); !w)
    return tl::unexpected(fmt::format("writing the base case: {}", w.error()));

  give_back_freed_memory();
  (void)sim::pipeline::prune_in_place(p->merged, p->assumptions, p->checked->base);
  engine_core::profile::event("stage.prune", p->merged.held.size());
  // A streamed run's key reads the dump and the check's base run: taken now, so that neither
  // outlives the preparation.
  if (streamed) p->key = compute_key(*p, *files.stream, files.trials);
  std::vector<engine_core::merge::Source>().swap(p->books);
  // The trials need only the replanned engine: the check's engine is handed over to the replan
  // (its model taken over, not copied) and the rest of the check goes first.
  auto base_engine = std::move(p->checked->base.engine);
  p->checked.reset();
  if (engine_stands(base_engine, p->merged, values_at_compile)) {
    p->engine.emplace(std::move(base_engine));
  } else {
    auto engine = calc::inhouse::InHouse::replan(std::move(base_engine), p->merged);
    if (!engine) return tl::unexpected(engine.error());
    p->engine.emplace(std::move(*engine));
  }
  engine_core::profile::event("stage.replan", 0);
  // The merged model's cells served the check, the pruning and the literal store; the trials
  // read none of them (its workbook keys stay).
  std::vector<engine_core::merge::MergedCell>().swap(p->merged.cells);
  p->merged.held.clear();
  give_back_freed_memory();
  return Preparation{std::move(p)};
}

}  // namespace detail

std::vector<wasmapi::out::MessageOut> computed_by_excel(std::vector<wasmapi::out::MessageOut> refusals) {
  // A loop's text ends in a clause: "… depends on this loop, so the run is blocked."
  constexpr std::string_view clause = ", so the run is blocked.";
  for (auto& m : refusals) {
    std::string detail = detail::without_blocked(std::move(m.detail));
    if (detail.ends_with(clause)) detail.replace(detail.size() - clause.size(), clause.size(), ".");
    m.detail = "Excel computed this run: " + detail;
  }
  return refusals;
}

unsigned available_workers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

tl::expected<Ended, std::string> run_from(const std::filesystem::path& folder, const cli::RunFiles& files,
                                          const std::filesystem::path& results,
                                          const wasmapi::settings::RunSettings& settings, const Options& options) {
  auto prepared = detail::prepare(folder, files, settings, options);
  if (!prepared) return tl::unexpected(prepared.error());
  if (auto* refused = std::get_if<Refused>(&*prepared)) return Ended{std::move(*refused)};
  auto& p = *std::get<std::unique_ptr<detail::Prepared>>(*prepared);
  const unsigned processors = options.workers > 0 ? options.workers : available_workers();
  if (files.stream && files.stream->streamed) return detail::streamed(folder, files, settings, p, processors);
  return detail::in_memory(folder, files, results, settings, p, processors);
}

}  // namespace vantrio::fast
