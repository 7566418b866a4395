// The big-model benchmark of the application: how preparing a run and the conformance path scale
// with the size of a workbook, stage by stage.
//
//   bench_big_model [--workers N] [ROWS…]        (10000 30000 100000 by default; 8 workers)
//
// For each row count it writes the workbook of scripts/big-model (generation is not timed):
//   - Model: ROWS rows; A..E numbers, F..J formulas such as =A1*Inputs!$B$1+B1, each stored with
//     the value Excel shows for it;
//   - Inputs: two assumptions (B1, B2) and one forecast, B4 =MC_OUTPUT(SUM(Model!F1:J{ROWS}),"Total"),
// opens it in a stand-in Excel session of its own and has the add-in dump it (neither timed: the
// stand-in's own figures are scripts/big-model's). Then, in a fresh child process per size so that
// each peak is its own, it times the run as the application makes it (on a run thread of its
// own) with N workers and a few trials:
//   model     formulas.dat read into the run's model (declarations, recorded values),
//   draw      the sample drawn and the run files written,
//   read      the dump read back into workbook sources,
//   merge     the sources merged into one cell model,
//   freeze    the check's reading stage (reach, freezing),
//   compile   the check's engine compiled and its base run,
//   evaluate  the rest of the check,
//   formats   the number formats asked of the add-in,
//   prune     the sample read, the implicit draws, the base case, the pruning,
//   replan    the trial engine rebuilt for the pruned model,
//   trials    the first trials (the fewest a run takes) and their results;
// and, in another child, the conformance path (the .xlsx read, merged, compiled, recalculated and
// compared with its stored values). Each line gives wall seconds, the process's peak resident
// memory so far, the heap still in use when the stage ended (what later stages carry along), and
// the load average; then the growth exponent log(t2/t1) / log(n2/n1) of every
// stage over 50 ms between successive sizes and between the first and the last (1 is linear, 2
// quadratic), of wall time and of processor time (the steadier on a shared machine).
//
// It starts itself as the application starts, with malloc on transparent huge pages where the
// kernel gives them; GLIBC_TUNABLES=glibc.malloc.hugetlb=0 measures without them.

#include <xlsxwriter.h>

#include <malloc.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cli/sample.h"
#include "app/excel/calls.h"
#include "app/fast/fast.h"
#include "app/prefs/prefs.h"
#include "app/tools/tools.h"
#include "calc/eval/worker.h"
#include "bench_memory.h"
#include "engine_core/graph/profile.h"
#include "examine.h"
#include "platform/start/huge_pages.h"
#include "wasmapi/settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The workbook of scripts/big-model, with the values the formulas give when both assumptions
// stand at 1 (the value Excel shows for them). Without `declared` the inputs are plain numbers
// and the total a plain SUM, so that the conformance path compares every formula.
void write_book(const fs::path& path, unsigned rows, bool declared) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* model = workbook_add_worksheet(wb, "Model");
  lxw_worksheet* inputs = workbook_add_worksheet(wb, "Inputs");
  double total = 0;
  for (unsigned r = 1; r <= rows; ++r) {
    double numbers[5];
    for (unsigned i = 0; i < 5; ++i) {
      numbers[i] = static_cast<double>((r * 7 + i * 3) % 101 + 1);
      worksheet_write_number(model, r - 1, static_cast<lxw_col_t>(i), numbers[i], nullptr);
    }
    for (unsigned i = 0; i < 5; ++i) {
      const char a = static_cast<char>('A' + i), b = static_cast<char>('A' + (i + 1) % 5);
      const double value = numbers[i] * 1 + numbers[(i + 1) % 5];
      total += value;
      worksheet_write_formula_num(model, r - 1, static_cast<lxw_col_t>(5 + i),
                                  fmt::format("={}{}*Inputs!$B${}+{}{}", a, r, 1 + i % 2, b, r).c_str(), nullptr,
                                  value);
    }
  }
  // Row by row: a sheet written in constant memory drops cells of rows already left.
  worksheet_write_string(inputs, 0, 0, "Growth", nullptr);
  if (declared) worksheet_write_formula_num(inputs, 0, 1, "=MC_NORMAL(1,0.1,1)", nullptr, 1);
  else worksheet_write_number(inputs, 0, 1, 1, nullptr);
  worksheet_write_string(inputs, 1, 0, "Margin", nullptr);
  if (declared) worksheet_write_formula_num(inputs, 1, 1, "=MC_UNIFORM(0.9,1.1,1)", nullptr, 1);
  else worksheet_write_number(inputs, 1, 1, 1, nullptr);
  worksheet_write_string(inputs, 3, 0, "Total", nullptr);
  const std::string sum = fmt::format("SUM(Model!F1:J{})", rows);
  const std::string total_formula = declared ? fmt::format("=MC_OUTPUT({},\"Total\")", sum) : "=" + sum;
  worksheet_write_formula_num(inputs, 3, 1, total_formula.c_str(), nullptr, total);
  workbook_close(wb);
}

