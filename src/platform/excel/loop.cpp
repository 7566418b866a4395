// VT_RunFrom: the add-in's trial loop as the stand-in plays it. The model is compiled once
// from the open workbooks; every sample row sets the assumption cells that cells.dat names,
// recalculates and reads the forecast cells that outputs.dat names. Non-numbers read as NaN
// carrying the kind of the outcome (`sim::pipeline::failed_value`), and so does a forecast the
// engine refuses (every forecast, when it refuses the whole model): the stand-in cannot play
// Excel there, and the value Excel last showed, repeated in every trial, would pass for a
// result. A run of such trials fails with the engine's reason, as one of the engine's own does.
// The workbooks' formulas are never changed.
//
// "base.bin" is written beside the results file. While it runs, the loop renames, in the folder
// of the cell lists, "partial.bin" (while "precision" exists) and then "progress.dat" into place
// about every 250 ms for the same count; "stop" there ends the loop, within the row it finds in
// progress (that row is not counted), and "precise" after a trial row ends the trial rows (the
// sweep rows still run). The fault knob "ctl fault trial K TEXT" ends the next loop before its
// K-th row with TEXT as why.

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/wire/wire.h"
#include "calc/model/inhouse.h"
#include "engine_core/reference/a1.h"
#include "platform/excel/macros.h"
#include "sim/shards.h"

namespace vantrio::platform::excel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string stop_report(std::string_view why) { return "ERROR " + std::string(why); }

// Writes a temporary beside the file and renames it into place.
bool put(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

std::string_view bytes_of(const std::vector<double>& values, std::size_t count) {
  static_assert(std::endian::native == std::endian::little, "the run files hold little-endian doubles");
  return {reinterpret_cast<const char*>(values.data()), count * sizeof(double)};
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

double number_of(const Scalar& value) {
  if (const auto* n = value.as<Scalar::Number>()) return n->value;
  return kNaN;
}

// One cell a list names: its book, its address, and its identity in the merged model.
struct Listed {
  std::string book;
  Address at;
  engine_core::graph::CellId id;
};

tl::expected<std::vector<Listed>, std::string> listed(Context& c, const engine_core::merge::Merged& merged,
                                                      const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::make_unexpected(fmt::format("the add-in cannot read {}", file.filename().string()));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Listed> out;
  for (const auto& r : wire::records(text)) {
    if (r.size() != 3) return tl::make_unexpected(fmt::format("{} holds a record of {} fields", file.filename().string(), r.size()));
    const std::string book(r[0]);
    const auto read = c.book(book);
    if (!read) return tl::make_unexpected(read.error());
    const auto at = (*read)->address(r[1], r[2]);
    if (!at) return tl::make_unexpected(at.error());
    const auto key = merged.key(book, at->sheet);
    if (!key) return tl::make_unexpected(fmt::format("the sheet {} of {} is not in the model", at->sheet, book));
    out.push_back({book, *at, engine_core::graph::CellId{*key, at->col, at->row}});
  }
  return out;
}

std::size_t record_count(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& r : wire::records(text)) ++n;
  return n;
}

}  // namespace

