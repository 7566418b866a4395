// The in-app engine run as the application makes it: a workbook (written with libxlsxwriter:
// three assumptions, a ten-year cash flow of a few hundred cells with SUM, NPV, IF and VLOOKUP,
// three forecasts) is opened in a stand-in Excel session, dumped, sampled and prepared, and its
// trials run on worker threads; then a streamed run of a small model at 10^6 and 10^7 trials;
// then a model of one assumption and two forecasts: the whole run as the Run button makes it at
// 250,000 and 1,000,000 trials (the work beyond the trials, per million trials per forecast),
// and a streamed run of 4,000,000 trials on 1, 2, 4 and 8 workers and on every processor.
//
//   bench_run
//
// Reports trials_per_s on 1 worker and on every processor of the affinity mask, and peak_MB
// after each streamed run: the streamed run's memory does not grow with N, so the two peaks
// should be the same. It starts as the application starts, with malloc's huge-page tunables
// (platform/start/huge_pages.h); GLIBC_TUNABLES=glibc.malloc.hugetlb=0 measures without them.

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/cli/hub.h"
#include "app/cli/sample.h"
#include "app/excel/calls.h"
#include "app/fast/fast.h"
#include "app/prefs/prefs.h"
#include "app/run/run.h"
#include "app/shell/handle.h"
#include "app/tools/tools.h"
#include "bench_memory.h"
#include "platform/start/huge_pages.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A ten-year cash flow under uncertain revenue, growth and margin.
void write_cash_flow(const fs::path& path) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Model");
  worksheet_write_formula(ws, 0, 1, "=MC_NORMAL(1000,100,1000)", nullptr);  // B1 revenue
  worksheet_write_formula(ws, 1, 1, "=MC_UNIFORM(0.01,0.08,0.03)", nullptr);  // B2 growth
  worksheet_write_formula(ws, 2, 1, "=MC_NORMAL(0.2,0.03,0.2)", nullptr);     // B3 margin
  worksheet_write_number(ws, 3, 1, 0.08, nullptr);                            // B4 rate
  // A tax table for VLOOKUP: E1:F4.
  const double bands[4][2] = {{0, 0.1}, {100, 0.2}, {200, 0.25}, {400, 0.3}};
  for (int i = 0; i < 4; ++i) {
    worksheet_write_number(ws, static_cast<lxw_row_t>(i), 4, bands[i][0], nullptr);
    worksheet_write_number(ws, static_cast<lxw_row_t>(i), 5, bands[i][1], nullptr);
  }
  // Rows 10 to 129: one block of twelve months per year, ten years; columns A to H.
  constexpr int kFirst = 10, kMonths = 120;
  for (int m = 0; m < kMonths; ++m) {
    const int r = kFirst + m + 1;  // one-based row
    const auto row = static_cast<lxw_row_t>(r - 1);
    worksheet_write_number(ws, row, 0, m + 1, nullptr);
    const std::string revenue = m == 0 ? "=B1/12" : fmt::format("=B{}*(1+$B$2/12)", r - 1);
    worksheet_write_formula(ws, row, 1, revenue.c_str(), nullptr);
    worksheet_write_formula(ws, row, 2, fmt::format("=B{}*$B$3", r).c_str(), nullptr);
    worksheet_write_formula(ws, row, 3, fmt::format("=C{}*VLOOKUP(C{},$E$1:$F$4,2,TRUE)", r, r).c_str(), nullptr);
    worksheet_write_formula(ws, row, 4, fmt::format("=IF(C{}-D{}>0,C{}-D{},0)", r, r, r, r).c_str(), nullptr);
    worksheet_write_formula(ws, row, 5, fmt::format("=E{}/(1+$B$4)^(A{}/12)", r, r).c_str(), nullptr);
  }
  const int last = kFirst + kMonths;
  worksheet_write_formula(ws, 5, 1, fmt::format("=MC_OUTPUT(SUM(F{}:F{}),\"Value\")", kFirst + 1, last).c_str(),
                          nullptr);
  worksheet_write_formula(ws, 6, 1, fmt::format("=MC_OUTPUT(NPV($B$4/12,E{}:E{}),\"NPV\")", kFirst + 1, last).c_str(),
                          nullptr);
  worksheet_write_formula(ws, 7, 1, fmt::format("=MC_OUTPUT(SUM(B{}:B{}),\"Revenue\")", kFirst + 1, last).c_str(),
                          nullptr);
  workbook_close(wb);
}

