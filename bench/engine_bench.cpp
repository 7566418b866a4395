// Recalculations per second of the engine on generated models, on one worker and on every
// core: each worker has its own scratch over one shared engine, as in a simulation run.
//
//   bench_engine --benchmark_format=json    (the "recalcs_per_s" counter compares commits)
//
// Models:
// - Chain: a 10,000-cell arithmetic chain from one input.
// - Wide: 100 chains of 1,000 cells (100,000 formulas), recalculated whole.
// - WideReplanned: the same model replanned to the one chain its input feeds, the others
//   held at their values: a trial that touches a small part of a large model.
// - CashFlow: a 1,000-period cash-flow model: revenue growing by the input rate, costs with
//   IF, a VLOOKUP into a 10-row fee table, each period discounted, and their SUM.
// - BigModel: the big-model workbook of scripts/big-model at 100,000 rows: 500,000 numbers,
//   500,000 formulas such as =A1*Inputs!$B$1+B1 and one SUM over all 500,000 of them (the time
//   of a trial in milliseconds, and "trials_per_s").
//
// Reference workloads (W1Chain, W2CashFlow, W3Wide): the three workbooks of ../shared/bench/
// (or $VANTRIO_BENCH_DATA), read through the project's own workbook reader, their five
// recorded trials checked to 1e-9 relative before anything is timed. Each also times, in
// the same run and on the same threads, a plain C++ loop computing the same numbers, and
// reports "loop_cpu_trials_per_s" and "ratio": engine time per trial / loop time per trial,
// both in the thread's own CPU time, so that a loaded machine moves the ratio little.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "calc/model/fast.h"
#include "calc/model/inhouse.h"
#include "engine_core/reference/cell.h"
#include "workbook/source.h"
#include "engine_core/model/merge.h"
#include "engine_core/model/source.h"