std::string run_from(Context& c, std::span<const std::string> args) {
  const fs::path prep = args[0], prep_formulas = args[1], cells_file = args[2], outputs_file = args[3];
  const fs::path samples_file = args[4], results_file = args[7];
  const auto rows = wire::count(args[5]);
  const auto trials = wire::count(args[6]);
  if (!rows || !trials || *trials > *rows) return stop_report(fmt::format("the loop cannot run {} rows of {} trials", args[5], args[6]));
  if (!present(prep) || !present(prep_formulas) || record_count(prep) != record_count(prep_formulas))
    return stop_report("prep.dat and prep-formulas.dat do not pair up");

  // The fault knob of a failing trial, consumed by this run.
  std::optional<std::pair<std::uint64_t, std::string>> failing;
  if (auto& faults = c.state["faults"]; faults.contains("trial")) {
    failing.emplace(faults["trial"].value("at", std::uint64_t{0}), faults["trial"].value("why", std::string()));
    faults.erase("trial");
  }

  auto merged = assemble(c, {});
  if (!merged) return stop_report("no workbook can be read");
  const auto cells = listed(c, *merged, cells_file);
  if (!cells) return stop_report(cells.error());
  const auto outputs = listed(c, *merged, outputs_file);
  if (!outputs) return stop_report(outputs.error());
  const std::size_t a = cells->size(), f = outputs->size();

  std::vector<double> sample;
  if (!samples_file.empty()) {
    std::ifstream in(samples_file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sample = wire::doubles(bytes);
  }
  if (a != 0 && *rows > sample.size() / a)
    return stop_report(fmt::format("samples.bin holds {} values, not {} rows of {}", sample.size(), *rows, a));
  if (sample.size() != *rows * a)
    return stop_report(fmt::format("samples.bin holds {} values, not {} rows of {}", sample.size(), *rows, a));
  if (f != 0 && *rows > std::numeric_limits<std::size_t>::max() / sizeof(double) / f)
    return stop_report("the results would not fit in memory");

  // The values Excel shows now: the base case.
  std::vector<double> shown(f);
  for (std::size_t j = 0; j < f; ++j) {
    const auto& o = (*outputs)[j];
    const auto book = c.book(o.book);
    shown[j] = book ? number_of((*book)->shown(o.at).value) : kNaN;
  }
  // The base values go beside the results (a run writes its files apart from the published
  // run's until it publishes); the signals and the progress stay in the run folder, which holds
  // the cell lists.
  const fs::path folder = prep.parent_path();
  if (!put(results_file.parent_path() / "base.bin", bytes_of(shown, f)))
    return stop_report("the add-in could not write base.bin");

  // "stop" is looked for before every row and, while a row recalculates, by a watcher: one
  // recalculation of a hostile model can take minutes, and the stop reaches it at its next
  // check point. The row it cuts short is not counted. The flag outlives the scratch that
  // points to it, and the watcher is joined before either goes (also on an exception).
  std::atomic<bool> halt{false};
  auto engine = calc::inhouse::InHouse::compile(*merged);
  std::optional<calc::inhouse::Scratch> scratch;
  if (engine) {
    scratch.emplace(engine->scratch());
    scratch->stop = &halt;
  }
  std::mutex watch_lock;
  std::condition_variable_any watch_wake;
  std::jthread watcher([&](std::stop_token ending) {
    std::unique_lock lock(watch_lock);
    while (!ending.stop_requested() && !halt.load()) {
      if (present(folder / "stop")) halt.store(true);
      watch_wake.wait_for(lock, ending, std::chrono::milliseconds(50), [] { return false; });
    }
  });
  const auto clock = clock_serial(c.state);
  // Excel's pace, for tests that watch a loop at work ("ctl set row_ms 0.5"): each row takes
  // at least that many milliseconds.
  const auto row_time = std::chrono::duration<double, std::milli>(
      c.state.contains("row_ms") && c.state["row_ms"].is_number() ? c.state["row_ms"].get<double>() : 0.0);

  std::vector<double> results;
  results.reserve(static_cast<std::size_t>(*rows) * f);
  const bool precision = present(folder / "precision");
  std::uint64_t done = 0, kept_trials = 0;
  std::optional<std::uint64_t> cut;
  std::optional<std::string> why;
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto report = [&](bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last < std::chrono::milliseconds(250)) return;
    last = now;
    if (precision && !cut) (void)put(folder / "partial.bin", bytes_of(results, kept_trials * f));
    (void)put(folder / "progress.dat", fmt::format("{}/{}", done, *rows));
  };

  for (std::uint64_t r = 0; r < *rows; ++r) {
    report(false);
    if (halt.load() || present(folder / "stop")) break;
    if (failing && failing->first == r + 1) {
      why = failing->second;
      break;
    }
    if (engine) {
      for (std::size_t i = 0; i < a; ++i) (void)engine->set(*scratch, (*cells)[i].id, sample[r * a + i]);
      engine->run(*scratch, clock);
      if (scratch->stopped) break;
    }
    if (row_time.count() > 0) std::this_thread::sleep_for(row_time);
    for (std::size_t j = 0; j < f; ++j) {
      const auto reading =
          engine ? engine->value(*scratch, (*outputs)[j].id) : calc::model::Reading(tl::unexpected(engine.error()));
      // What the add-in keeps of a cell that is not a number, or refused: NaN naming its kind,
      // as the engine's own runs keep it.
      const auto* number = reading ? reading->as<Scalar::Number>() : nullptr;
      if (number && std::isfinite(number->value)) results.push_back(number->value);
      else results.push_back(sim::pipeline::failed_value(*sim::pipeline::kind_of(reading)));
    }
    ++done;
    if (r < *trials) {
      kept_trials = r + 1;
      if (present(folder / "precise") && kept_trials < *trials) {
        cut = kept_trials;
        r = *trials - 1;  // on to the sweep rows
      }
    }
  }
  watcher.request_stop();
  watcher.join();
  report(true);
  if (!put(results_file, bytes_of(results, results.size()))) return stop_report("the add-in could not write results.bin");
  std::string reply = fmt::format("ok trials={} of={}", done, *rows);
  if (cut) reply += fmt::format(" cut={}", *cut);
  if (why) reply += " why=" + *why;
  return reply;
}

}  // namespace vantrio::platform::excel
