#pragma once
// Threads with a stack large enough for any formula the engine evaluates. Evaluation and
// lowering recurse once per level of a formula tree, trees are at most
// engine_core::parser::kMaxDepth levels deep (deeper ones are refused before they are
// walked), and kStackBytes holds that many levels of the deepest-reaching path with room to
// spare; the tests measure the stack a level takes and hold this bound to it.
//
// std::thread cannot choose its stack size, hence these.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "engine_core/text/parser.h"

namespace calc::worker {

// Stack bytes one level of a formula tree may take while it is lowered or evaluated: twice
// the most the tests measure on any evaluation path.
#if defined(__SANITIZE_ADDRESS__)
#define VANTRIO_LARGE_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTRIO_LARGE_FRAMES 1
#endif
#endif
#if defined(VANTRIO_LARGE_FRAMES)
inline constexpr std::size_t kBytesPerLevel = 48 * 1024;  // sanitizer frames are much larger
#elif !defined(__OPTIMIZE__)
inline constexpr std::size_t kBytesPerLevel = 16 * 1024;  // unoptimised frames
#else
inline constexpr std::size_t kBytesPerLevel = 8 * 1024;
#endif
#undef VANTRIO_LARGE_FRAMES
// The stack of a worker: every level of the deepest tree plus a base for the run loop.
inline constexpr std::size_t kStackBytes = engine_core::parser::kMaxDepth * kBytesPerLevel + 8 * 1024 * 1024;
// The stack of a thread that compiles models as well as evaluates them (a run thread): a
// worker's stack beside room for its own frames, so that run() compiles on it instead of on a
// thread of its own. The allocator gives each thread a heap of its own, and the evaluation that
// follows a compile then reuses what the compile let go of instead of faulting in fresh pages.
inline constexpr std::size_t kHostStackBytes = kStackBytes + 8 * 1024 * 1024;

// A joinable thread with a stack of the given size.
class Thread {
 public:
  // Starts `body` on a new thread. An exception escaping `body` is caught at the thread's
  // boundary and reported by join() as "a worker panicked: " and its text.
  static tl::expected<Thread, std::string> start(std::function<void()> body, std::size_t stack_bytes = kStackBytes);
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a thread that was never joined.
  ~Thread();

  // Waits for the thread; its failure text when the body threw.
  tl::expected<void, std::string> join();

  // What the thread shares with its starter.
  struct State;

 private:
  explicit Thread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The stack one evaluation of any formula may take: every level of the deepest tree, with a
// base for the frames below it.
inline constexpr std::size_t kEvalStackBytes = engine_core::parser::kMaxDepth * kBytesPerLevel + 2 * 1024 * 1024;

// Whether the calling thread is a worker with at least `bytes` of its stack left (a thread
// started otherwise, the main thread among them, never is).
bool has_stack(std::size_t bytes);

// Runs `body` on a thread with the given stack and waits for it; on a worker with at least
// that much stack left, runs it there.
tl::expected<void, std::string> run(std::function<void()> body, std::size_t stack_bytes = kStackBytes);

}  // namespace calc::worker
