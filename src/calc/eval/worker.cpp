#include "calc/eval/worker.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <utility>

#include <fmt/format.h>

namespace calc::worker {

struct Thread::State {
  pthread_t id{};
  bool joinable = false;
  std::size_t stack_bytes = 0;
  std::function<void()> body;
  std::string failure;
};

namespace {

// The stack of the worker this thread is: where it starts and how large it is; nothing on a
// thread that no worker started.
thread_local const char* t_stack_top = nullptr;  // near its top: the trampoline's frame
thread_local std::size_t t_stack_bytes = 0;

// The stack left below the caller's frame on a worker; 0 on another thread.
__attribute__((noinline)) std::size_t stack_left() {
  if (!t_stack_top) return 0;
  // Frame addresses, not addresses of locals: the address sanitizer may keep locals elsewhere.
  const auto* here = static_cast<const char*>(__builtin_frame_address(0));
  const auto used = static_cast<std::size_t>(t_stack_top - here);
  return used < t_stack_bytes ? t_stack_bytes - used : 0;
}

// No exception may leave a worker silently.
std::string failure_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return fmt::format("a worker panicked: {}", e.what());
  } catch (...) {
    return "a worker panicked";
  }
  return {};
}

void* trampoline(void* arg) {
  auto* state = static_cast<Thread::State*>(arg);
  t_stack_top = static_cast<const char*>(__builtin_frame_address(0));
  t_stack_bytes = state->stack_bytes;
  state->failure = failure_of(state->body);
  return nullptr;
}

}  // namespace

Thread::Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    (void)join();
    state_ = std::move(other.state_);
  }
  return *this;
}
Thread::~Thread() { (void)join(); }

tl::expected<Thread, std::string> Thread::start(std::function<void()> body, std::size_t stack_bytes) {
  auto state = std::make_unique<State>();
  state->body = std::move(body);
  state->stack_bytes = stack_bytes;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return tl::make_unexpected(std::string("cannot start a worker"));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_create(&state->id, &attr, trampoline, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return tl::make_unexpected(fmt::format("cannot start a worker: {}", std::strerror(rc)));
  state->joinable = true;
  return Thread(std::move(state));
}

tl::expected<void, std::string> Thread::join() {
  if (!state_ || !state_->joinable) return {};
  pthread_join(state_->id, nullptr);
  state_->joinable = false;
  if (!state_->failure.empty()) return tl::make_unexpected(state_->failure);
  return {};
}

bool has_stack(std::size_t bytes) { return stack_left() >= bytes; }

tl::expected<void, std::string> run(std::function<void()> body, std::size_t stack_bytes) {
  // A worker with at least that much stack left runs the body itself: starting a thread
  // costs more than compiling a small model.
  if (stack_left() >= stack_bytes) {
    std::string failure = failure_of(body);
    if (!failure.empty()) return tl::make_unexpected(std::move(failure));
    return {};
  }
  auto thread = Thread::start(std::move(body), stack_bytes);
  if (!thread) return tl::make_unexpected(thread.error());
  return thread->join();
}

}  // namespace calc::worker