namespace {

namespace merge = engine_core::merge;
using calc::inhouse::InHouse;
using engine_core::value::Scalar;

merge::Cell formula(std::string address, std::string text) {
  merge::Cell c;
  c.sheet.assign(1, 'S');
  c.cell = std::move(address);
  c.formula.emplace(std::move(text));
  return c;
}

merge::Cell number(std::string address, double x) {
  merge::Cell c;
  c.sheet.assign(1, 'S');
  c.cell = std::move(address);
  c.cached = Scalar::number(x);
  return c;
}

std::vector<merge::Source> workbook(std::vector<merge::Cell> cells) {
  merge::Source s;
  s.file = "Bench.xlsx";
  s.sheets = {"S"};
  s.cells = std::move(cells);
  return {std::move(s)};
}

InHouse compiled(merge::Merged& merged) {
  auto engine = InHouse::compile(merged);
  if (!engine) {
    fmt::print(stderr, "the benchmark model did not compile: {}\n", engine.error());
    std::abort();
  }
  return std::move(*engine);
}

// The compiled model, run once: a model the engine refused would measure nothing, so its
// total at F1 must be a number.
InHouse with_total(merge::Merged& merged, const char* name) {
  InHouse built = compiled(merged);
  auto scratch = built.scratch();
  built.run(scratch);
  const auto total =
      built.value(scratch, engine_core::graph::CellId{engine_core::books::SheetKey::make("Bench.xlsx", "S"), 5, 0});
  if (!total || !total->as<Scalar::Number>()) {
    fmt::print(stderr, "the {} model gave no total: {}\n", name, total ? total->text() : total.error());
    std::abort();
  }
  return built;
}

// A1 is the input; A2 = A1+1, A3 = A2*1.0001-1, ... down to A10000.
const InHouse& chain() {
  static const InHouse engine = [] {
    std::vector<merge::Cell> cells = {number("A1", 1)};
    for (int r = 2; r <= 10000; ++r)
      cells.push_back(
          formula(fmt::format("A{}", r), r % 2 ? fmt::format("A{}*1.0001-1", r - 1) : fmt::format("A{}+1", r - 1)));
    auto merged = merge::merge("Bench.xlsx", workbook(std::move(cells)));
    return compiled(merged);
  }();
  return engine;
}

constexpr int kChains = 100;
constexpr int kChainLength = 1000;

std::string column(int c) { return engine_core::reference::index_to_col(static_cast<std::uint32_t>(c)); }

std::vector<merge::Cell> wide_cells() {
  std::vector<merge::Cell> cells;
  for (int c = 0; c < kChains; ++c) {
    cells.push_back(number(column(c) + "1", c));
    for (int r = 2; r <= kChainLength + 1; ++r)
      cells.push_back(formula(fmt::format("{}{}", column(c), r), fmt::format("{}{}*2+1", column(c), r - 1)));
  }
  return cells;
}

const InHouse& wide() {
  static const InHouse engine = [] {
    auto merged = merge::merge("Bench.xlsx", workbook(wide_cells()));
    return compiled(merged);
  }();
  return engine;
}

const InHouse& wide_replanned() {
  static const InHouse engine = [] {
    auto merged = merge::merge("Bench.xlsx", workbook(wide_cells()));
    const InHouse full = compiled(merged);
    // Every chain but the first is held at a value: only column A recalculates.
    for (auto& cell : merged.cells)
      if (auto id = cell.id(); id && id->col != 0 && !cell.content.held())
        merged.held.emplace(*id, *cell.hold(Scalar::number(0)));
    auto replanned = InHouse::replan(full, merged);
    if (!replanned) std::abort();
    return std::move(*replanned);
  }();
  return engine;
}

// A1 growth per period (the input, in hundredths of a percent), A2 discount rate, A3 first
// revenue; H1:I10 the fee table; rows 5 to 1004 the periods; F1 the discounted total.
const InHouse& cash_flow() {
  static const InHouse engine = [] {
    std::vector<merge::Cell> cells = {number("A1", 50), number("A2", 0.08), number("A3", 1000)};
    for (int k = 1; k <= 10; ++k) {
      cells.push_back(number(fmt::format("H{}", k), (k - 1) * 1000.0));
      cells.push_back(number(fmt::format("I{}", k), 25.0 * k));
    }
    for (int r = 5; r <= 1004; ++r) {
      cells.push_back(number(fmt::format("A{}", r), r - 4));
      cells.push_back(formula(fmt::format("B{}", r), r == 5 ? "A3" : fmt::format("B{}*(1+$A$1/10000)", r - 1)));
      cells.push_back(formula(fmt::format("C{}", r),
                              fmt::format("IF(B{0}>5000,B{0}*0.55,B{0}*0.7)+VLOOKUP(B{0},$H$1:$I$10,2,TRUE)", r)));
      cells.push_back(formula(fmt::format("D{}", r), fmt::format("B{0}-C{0}", r)));
      cells.push_back(formula(fmt::format("E{}", r), fmt::format("D{0}/(1+$A$2)^A{0}", r)));
    }
    cells.push_back(formula("F1", "SUM(E5:E1004)"));
    auto merged = merge::merge("Bench.xlsx", workbook(std::move(cells)));
    return with_total(merged, "cash-flow");
  }();
  return engine;
}

// A model whose trials resolve dynamic reads: A1 growth (the input, in hundredths of a
// percent); rows 5 to 1004 a revenue chain in B, in C a rolling sum of the last four revenues
// through OFFSET (cells computed before it), in D half the revenue two periods later through
// OFFSET (a cell the model's order may not have computed yet); F1 the total of C and D.
const InHouse& offsets() {
  static const InHouse engine = [] {
    std::vector<merge::Cell> cells = {number("A1", 50), number("A3", 1000)};
    for (int r = 5; r <= 1004; ++r) {
      cells.push_back(formula(fmt::format("B{}", r), r == 5 ? "A3" : fmt::format("B{}*(1+$A$1/10000)", r - 1)));
      const int back = std::min(r - 5, 3);
      cells.push_back(formula(fmt::format("C{}", r), fmt::format("SUM(OFFSET(B{},{},0,{},1))", r, -back, back + 1)));
      cells.push_back(formula(fmt::format("D{}", r), r + 2 <= 1004 ? fmt::format("OFFSET(B{},2,0)*0.5", r) : "0"));
    }
    cells.push_back(formula("F1", "SUM(C5:D1004)"));
    auto merged = merge::merge("Bench.xlsx", workbook(std::move(cells)));
    return with_total(merged, "offsets");
  }();
  return engine;
}

void recalculate(benchmark::State& state, const InHouse& engine) {
  auto scratch = engine.scratch();
  const auto input = engine_core::graph::CellId{engine_core::books::SheetKey::make("Bench.xlsx", "S"), 0, 0};
  double x = 1;
  for (auto _ : state) {
    (void)engine.set(scratch, input, x);
    x = x >= 100 ? 1 : x + 1;  // inputs 1 to 100, so that no model grows without bound
    engine.run(scratch);
  }
  state.counters["recalcs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The model's size, the same whatever the number of threads.
  state.counters["steps"] =
      benchmark::Counter(static_cast<double>(engine.model().steps.size()), benchmark::Counter::kAvgThreads);
}

void BM_Chain(benchmark::State& state) { recalculate(state, chain()); }
void BM_Wide(benchmark::State& state) { recalculate(state, wide()); }
void BM_WideReplanned(benchmark::State& state) { recalculate(state, wide_replanned()); }
void BM_CashFlow(benchmark::State& state) { recalculate(state, cash_flow()); }
void BM_Offsets(benchmark::State& state) { recalculate(state, offsets()); }

BENCHMARK(BM_Chain)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Wide)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_WideReplanned)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CashFlow)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Offsets)->Threads(1)->Threads(8)->UseRealTime();