bool ctl(const std::vector<std::string>& args) {
  const auto ran = vantrio::tools::run_program({VANTRIO_EXCEL_BUILT, {"ctl"}}, args);
  return ran && ran->ok();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// One timed stage: its name, wall and processor seconds, and the process's peak so far.
struct Mark {
  std::string stage;
  double seconds = 0;
  double cpu = 0;
  double peak_mib = 0;
  double live_mib = 0;  // the heap in use when the stage ended: what the stages after it carry
};

// The processor time of the whole process (every thread), in seconds: on a shared machine the
// steadier figure.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The stage marks of the run's preparation arrive through the profile sink, named "stage.NAME".
Clock::time_point last_mark;
double last_cpu = 0;
std::vector<Mark>* marks = nullptr;

// The bytes the allocator has handed out and not had back, in MiB.
double live_mib() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void sink(std::string_view label, std::uint64_t) {
  if (!marks || !label.starts_with("stage.")) return;
  const auto now = Clock::now();
  const double cpu = cpu_seconds();
  marks->push_back({std::string(label.substr(6)), std::chrono::duration<double>(now - last_mark).count(),
                    cpu - last_cpu, bench_memory::peak_mib(), live_mib()});
  last_mark = now;
  last_cpu = cpu;
}

void mark(std::string_view stage) { sink(fmt::format("stage.{}", stage), 0); }

// Runs `body` in a child process, which writes its marks to a pipe as "stage seconds peak" lines.
// With BIG_MODEL_IN_PROCESS set the body runs in this process instead, for a heap profiler that
// does not follow forks (heaptrack); the peaks then accumulate over the stages.
std::vector<Mark> in_child(const std::function<bool()>& body) {
  if (std::getenv("BIG_MODEL_IN_PROCESS")) {
    std::vector<Mark> own;
    marks = &own;
    last_mark = Clock::now();
    last_cpu = cpu_seconds();
    const bool ok = body();
    marks = nullptr;
    if (!ok) own.push_back({"FAILED", 0, 0, 0, 0});
    return own;
  }
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    std::vector<Mark> own;
    marks = &own;
    last_mark = Clock::now();
    last_cpu = cpu_seconds();
    const bool ok = body();
    std::string out;
    for (const auto& m : own) out += fmt::format("{} {} {} {} {}\n", m.stage, m.seconds, m.cpu, m.peak_mib, m.live_mib);
    (void)!write(pipefd[1], out.data(), out.size());
    _exit(ok ? 0 : 1);
  }
  close(pipefd[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipefd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<Mark> out;
  std::istringstream lines(text);
  for (Mark m; lines >> m.stage >> m.seconds >> m.cpu >> m.peak_mib >> m.live_mib;) out.push_back(m);
  if (WIFSIGNALED(status)) std::fprintf(stderr, "bench_big_model: a stage ended by signal %d\n", WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.push_back({"FAILED", 0, 0, 0});
  return out;
}

// Runs `body` as the application runs a run: on a thread of its own with the engine's deep
// stack and room to compile on it, whose allocations come from the allocator's arena for such
// threads, not the main one.
bool on_run_thread(const std::function<bool()>& body) {
  bool ok = false;
  auto thread = calc::worker::Thread::start([&] { ok = body(); }, calc::worker::kHostStackBytes);
  const auto ran = thread ? thread->join() : tl::expected<void, std::string>(tl::unexpect, thread.error());
  if (!ran) std::fprintf(stderr, "bench_big_model: the run thread failed: %s\n", ran.error().c_str());
  return ran && ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The stages are timed in children forked from here: they must find the allocator the
  // application starts with (GLIBC_TUNABLES=glibc.malloc.hugetlb=0 measures without it).
  if (argc > 0) vantrio::platform::start::with_huge_pages(argv);
  unsigned workers = 8;
  std::vector<unsigned> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--workers" && i + 1 < argc) {
      workers = static_cast<unsigned>(std::stoul(argv[++i]));
    } else {
      const unsigned long n = std::strtoul(arg.c_str(), nullptr, 10);
      if (n == 0 || n > 1'000'000) {
        std::fprintf(stderr, "usage: bench_big_model [--workers N] [ROWS…] (ROWS from 1 to 1,000,000)\n");
        return 2;
      }
      sizes.push_back(static_cast<unsigned>(n));
    }
  }
  if (sizes.empty()) sizes = {10000, 30000, 100000};
  engine_core::profile::set_sink(sink);

  std::string pattern = (fs::temp_directory_path() / "vantrio-big-model-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  ::setenv("HOME", home.c_str(), 1);
  const fs::path settings = home / "Library/Application Support/com.vantrio.app/settings.json";
  fs::create_directories(settings.parent_path());
  // The fewest trials a run takes (fewer are raised to it), and the sweep's rows after them:
  // the first trials, not a run's throughput.
  std::ofstream(settings) << fmt::format(R"({{"trials":{}}})", wasmapi::settings::kMinTrials);
  if (!ctl({"init"})) {
    std::fprintf(stderr, "bench_big_model: the stand-in session did not start\n");
    return 1;
  }

  // Wall seconds and processor seconds per stage and size: on a loaded machine the processor
  // time of a one-thread stage is the steadier of the two.
  std::map<std::string, std::map<unsigned, double>> seconds, cpu_seconds_of;
  std::vector<std::string> order;
  std::printf("%-8s %-22s %9s %9s %10s %10s   %s\n", "rows", "stage", "wall s", "cpu s", "peak MB", "live MB",
              "load average (1, 5, 15 min)");
  int failures = 0;
  std::string previous;
  for (const unsigned n : sizes) {
    const fs::path book = home / fmt::format("big-{}.xlsx", n);
    write_book(book, n, true);
    const fs::path plain = home / fmt::format("plain-{}.xlsx", n);
    write_book(plain, n, false);
    // BIG_MODEL_ONLY=run or =conformance measures that path alone (a profile of one of them; the
    // conformance path needs no stand-in, which is slow on big workbooks).
    const char* only = std::getenv("BIG_MODEL_ONLY");
    const bool run_path = !only || std::string_view(only) == "run";
    std::string folder;
    if (run_path) {
      if (!previous.empty()) (void)ctl({"close", previous});
      previous = book.filename().string();
      if (!ctl({"open", book.string(), "--recalc"})) {
        std::fprintf(stderr, "bench_big_model: the stand-in did not open %s\n", book.c_str());
        return 1;
      }
      const auto dumped = vantrio::excel::dump(true);
      if (!dumped) {
        std::fprintf(stderr, "bench_big_model: the dump failed: %s\n", dumped.error().c_str());
        return 1;
      }
      folder = *dumped;
    }
    const auto report = [&](const std::string& path, const std::vector<Mark>& got) {
      double total = 0, total_cpu = 0, peak = 0;
      for (const auto& m : got) {
        const std::string stage = path + "." + m.stage;
        if (!seconds.contains(stage)) order.push_back(stage);
        seconds[stage][n] = m.seconds;
        cpu_seconds_of[stage][n] = m.cpu;
        total += m.seconds;
        total_cpu += m.cpu;
        peak = std::max(peak, m.peak_mib);
        if (m.stage == "FAILED") ++failures;
        std::printf("%-8u %-22s %9.3f %9.3f %10.0f %10.0f   %s\n", n, stage.c_str(), m.seconds, m.cpu, m.peak_mib,
                    m.live_mib, load_average().c_str());
      }
      const std::string stage = path + ".total";
      if (!seconds.contains(stage)) order.push_back(stage);
      seconds[stage][n] = total;
      cpu_seconds_of[stage][n] = total_cpu;
      std::printf("%-8u %-22s %9.3f %9.3f %10.0f\n", n, stage.c_str(), total, total_cpu, peak);
      std::fflush(stdout);
    };
    if (run_path)
    report("run", in_child([&] { return on_run_thread([&] {
             auto files = vantrio::cli::sample(folder);
             if (!files || !std::holds_alternative<vantrio::cli::RunFiles>(*files)) {
               std::fprintf(stderr, "bench_big_model: sampling failed: %s\n",
                            files ? "the model needs Excel's values" : files.error().c_str());
               return false;
             }
             const auto& run_files = std::get<vantrio::cli::RunFiles>(*files);
             auto ended = vantrio::fast::run_from(folder, run_files, fs::path(folder) / "results.bin",
                                                  vantrio::prefs::load(), vantrio::fast::Options{workers, nullptr});
             mark("trials");
             if (!ended) std::fprintf(stderr, "bench_big_model: the run failed: %s\n", ended.error().c_str());
             return ended.has_value();
           }); }));
    if (!only || std::string_view(only) == "conformance")
    report("conformance", in_child([&] {
             const auto outcome = conformance::examine(plain);
             mark("compare");
             if (outcome.failure || outcome.differing != 0 || outcome.agreed != 5 * std::size_t{n} + 1) {
               std::fprintf(stderr, "bench_big_model: the conformance path failed or differed: %s (%zu agree, %zu differ, first %s)\n",
                            outcome.failure.value_or("").c_str(), outcome.agreed, outcome.differing,
                            outcome.differences.empty() ? "" : outcome.differences.front().c_str());
               return false;
             }
             return true;
           }));
  }

  if (sizes.size() > 1) {
    // Between successive sizes, and between the first and the last.
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (std::size_t i = 1; i < sizes.size(); ++i) pairs.emplace_back(sizes[i - 1], sizes[i]);
    if (sizes.size() > 2) pairs.emplace_back(sizes.front(), sizes.back());
    for (const auto* which : {&seconds, &cpu_seconds_of}) {
      std::printf("\ngrowth exponents of %s, log(t2/t1) / log(n2/n1), of the stages over 50 ms:\n",
                  which == &seconds ? "wall time" : "processor time");
      for (const auto& stage : order) {
        std::string line;
        for (const auto& [a, b] : pairs) {
          const auto& t = (*which).at(stage);
          if (!t.contains(a) || !t.contains(b) || t.at(b) < 0.05 || t.at(a) <= 0) continue;
          line += fmt::format("  {}→{} {:.2f}", a, b, std::log(t.at(b) / t.at(a)) / std::log(double(b) / a));
        }
        if (!line.empty()) std::printf("  %-22s%s\n", stage.c_str(), line.c_str());
      }
    }
  }
  // BIG_MODEL_KEEP keeps the workbooks and the dumps, for a profile of one stage on its own.
  if (std::getenv("BIG_MODEL_KEEP")) {
    std::fprintf(stderr, "bench_big_model: kept %s\n", home.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  return failures == 0 ? 0 : 1;
}