// A sheet "M" whose column A holds the formulas, one a row.
void write_column(const fs::path& path, std::initializer_list<const char*> formulas) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "M");
  lxw_row_t row = 0;
  for (const char* f : formulas) worksheet_write_formula(ws, row++, 0, f, nullptr);
  workbook_close(wb);
}

void write_small(const fs::path& path) {
  write_column(path, {"=MC_NORMAL(10,2,10)", "=MC_UNIFORM(1,3,2)", "=MC_OUTPUT(A1*A2,\"Product\")"});
}

// One assumption and two forecasts: a run whose trials cost next to nothing, so that what the
// run does beyond them (its files, the statistics, the published record) shows.
void write_light(const fs::path& path) {
  write_column(path, {"=MC_NORMAL(10,2,10)", "=MC_OUTPUT(A1*2,\"Twice\")", "=MC_OUTPUT(A1+1,\"Plus\")"});
}

// A stand-in session of its own under a temporary HOME, kept for the program's life.
class Session {
 public:
  Session() {
    std::string pattern = (fs::temp_directory_path() / "vantrio-bench-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", home_.c_str(), 1);
    ok_ = ctl({"init"});
  }
  ~Session() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  bool ctl(const std::vector<std::string>& args) const {
    const auto ran = vantrio::tools::run_program({VANTRIO_EXCEL_BUILT, {"ctl"}}, args);
    return ran && ran->ok();
  }
  const fs::path& home() const { return home_; }
  bool ok() const { return ok_; }
  void settings(const std::string& json) const {
    const fs::path p = home_ / "Library/Application Support/com.vantrio.app/settings.json";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << json;
  }
  // Opens a workbook alone in the session.
  bool open_only(const fs::path& book) const {
    for (const auto& name : opened_) (void)ctl({"close", name});
    opened_.clear();
    if (!ctl({"open", book.string(), "--recalc"})) return false;
    opened_.push_back(book.filename().string());
    return true;
  }
  // Opens a workbook, dumps it and draws its sample: the run folder and its files.
  tl::expected<std::pair<fs::path, vantrio::cli::RunFiles>, std::string> sampled(const fs::path& book) const {
    // One book at a time: a book an earlier benchmark opened would join this one's model.
    if (!open_only(book)) return tl::unexpected(std::string("the stand-in did not open it"));
    const auto folder = vantrio::excel::dump(true);
    if (!folder) return tl::unexpected(folder.error());
    auto files = vantrio::cli::sample(*folder);
    if (!files) return tl::unexpected(files.error());
    if (!std::holds_alternative<vantrio::cli::RunFiles>(*files))
      return tl::unexpected(std::string("the model needs Excel's values"));
    return std::pair{fs::path(*folder), std::get<vantrio::cli::RunFiles>(*files)};
  }

 private:
  fs::path home_;
  bool ok_ = false;
  mutable std::vector<std::string> opened_;
};

Session& session() {
  static Session s;
  return s;
}

// Opens the workbook in the session under the settings, dumps and samples it: the run folder and
// files, or nothing after skipping the benchmark with the reason.
std::optional<std::pair<fs::path, vantrio::cli::RunFiles>> sampled_or_skip(benchmark::State& state,
                                                                           void (*write)(const fs::path&),
                                                                           const char* name,
                                                                           const std::string& settings) {
  Session& s = session();
  const auto book = s.home() / name;
  write(book);
  s.settings(settings);
  auto sampled = s.sampled(book);
  if (!sampled) {
    state.SkipWithError(sampled.error().c_str());
    return std::nullopt;
  }
  return std::move(*sampled);
}