// The big-model workbook, as scripts/big-model writes it: Model!A:E numbers, Model!F:J
// formulas reading two numbers of their row and one of the inputs Inputs!B1:B2, and
// Inputs!B4 the SUM of every formula.
constexpr int kBigRows = 100000;

struct BigModel {
  std::optional<InHouse> engine;
  InHouse::Input inputs[2];
  engine_core::graph::CellId total;
};

const BigModel& big_model() {
  static const BigModel big = [] {
    merge::Source s;
    s.file = "Big.xlsx";
    s.sheets = {"Model", "Inputs"};
    const auto cell = [](const char* sheet, std::string address) {
      merge::Cell c;
      c.sheet = sheet;
      c.cell = std::move(address);
      return c;
    };
    s.cells.reserve(std::size_t{kBigRows} * 10 + 3);
    static constexpr char kNumbers[] = "ABCDE";
    static constexpr char kFormulas[] = "FGHIJ";
    for (int r = 1; r <= kBigRows; ++r) {
      for (int i = 0; i < 5; ++i) {
        auto c = cell("Model", fmt::format("{}{}", kNumbers[i], r));
        c.cached = Scalar::number((r * 7 + i * 3) % 101 + 1);
        s.cells.push_back(std::move(c));
      }
      for (int i = 0; i < 5; ++i) {
        auto c = cell("Model", fmt::format("{}{}", kFormulas[i], r));
        c.formula.emplace(fmt::format("{}{}*Inputs!$B${}+{}{}", kNumbers[i], r, 1 + i % 2, kNumbers[(i + 1) % 5], r));
        s.cells.push_back(std::move(c));
      }
    }
    for (int k = 1; k <= 2; ++k) {
      auto c = cell("Inputs", fmt::format("B{}", k));
      c.cached = Scalar::number(1);
      s.cells.push_back(std::move(c));
    }
    auto total = cell("Inputs", "B4");
    total.formula.emplace(fmt::format("SUM(Model!F1:J{})", kBigRows));
    s.cells.push_back(std::move(total));
    std::vector<merge::Source> sources;
    sources.push_back(std::move(s));
    auto merged = merge::merge("Big.xlsx", sources);
    BigModel out;
    out.engine.emplace(compiled(merged));
    const auto inputs = engine_core::books::SheetKey::make("Big.xlsx", "Inputs");
    out.inputs[0] = *out.engine->input(engine_core::graph::CellId{inputs, 1, 0});
    out.inputs[1] = *out.engine->input(engine_core::graph::CellId{inputs, 1, 1});
    out.total = engine_core::graph::CellId{inputs, 1, 3};
    return out;
  }();
  return big;
}

void BM_BigModel(benchmark::State& state) {
  const BigModel& big = big_model();
  const InHouse& engine = *big.engine;
  auto scratch = engine.scratch();
  double x = 0.9 + 0.01 * state.thread_index();
  double sink = 0;
  for (auto _ : state) {
    engine.set(scratch, big.inputs[0], x);
    engine.set(scratch, big.inputs[1], 2 - x);
    x = x >= 1.1 ? 0.9 : x + 0.001;
    engine.run(scratch);
    const auto total = engine.value(scratch, big.total);
    if (!total || !total->as<Scalar::Number>()) {
      state.SkipWithError("the big model's total is not a number");
      return;
    }
    sink += total->as<Scalar::Number>()->value;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["trials_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["steps"] =
      benchmark::Counter(static_cast<double>(engine.model().steps.size()), benchmark::Counter::kAvgThreads);
}

BENCHMARK(BM_BigModel)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Reference workloads -------------------------------------------------------------------

// Trial i sets input j to lo + (hi - lo) * frac(0.5 + (i + 1) * 0.618... + j * 0.754...).
double trial_input(std::uint64_t trial, std::size_t j, double lo, double hi) {
  const double u = 0.5 + static_cast<double>(trial + 1) * 0.6180339887498949 + static_cast<double>(j) * 0.7548776662466927;
  return lo + (hi - lo) * (u - std::floor(u));
}

bool close(double got, double want) { return std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want)); }

