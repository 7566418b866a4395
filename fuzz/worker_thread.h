#pragma once
// One long-lived worker thread for the fuzz targets that evaluate formulas: a thread with a
// worker's stack costs more to start and end under the sanitizers than a whole input, and the
// parser admits trees far deeper than a default thread stack holds.
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>

#include "calc/eval/worker.h"

namespace fuzz_worker {

// Runs a body on the worker and waits for it.
inline void on_worker(const std::function<void()>& body) {
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void()>* job = nullptr;
    bool done = false;
    std::optional<calc::worker::Thread> thread;
  };
  static Worker* const w = [] {
    auto* worker = new Worker;
    auto started = calc::worker::Thread::start([worker] {
      for (;;) {
        std::unique_lock lock(worker->mutex);
        worker->wake.wait(lock, [&] { return worker->job != nullptr; });
        try {
          (*worker->job)();
        } catch (...) {
          std::abort();  // as a worker that panicked
        }
        worker->job = nullptr;
        worker->done = true;
        worker->wake.notify_all();
      }
    }, 2 * calc::worker::kStackBytes);  // room for the engine's own workers to run in place
    if (!started) std::abort();
    worker->thread.emplace(std::move(*started));
    return worker;
  }();
  std::unique_lock lock(w->mutex);
  w->done = false;
  w->job = &body;
  w->wake.notify_all();
  w->wake.wait(lock, [&] { return w->done; });
}

}  // namespace fuzz_worker