// The seconds of the benchmark's iterations of the sampled run on `workers` (0: every
// processor), or nothing after skipping the benchmark when a run fails or (`streamed`) does not
// stream.
std::optional<double> timed_runs(benchmark::State& state, const fs::path& folder, const vantrio::cli::RunFiles& files,
                                 unsigned workers, bool streamed) {
  double seconds = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto ended = vantrio::fast::run_from(folder, files, folder / "results.bin", vantrio::prefs::load(),
                                         vantrio::fast::Options{workers, nullptr});
    seconds += std::chrono::duration<double>(Clock::now() - t).count();
    if (!ended || (streamed && !std::holds_alternative<vantrio::fast::Streamed>(*ended))) {
      state.SkipWithError(ended ? "not streamed" : ended.error().c_str());
      return std::nullopt;
    }
  }
  return seconds;
}

void InAppRun(benchmark::State& state) {
  const unsigned workers = state.range(0) == 0 ? vantrio::fast::available_workers() : 1u;
  const auto sampled = sampled_or_skip(state, write_cash_flow, "CashFlow.xlsx", R"({"trials":20000})");
  if (!sampled) return;
  const auto& [folder, files] = *sampled;
  const auto seconds = timed_runs(state, folder, files, workers, false);
  if (!seconds) return;
  state.counters["workers"] = workers;
  state.counters["trials_per_s"] = static_cast<double>(files.trials) * static_cast<double>(state.iterations()) / *seconds;
}
// 0: every processor of the affinity mask; 1: one worker.
BENCHMARK(InAppRun)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void StreamedMemory(benchmark::State& state) {
  const auto trials = static_cast<std::uint64_t>(state.range(0));
  const auto sampled =
      sampled_or_skip(state, write_small, "Small.xlsx", fmt::format(R"({{"trials":{},"streamAbove":1}})", trials));
  if (!sampled) return;
  const auto& [folder, files] = *sampled;
  const auto seconds = timed_runs(state, folder, files, 0, true);
  if (!seconds) return;
  state.counters["trials_per_s"] = static_cast<double>(trials) / *seconds;
  state.counters["peak_MB"] = bench_memory::peak_mib();
}
// Ascending: peak_MB after 10^7 equal to the one after 10^6 shows memory flat in N.
BENCHMARK(StreamedMemory)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The whole run as the Run button makes it (dump, sample, preparation, trials, the finishing
// and the published record) of 1,000,000 trials of the light model on every processor: its
// seconds, the trials' own seconds as the run logs them, and the rest per million trials per
// forecast, which must stay small and grow linearly with the trials.
void WholeRun(benchmark::State& state) {
  const auto trials = static_cast<std::uint64_t>(state.range(0));
  Session& s = session();
  const auto book = s.home() / "Light.xlsx";
  write_light(book);
  s.settings(fmt::format(R"({{"trials":{}}})", trials));
  if (!s.open_only(book)) {
    state.SkipWithError("the stand-in did not open the workbook");
    return;
  }
  vantrio::cli::IN_APP = true;
  double seconds = 0, trial_seconds = 0;
  for (auto _ : state) {
    const auto hub = vantrio::cli::hub_dir();
    if (!hub) {
      state.SkipWithError(hub.error().c_str());
      return;
    }
    const auto log = *hub / "hub.log";
    std::error_code ec;
    fs::remove(log, ec);
    auto shell = std::make_shared<vantrio::shell::Recorder>();
    const auto t = Clock::now();
    vantrio::run::start(shell);
    vantrio::run::wait_idle();
    seconds += std::chrono::duration<double>(Clock::now() - t).count();
    for (const auto& c : shell->taken())
      if (c.kind == "message") {
        state.SkipWithError(c.body.c_str());
        return;
      }
    // "run: the engine ran {} of {} rows in {} ms on {} threads"
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find("run: the engine ran ");
      const auto in_ms = line.find(" rows in ");
      if (at == std::string::npos || in_ms == std::string::npos) continue;
      trial_seconds += std::stod(line.substr(in_ms + 9)) / 1000;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  const double millions = static_cast<double>(trials) / 1e6;
  state.counters["seconds"] = seconds / runs;
  state.counters["engine_s"] = trial_seconds / runs;
  state.counters["outside_s_per_1e6_trials_per_forecast"] = (seconds - trial_seconds) / runs / millions / 2;
}
BENCHMARK(WholeRun)->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The processor time of the whole process so far, every thread's, in seconds: in user code and
// in the system (page faults of fresh memory, the allocator's calls).
struct Processor {
  double user = 0, system = 0;
};
Processor process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(u.ru_utime), seconds(u.ru_stime)};
}

