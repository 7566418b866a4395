// The application's command and event paths on a recorded shell: command round trips per
// second (a main-thread row, and a row on the blocking pool whose answer comes from another
// thread), and hub lines routed to events per second.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/commands/table.h"
#include "app/hub/router.h"
#include "app/hub/url.h"
#include "app/shell/handle.h"

namespace {

using namespace vantrio;

void BM_InvokeMainRow(benchmark::State& state) {
  shell::Recorder app;
  commands::Table table;
  commands::add_own_rows(table);
  std::size_t answers = 0;
  for (auto _ : state) {
    table.invoke(app, {"main", "kernel", "{}", [&](shell::Answer a) { answers += a.has_value(); }});
  }
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(answers), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InvokeMainRow);

void BM_InvokePoolRow(benchmark::State& state) {
  shell::Recorder app;
  commands::Table table;
  table.add({"echo", {{"points", commands::Kind::count}}, commands::Runs::pool,
             [](shell::Handle&, const commands::Args& a) -> shell::Answer { return std::to_string(a.count(0)); }});
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  for (auto _ : state) {
    done = false;
    table.invoke(app, {"main", "echo", R"({"points":64})", [&](shell::Answer) {
                         std::lock_guard l(m);
                         done = true;
                         cv.notify_one();
                       }});
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InvokePoolRow);

// Counts events without keeping them, so the measure is the routing.
class Counting : public shell::Recorder {
 public:
  void emit(std::string_view, std::string_view) override { ++events; }
  std::size_t events = 0;
};

void BM_RouteProgressEvents(benchmark::State& state) {
  Counting app;
  app.states().manage<hub::Latest>();
  app.states().manage<hub::Ribbon>();
  for (auto _ : state) {
    const auto url = hub::request("vantrio://run-progress?detail=1234%2F10000\n");
    hub::opened(app, *url);
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(app.events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RouteProgressEvents);

}  // namespace
