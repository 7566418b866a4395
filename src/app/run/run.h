#pragma once
// The run thread: one simulation at a time, on a thread of its own. A run holds the busy slot
// and the run lock for its whole length, has the add-in dump the model into the run folder,
// draws the sample, relays progress through a watcher thread (which also applies the precision
// rule to runs in Excel), keeps the machine awake during very large runs, computes the trials
// in the engine (or lets Excel do it, also when the engine refuses the model), finishes and
// publishes the run, and reports a failure in the log, in a message window and to the hub.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/shell/handle.h"

namespace vantrio::run {

// The run flag: true from an admitted start until the run thread has released everything.
// The only admission control.
inline std::atomic<bool> ACTIVE{false};

// The current run folder: set once the add-in has dumped the model, cleared when the trials
// have ended. The watcher ends when it is empty; `stop` writes into it.
struct CurrentFolder {
  std::mutex lock;
  std::optional<std::filesystem::path> path;
  std::optional<std::filesystem::path> get() {
    const std::lock_guard l(lock);
    return path;
  }
  void set(std::optional<std::filesystem::path> p) {
    const std::lock_guard l(lock);
    path = std::move(p);
  }
};
inline CurrentFolder FOLDER;

// What the thread knows of a run's progress, to tell the hub of a failure the right way.
struct RunMarker {
  std::optional<std::filesystem::path> folder;  // once the dump answered
  bool sampled = false;                         // once the sample's run files came back
};

inline constexpr const char* kTitle = "Vantrio: Run";

// What the run thread and its tests may change: how many engine workers, and the caffeinate
// that keeps the machine awake (empty: the tool table's).
struct Options {
  unsigned workers = 0;  // 0: the processors of the process's CPU affinity
};
void set_options(Options options);

// Admits a run and starts its thread; a run already going is refused with a message window.
// The thread works through `shell`, which it keeps for the run's length.
void start(std::shared_ptr<shell::Handle> shell);

// The body of a run, on the calling thread: nothing, or one failure text.
tl::expected<void, std::string> run(shell::Handle& shell, RunMarker& marker);

// The Stop button: writes "stop" into the current run folder. "no run is going" without one.
tl::expected<void, std::string> stop();

// An interrupted streamed run that can be resumed: trials folded and trials in all.
struct Resumable {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
std::optional<Resumable> run_resumable();

// The length "partial.bin" must have when `done` trials of `forecasts` forecasts are in it
// (done × forecasts × 8 bytes); nothing when that passes 64 bits, as the add-in's count may.
std::optional<std::uint64_t> partial_length(std::uint64_t done, std::uint64_t forecasts);

// Waits until no run is going (for programs that start a run and wait for its end).
void wait_idle();

}  // namespace vantrio::run