// The number after `label` in `line`, or 0.
double number_after(const std::string& line, std::string_view label) {
  const auto at = line.find(label);
  return at == std::string::npos ? 0.0 : std::stod(line.substr(at + label.size()));
}

// A streamed run of the light model on 1, 2, 4 and 8 workers and on every processor of the
// affinity mask: its trials/s, whose ratios are how the run scales, its processor time (user and
// system), the workers' own processor time and the seconds they waited for the fold, and the
// seconds spent folding blocks into the state (which no two workers share: the run's serial
// part). On a busy machine the wall-clock ratio says little: workers_cpu_s that stays flat from
// 1 to 8 workers, with little waiting, says the run scales on idle processors, and
// workers_cpu_s / max(workers_cpu_s / workers, fold_s) bounds what it would reach there
// (idle_bound).
void StreamedScaling(benchmark::State& state) {
  const unsigned workers =
      state.range(0) == 0 ? vantrio::fast::available_workers() : static_cast<unsigned>(state.range(0));
  const auto sampled = sampled_or_skip(state, write_light, "Light.xlsx", R"({"trials":4000000})");
  if (!sampled) return;
  const auto& [folder, files] = *sampled;
  const auto hub = vantrio::cli::hub_dir();
  if (!hub) {
    state.SkipWithError(hub.error().c_str());
    return;
  }
  std::error_code ec;
  fs::remove(*hub / "hub.log", ec);
  const Processor before = process_cpu_seconds();
  const auto seconds = timed_runs(state, folder, files, workers, true);
  if (!seconds) return;
  const Processor after = process_cpu_seconds();
  const double runs = static_cast<double>(state.iterations());
  double fold_seconds = 0, worker_seconds = 0, wait_seconds = 0;
  // "run: streamed {} of {} trials in {} ms on {} threads (folding {} ms of processor time;
  // workers {} ms of processor time, {} ms waiting for the fold)"
  std::ifstream in(*hub / "hub.log");
  for (std::string line; std::getline(in, line);) {
    if (line.find("run: streamed ") == std::string::npos) continue;
    fold_seconds += number_after(line, "(folding ") / 1000;
    worker_seconds += number_after(line, "; workers ") / 1000;
    wait_seconds += number_after(line, " processor time, ") / 1000;
  }
  state.counters["workers"] = workers;
  state.counters["trials_per_s"] = 4e6 * runs / *seconds;
  state.counters["user_s"] = (after.user - before.user) / runs;
  state.counters["system_s"] = (after.system - before.system) / runs;
  state.counters["cpu_s"] = (after.user + after.system - before.user - before.system) / runs;
  state.counters["workers_cpu_s"] = worker_seconds / runs;
  state.counters["wait_s"] = wait_seconds / runs;
  state.counters["fold_s"] = fold_seconds / runs;
  if (worker_seconds > 0)
    state.counters["idle_bound"] = worker_seconds / std::max(worker_seconds / workers, fold_seconds);
}
BENCHMARK(StreamedScaling)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

// The trials are timed with the allocator the application starts with.
int main(int argc, char** argv) {
  if (argc > 0) vantrio::platform::start::with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
