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
  std::function<void()> body;
  std::string failure;
};

namespace {

void* trampoline(void* arg) {
  auto* state = static_cast<Thread::State*>(arg);
  // No exception may leave a worker silently.
  try {
    state->body();
  } catch (const std::exception& e) {
    state->failure = fmt::format("a worker panicked: {}", e.what());
  } catch (...) {
    state->failure = "a worker panicked";
  }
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

tl::expected<void, std::string> run(std::function<void()> body, std::size_t stack_bytes) {
  auto thread = Thread::start(std::move(body), stack_bytes);
  if (!thread) return tl::make_unexpected(thread.error());
  return thread->join();
}

}  // namespace calc::worker