struct Input {
  std::uint32_t row = 0, col = 0;
  double lo = 0, hi = 0;
};

// The hand-written computation of a workload: inputs in, output out.
using Loop = double (*)(const std::vector<double>& inputs, const nlohmann::json& grid);

struct Workload {
  std::string skip;  // why the workload cannot run; empty when it can
  std::optional<InHouse> engine;
  std::vector<engine_core::graph::CellId> input_cells;
  std::vector<InHouse::Input> input_handles;
  std::vector<Input> inputs;
  engine_core::graph::CellId output;
  nlohmann::json grid;
  Loop loop = nullptr;
};

std::filesystem::path bench_data() {
  if (const char* dir = std::getenv("VANTRIO_BENCH_DATA")) return dir;
  return std::filesystem::path(VANTRIO_SOURCE_DIR) / ".." / "shared" / "bench";
}

double output_of(const InHouse& engine, calc::inhouse::Scratch& scratch, const engine_core::graph::CellId& cell) {
  const auto r = engine.value(scratch, cell);
  if (!r) return std::nan("");
  const auto* x = r->as<Scalar::Number>();
  return x ? x->value : std::nan("");
}

double run_trial(const Workload& w, calc::inhouse::Scratch& scratch, std::uint64_t trial) {
  for (std::size_t j = 0; j < w.inputs.size(); ++j)
    w.engine->set(scratch, w.input_handles[j], trial_input(trial, j, w.inputs[j].lo, w.inputs[j].hi));
  w.engine->run(scratch);
  return output_of(*w.engine, scratch, w.output);
}

double loop_trial(const Workload& w, std::vector<double>& xs, std::uint64_t trial) {
  for (std::size_t j = 0; j < w.inputs.size(); ++j) xs[j] = trial_input(trial, j, w.inputs[j].lo, w.inputs[j].hi);
  return w.loop(xs, w.grid);
}

Workload load(const std::string& name, Loop loop) {
  Workload w;
  w.loop = loop;
  const auto dir = bench_data();
  const auto book = dir / (name + ".xlsx");
  std::ifstream json_file(dir / (name + ".json"));
  if (!std::filesystem::exists(book) || !json_file) {
    w.skip = fmt::format("{} not found in {}: the reference workloads are skipped", name, dir.string());
    return w;
  }
  const auto doc = nlohmann::json::parse(json_file);
  auto source = workbook::source::from_file(book);
  if (!source) {
    w.skip = fmt::format("{}: {}", name, source.error().text());
    return w;
  }
  const auto key = engine_core::books::SheetKey::make(source->file, source->sheets.at(0));
  std::vector<merge::Source> sources;
  sources.push_back(std::move(*source));
  auto merged = merge::merge(sources.front().file, sources);
  auto engine = InHouse::compile(merged);
  if (!engine) {
    w.skip = fmt::format("{} did not compile: {}", name, engine.error());
    return w;
  }
  w.engine.emplace(std::move(*engine));
  if (const auto& fast = w.engine->model().fast) {
    const auto steps = w.engine->model().steps.size();
    fmt::print(stderr, "{}: {} of {} formulas on the arithmetic path; programs {} bytes per formula\n", name,
               fast->compiled(), steps, fast->bytes() / std::max<std::size_t>(steps, 1));
  }
  for (const auto& in : doc["inputs"]) {
    w.inputs.push_back(Input{in["row"].get<std::uint32_t>(), in["col"].get<std::uint32_t>(), in["lo"].get<double>(),
                             in["hi"].get<double>()});
    w.input_cells.push_back(engine_core::graph::CellId{key, w.inputs.back().col, w.inputs.back().row});
    w.input_handles.push_back(*w.engine->input(w.input_cells.back()));
  }
  w.output = engine_core::graph::CellId{key, doc["output"]["col"].get<std::uint32_t>(),
                                        doc["output"]["row"].get<std::uint32_t>()};
  w.grid = doc["sheet"];
  // The engine and the loop must both give the recorded outputs before anything is timed.
  auto scratch = w.engine->scratch();
  std::vector<double> xs(w.inputs.size());
  for (const auto& check : doc["checks"]) {
    const auto trial = check["trial"].get<std::uint64_t>();
    const double want = check["expected"].get<double>();
    const double got = run_trial(w, scratch, trial);
    const double hand = loop_trial(w, xs, trial);
    if (!close(got, want) || !close(hand, want)) {
      fmt::print(stderr, "{} trial {}: expected {}, the engine gave {}, the loop {}\n", name, trial, want, got, hand);
      std::abort();
    }
  }
  return w;
}

