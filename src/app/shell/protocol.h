#pragma once
// What the protocol windows (define, correlation) share around their sessions: the managed
// state that holds one session under a mutex and numbers every opening, a detached opening
// thread whose failure to start is reported instead of stopping the process, and the wait of
// an async command for its work on the blocking pool.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "app/excel/requests.h"
#include "app/shell/handle.h"
#include "jsonkit/writer.h"

namespace vantrio::shell {

// One window's session and the number of the newest opening begun. An opening takes its
// number before it prepares; its session is stored only while no newer opening has begun, so
// the last request wins however long each preparation takes. A save or write empties the
// state only when the stored session is still the one it wrote.
template <class S>
struct Sessions {
  std::mutex mutex;
  std::optional<S> session;
  std::uint64_t begun = 0;

  std::uint64_t begin() {
    std::lock_guard lock(mutex);
    return ++begun;
  }
  // Stores `s` as opening `number`; false (and nothing changes) when a newer one has begun.
  bool store(S s, std::uint64_t number) {
    std::lock_guard lock(mutex);
    if (number != begun) return false;
    s.opening = number;
    session = std::move(s);
    return true;
  }
  // Empties the state when it holds the session of opening `number`.
  bool empty_if(std::uint64_t number) {
    std::lock_guard lock(mutex);
    if (!session || session->opening != number) return false;
    session.reset();
    return true;
  }
  void empty() {
    std::lock_guard lock(mutex);
    session.reset();
  }
};

// The protocol's replies: {"what": "error", "message": text}, and {"what": "list", "data": the
// record} for any record the windows' `write` overloads know.
std::string error_reply(std::string_view message);
template <class Record>
std::string list_reply(const Record& record) {
  return jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_object();
    w.field("what", "list");
    w.key("data");
    write(w, record);
    w.end_object();
  });
}

// Closes the dialog window of `label` on the main thread.
void post_close(Handle& app, std::string label);

// The two actions every protocol window answers alike: "ready" (the list reply of the stored
// session, or null) and "close" (the state emptied, the window closed, null). None for any
// other action.
template <class S, class List>
std::optional<std::string> ready_or_close(Handle& app, Sessions<S>& state, std::string_view what,
                                          std::string_view label, List list) {
  if (what == "ready") {
    std::lock_guard lock(state.mutex);
    return state.session ? list(*state.session) : std::string("null");
  }
  if (what == "close") {
    state.empty();
    post_close(app, std::string(label));
    return std::string("null");
  }
  return std::nullopt;
}

// Starts a detached thread; the failure is the system's text. Tests put their own in.
using Starter = std::function<tl::expected<void, std::string>(std::function<void()>)>;
tl::expected<void, std::string> start_detached(std::function<void()> task);

// What a protocol window's back end asks of Excel and of the system; tests put their own in.
struct WindowDeps {
  const excel::Runner* runner = nullptr;  // none: the system's
  Starter start = start_detached;
  const excel::Runner& excel() const { return runner != nullptr ? *runner : excel::system_runner(); }
};

// Runs `work` on the blocking pool and waits for it; the failure is the text of a task that
// did not finish (it threw, or the pool no longer takes work).
template <class T>
tl::expected<T, std::string> on_blocking_pool(Handle& app, std::function<T()> work) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  app.spawn_blocking([done, work = std::move(work)]() mutable {
    try {
      done->set_value(work());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return tl::make_unexpected(std::string("the blocking task was dropped before it ran"));
  } catch (const std::exception& e) {
    return tl::make_unexpected(std::string("the blocking task failed: ") + e.what());
  } catch (...) {
    return tl::make_unexpected(std::string("the blocking task failed"));
  }
}

}  // namespace vantrio::shell
