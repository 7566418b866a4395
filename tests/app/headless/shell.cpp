// A window shell without windows, for tests that run the application as a real process: the
// event loop runs posted tasks on the main thread, SIGINT and SIGTERM ask to exit with code 0,
// SIGUSR1 is a reopen, SIGUSR2 calls the commands named one a line in the file
// VANTRIO_HEADLESS_INVOKE names (each with no arguments, its answer logged as "reply NAME TEXT"),
// and every window call and event is appended as one line to the file named by
// VANTRIO_HEADLESS_LOG, so a test can see what the application did.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <string>
#include <mutex>
#include <optional>

#include "app/main/events.h"
#include "app/shell/app.h"

namespace vantrio::shell {

namespace {

volatile std::sig_atomic_t signalled = 0;
volatile std::sig_atomic_t reopened = 0;
volatile std::sig_atomic_t invoked = 0;
extern "C" void on_signal(int) { signalled = 1; }
// SIGUSR1 plays the user clicking the application in the Dock.
extern "C" void on_reopen(int) { reopened = 1; }
// SIGUSR2 plays a page calling commands.
extern "C" void on_invoke(int) { invoked = 1; }

class Headless : public Recorder {
 public:
  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(task));
    wake_.notify_one();
    return true;
  }
  void exit(int code) override {
    note("exit", std::to_string(code));
    std::lock_guard lock(mutex_);
    asked_ = code;
    wake_.notify_one();
  }
  // Calls each command named in the file of VANTRIO_HEADLESS_INVOKE, as a page of "main" would.
  void invoke_listed(const App& app) {
    const char* path = std::getenv("VANTRIO_HEADLESS_INVOKE");
    if (path == nullptr) return;
    std::ifstream in(path);
    for (std::string name; std::getline(in, name);) {
      if (name.empty()) continue;
      app.invoke(*this, Invoke{"main", name, "{}", [this, name](Answer answer) {
                                 note("reply", name + " " + (answer ? *answer : "failed: " + answer.error()));
                               }});
    }
  }
  bool show(std::string_view label) override { return note("show", label), Recorder::show(label); }
  bool hide(std::string_view label) override { return note("hide", label), Recorder::hide(label); }
  bool focus(std::string_view label) override { return note("focus", label), Recorder::focus(label); }
  void emit(std::string_view event, std::string_view payload) override {
    note("emit", std::string(event) + " " + std::string(payload));
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    note("emit_to", std::string(label) + " " + std::string(event) + " " + std::string(payload));
  }

  // Runs posted tasks until an exit is asked (or a signal arrives); answers the code asked.
  std::optional<int> turn() {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty() || asked_; });
      if (asked_) return std::exchange(asked_, std::nullopt);
      if (queue_.empty()) return std::nullopt;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(task);
    return std::nullopt;
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
  }

 private:
  void note(std::string_view what, std::string_view detail) {
    const char* path = std::getenv("VANTRIO_HEADLESS_LOG");
    if (path == nullptr) return;
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%.*s %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
                   detail.data());
      std::fclose(f);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> asked_;
  bool ended_ = false;
};

}  // namespace

std::span<const Page> pages() { return {}; }

tl::expected<int, std::string> run(App app) {
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGUSR1, on_reopen);
  std::signal(SIGUSR2, on_invoke);
  // Lives to the process's end (detached threads hold it); held by a static so that a peer
  // ending inside a handler does not leave it unreachable.
  static Headless* const shell = new Headless();
  app.manage(*shell);
  shell->create(app.config.main);
  app.setup(*shell);
  RunEvent ready;
  ready.kind = RunEvent::Kind::ready;
  app.on_event(*shell, ready);
  if (const auto urls = main::opened_urls(app.args); !urls.empty()) {
    RunEvent opened;
    opened.kind = RunEvent::Kind::opened;
    opened.urls = urls;
    app.on_event(*shell, opened);
  }
  for (;;) {
    std::optional<int> code = shell->turn();
    if (reopened) {
      reopened = 0;
      RunEvent reopen;
      reopen.kind = RunEvent::Kind::reopen;
      app.on_event(*shell, reopen);
      continue;  // an exit it asked comes on the next turn
    }
    if (invoked) {
      invoked = 0;
      shell->invoke_listed(app);
    }
    if (signalled) {
      signalled = 0;
      code = 0;
    }
    if (!code) continue;
    RunEvent asked;
    asked.kind = RunEvent::Kind::exit_requested;
    asked.code = code;
    app.on_event(*shell, asked);
    if (asked.prevent) continue;
    shell->end();
    RunEvent exit;
    exit.kind = RunEvent::Kind::exit;
    app.on_event(*shell, exit);
    return *code;
  }
}

}  // namespace vantrio::shell
