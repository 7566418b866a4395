#pragma once
// A pool of worker threads that grows as work arrives, up to a cap, and then queues. The
// application's async runtime and its blocking pool are two of these: a task that sleeps for a
// day or waits on a picker holds one thread and starves nothing else while the cap is not
// reached.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantrio::shell {

// What a task that threw leaves in the log: "panic: " and the exception's text.
void log_panic(std::string_view what);
// Runs `task`, logging an exception that leaves it as a panic. True when it ended normally.
bool run_guarded(const std::function<void()>& task) noexcept;

class Pool {
 public:
  // `name` prefixes the log lines of its threads; `cap` is at least 1.
  Pool(std::string name, std::size_t cap);
  // Stops taking work; queued tasks that have not started are dropped and running ones end on
  // their own (the threads are let go, so a task that never returns holds up no exit).
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `task` on an idle thread, on a new one while fewer than the cap exist, or queues it.
  // An exception leaving the task is logged as a panic; the thread lives on. False once the
  // pool is stopping.
  bool submit(std::function<void()> task);

  // Waits until no task runs or waits; for tests and benchmarks.
  void wait_idle();

  std::size_t threads() const;  // threads started so far
  std::size_t cap() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantrio::shell