// A1 → A10000, A(n) = A(n-1)*1.0001+1.
double chain_loop(const std::vector<double>& xs, const nlohmann::json&) {
  double a = xs[0];
  for (int n = 2; n <= 10000; ++n) a = a * 1.0001 + 1;
  return a;
}

// The cash flow: B growth, C with IF, D a VLOOKUP of MOD(year, 10) into I1:J10, E = B-C-D,
// G3 = SUM(E)/(1+G2)^10.
double cash_flow_loop(const std::vector<double>& xs, const nlohmann::json& grid) {
  static thread_local std::vector<std::pair<double, double>> table;
  if (table.empty())
    for (int r = 0; r < 10; ++r) table.emplace_back(grid[r][8].get<double>(), grid[r][9].get<double>());
  const double g1 = xs[0], g2 = xs[1];
  double b = 1000, sum = 0;
  for (int p = 1; p <= 1000; ++p) {
    if (p > 1) b = b * (1 + g1);
    const double year = p;
    const double c = b * 0.6 + (year > 500 ? 100 : 0);
    const double key = std::fmod(year, 10);
    double d = 0;
    for (const auto& [k, v] : table)
      if (k == key) {
        d = v;
        break;
      }
    sum += b - c - d;
  }
  return sum / std::pow(1 + g2, 10);
}

// Row 1 the inputs; rows 2 to 26 SUM of 5 cells plus AVERAGE of 3 cells of the row above
// (their columns read once from the formulas); A28 the SUM of row 26.
double wide_loop(const std::vector<double>& xs, const nlohmann::json& grid) {
  struct Spans {
    int sum_lo, sum_hi, avg_lo, avg_hi;
  };
  static thread_local std::vector<Spans> spans;  // per column, the same on every row
  if (spans.empty()) {
    const std::regex pattern(R"(=SUM\(([A-Z]+)1:([A-Z]+)1\)\+AVERAGE\(([A-Z]+)1:([A-Z]+)1\))");
    for (const auto& cell : grid[1]) {
      std::smatch m;
      const std::string text = cell.get<std::string>();
      if (!std::regex_match(text, m, pattern)) std::abort();
      const auto col = [](const std::string& s) { return static_cast<int>(*engine_core::reference::col_to_index(s)); };
      spans.push_back(Spans{col(m[1]), col(m[2]), col(m[3]), col(m[4])});
    }
  }
  const std::size_t n = spans.size();
  std::vector<double> row(xs.begin(), xs.end()), next(n);
  for (int r = 2; r <= 26; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      double s = 0, a = 0;
      for (int k = spans[c].sum_lo; k <= spans[c].sum_hi; ++k) s += row[static_cast<std::size_t>(k)];
      for (int k = spans[c].avg_lo; k <= spans[c].avg_hi; ++k) a += row[static_cast<std::size_t>(k)];
      next[c] = s + a / (spans[c].avg_hi - spans[c].avg_lo + 1);
    }
    row.swap(next);
  }
  double total = 0;
  for (double x : row) total += x;
  return total;
}

// This thread's CPU time in seconds.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The engine's model without its arithmetic programs: every step by the general evaluator
// over the hash-keyed store, as before the programs existed.
struct GeneralOnly {
  calc::model::Model model;
  std::vector<calc::value::CellId> inputs;
  calc::value::CellId output;
};

