#include "app/shell/pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/dialogs/hub_log.h"

namespace vantrio::shell {

void log_panic(std::string_view what) { dialogs::hub_log(fmt::format("panic: {}", what)); }

bool run_guarded(const std::function<void()>& task) noexcept {
  try {
    task();
    return true;
  } catch (const std::exception& e) {
    log_panic(e.what());
  } catch (...) {
    log_panic("a task ended with an exception that is not a standard one");
  }
  return false;
}

struct Pool::State {
  std::string name;
  std::size_t cap = 1;
  std::mutex mutex;
  std::condition_variable work;  // a task queued, or stopping
  std::condition_variable idle;  // the pool went idle
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t waiting = 0;  // threads waiting for work
  std::size_t busy = 0;     // tasks running
  bool stopping = false;
};

namespace {

void serve(const std::shared_ptr<Pool::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->waiting;
    state->work.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    --state->waiting;
    if (state->stopping) return;
    auto task = std::move(state->queue.front());
    state->queue.pop_front();
    ++state->busy;
    lock.unlock();
    run_guarded(task);
    task = nullptr;  // whatever it captured goes before the pool is seen idle
    lock.lock();
    --state->busy;
    if (state->busy == 0 && state->queue.empty()) state->idle.notify_all();
  }
}

}  // namespace

Pool::Pool(std::string name, std::size_t cap) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->cap = cap == 0 ? 1 : cap;
}

Pool::~Pool() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->queue.clear();
  state_->work.notify_all();
  state_->idle.notify_all();
}

bool Pool::submit(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->queue.push_back(std::move(task));
  // A waiting thread takes it unless every waiting thread is already spoken for.
  if (state_->waiting >= state_->queue.size()) {
    state_->work.notify_one();
    return true;
  }
  if (state_->threads < state_->cap) {
    try {
      std::thread(serve, state_).detach();
      ++state_->threads;
    } catch (const std::exception& e) {
      // No thread to be had: the task waits for one that exists, or is lost with a log line.
      if (state_->threads == 0) {
        state_->queue.pop_back();
        lock.unlock();
        log_panic(fmt::format("{}: no thread could be started: {}", state_->name, e.what()));
        return false;
      }
    }
  }
  state_->work.notify_one();
  return true;
}

void Pool::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->stopping || (state_->busy == 0 && state_->queue.empty()); });
}

std::size_t Pool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t Pool::cap() const { return state_->cap; }

}  // namespace vantrio::shell