double general_trial(const Workload& w, const GeneralOnly& g, calc::inhouse::Scratch& scratch, std::uint64_t trial) {
  for (std::size_t j = 0; j < w.inputs.size(); ++j)
    scratch.sheet.set(g.inputs[j].sheet, g.inputs[j].col, g.inputs[j].row,
                      calc::value::Value::number(trial_input(trial, j, w.inputs[j].lo, w.inputs[j].hi)));
  g.model.run_into(scratch, std::nullopt);
  const auto* c = g.model.computed_at(scratch, g.output);
  const double* x = c ? c->value.as<double>() : nullptr;
  return x ? *x : std::nan("");
}

void workload(benchmark::State& state, const Workload& w, bool general_only = false) {
  if (!w.skip.empty()) {
    state.SkipWithError(w.skip.c_str());
    return;
  }
  GeneralOnly g;
  if (general_only) {
    g.model = w.engine->model();
    g.model.fast = nullptr;
    for (const auto& c : w.input_cells) g.inputs.push_back(*g.model.engine_id(c));
    g.output = *g.model.engine_id(w.output);
  }
  auto scratch = general_only ? g.model.scratch(w.engine->literals()) : w.engine->scratch();
  // Each thread runs its own trials: thread t takes trials t, t + threads, ...
  std::uint64_t trial = static_cast<std::uint64_t>(state.thread_index());
  const auto stride = static_cast<std::uint64_t>(state.threads());
  double sink = 0;
  // Timed from this thread's first trial to the end of its last: the benchmark's start and stop
  // barriers wait for the other threads' set-up and for the slowest of them, which is no part of
  // this thread's rate (a run's workers take trials as they free up, not in equal shares).
  double engine_cpu_start = 0;
  std::chrono::steady_clock::time_point start, end;
  bool first = true;
  for (auto _ : state) {
    if (first) {
      first = false;
      engine_cpu_start = thread_seconds();
      start = std::chrono::steady_clock::now();
    }
    sink += general_only ? general_trial(w, g, scratch, trial) : run_trial(w, scratch, trial);
    trial += stride;
    end = std::chrono::steady_clock::now();
  }
  const double engine_cpu = thread_seconds() - engine_cpu_start;
  const double engine_s = std::chrono::duration<double>(end - start).count();
  // The plain loop for as much of this thread's time as the engine took (at least 100 trials).
  std::vector<double> xs(w.inputs.size());
  std::uint64_t loops = 0;
  const double loop_cpu_start = thread_seconds();
  double loop_cpu = 0;
  do {
    for (int k = 0; k < 100; ++k) sink += loop_trial(w, xs, trial + loops++);
    loop_cpu = thread_seconds() - loop_cpu_start;
  } while (loop_cpu < engine_cpu);
  benchmark::DoNotOptimize(sink);
  const auto iterations = static_cast<double>(state.iterations());
  // Trials per second of the wall clock (what the machine gave), and per second of this
  // thread's own time, which a loaded machine disturbs far less: the ratio compares those.
  state.counters["trials_per_s"] = benchmark::Counter(iterations / engine_s);
  state.counters["cpu_trials_per_s"] = benchmark::Counter(iterations / engine_cpu);
  state.counters["loop_cpu_trials_per_s"] = benchmark::Counter(static_cast<double>(loops) / loop_cpu);
  state.counters["ratio"] = benchmark::Counter((engine_cpu / iterations) / (loop_cpu / static_cast<double>(loops)),
                                               benchmark::Counter::kAvgThreads);
}

const Workload& w1() {
  static const Workload w = load("w1_chain", chain_loop);
  return w;
}
const Workload& w2() {
  static const Workload w = load("w2_cashflow", cash_flow_loop);
  return w;
}
const Workload& w3() {
  static const Workload w = load("w3_wide", wide_loop);
  return w;
}

void BM_W1Chain(benchmark::State& state) { workload(state, w1()); }
void BM_W2CashFlow(benchmark::State& state) { workload(state, w2()); }
void BM_W3Wide(benchmark::State& state) { workload(state, w3()); }

// The same workloads by the general evaluator alone: the figures before the arithmetic path.
void BM_W1ChainGeneral(benchmark::State& state) { workload(state, w1(), true); }
void BM_W2CashFlowGeneral(benchmark::State& state) { workload(state, w2(), true); }
void BM_W3WideGeneral(benchmark::State& state) { workload(state, w3(), true); }

BENCHMARK(BM_W1Chain)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_W2CashFlow)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_W3Wide)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_W1ChainGeneral)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_W2CashFlowGeneral)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_W3WideGeneral)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
