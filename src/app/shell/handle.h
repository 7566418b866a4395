#pragma once
// What the application's code asks of the window shell: windows by label, events to the
// windows, work posted to the main thread, the managed states, the async runtime and its
// blocking pool, the resource folder and the exit. The shell implements it (src/platform/shell);
// tests put a Recorder in its place.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "app/shell/pool.h"

namespace vantrio::shell {

// A window as it is created: always hidden at first, shown by an explicit show().
struct Window {
  std::string label;  // unique among the open windows ("main", "define", "message", ...)
  std::string page;   // the page it loads, resolved against the page table ("index.html")
  std::string title;
  int width = 0, height = 0;          // inner size in points
  int min_width = 0, min_height = 0;  // 0: no minimum
  bool resizable = true;
};

// The system's open panel for choosing a file: made once with its settings, then reused for
// every question. Used on the main thread only.
class OpenPanel {
 public:
  // The answer of run_modal() when the user confirmed a choice (any other answer: cancelled).
  static constexpr int kOk = 1;
  struct Settings {
    bool files = true;
    bool folders = false;
    bool multiple = false;
    std::vector<std::string> extensions;  // file name extensions without the dot; empty: any
  };
  virtual ~OpenPanel() = default;
  virtual void set_message(std::string_view message) = 0;
  // Blocks the main thread until the user answers.
  virtual int run_modal() = 0;
  // The chosen item's path, when the last run chose one that has a path.
  virtual std::optional<std::string> path() const = 0;
};

// One value of each registered type, for the life of the application. Each type carries its
// own lock; this map only finds it. Registration happens while the application is built.
class States {
 public:
  // Registers a T built from `args`; false (and nothing changes) when a T is already there.
  template <class T, class... Args>
  bool manage(Args&&... args) {
    std::unique_lock lock(mutex_);
    auto [at, fresh] = values_.try_emplace(std::type_index(typeid(T)));
    if (fresh) at->second = std::make_shared<T>(std::forward<Args>(args)...);
    return fresh;
  }
  // The registered T, or nullptr.
  template <class T>
  T* find() const {
    std::shared_lock lock(mutex_);
    const auto at = values_.find(std::type_index(typeid(T)));
    return at == values_.end() ? nullptr : static_cast<T*>(at->second.get());
  }
  // The registered T; a T that was never registered is a programming fault.
  template <class T>
  T& get() const {
    if (T* value = find<T>()) return *value;
    throw std::logic_error(std::string("no managed state of type ") + typeid(T).name());
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

class Handle {
 public:
  virtual ~Handle() = default;

  // Events. A named event with a JSON payload ("null" for none) to every window, or to the
  // window of one label. A failure to send is the shell's to log; callers go on.
  virtual void emit(std::string_view event, std::string_view payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload) = 0;
  // Opens the message window with a title and a text.
  virtual void message(std::string_view title, std::string_view text) = 0;

  // Windows by label, on the main thread (other threads post()). Each answers false when no
  // window has the label, or the shell refused; create() also when the label is taken.
  virtual bool create(const Window& window) = 0;
  virtual bool exists(std::string_view label) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  virtual bool set_title(std::string_view label, std::string_view title) = 0;
  virtual bool reload(std::string_view label) = 0;
  virtual bool close(std::string_view label) = 0;

  // Runs `task` on the main thread after the current turn of the event loop; false once the
  // loop has ended (the task is then dropped). An exception leaving it is logged as a panic.
  virtual bool post(std::function<void()> task) = 0;
  // Asks the event loop to end with this exit code (an explicit exit: never refused).
  virtual void exit(int code) = 0;
  // The folder that holds the application's resources (the add-in and its helper script); the
  // failure is the resolver's text.
  virtual tl::expected<std::filesystem::path, std::string> resources() = 0;
  // The async runtime: short tasks and waits on the network. The blocking pool: work that
  // waits on a child process, a file or Excel. Both grow to a cap, then queue; an exception
  // leaving a task is logged as a panic.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // Whether the caller runs on the main thread (the event loop's).
  virtual bool on_main_thread() const { return true; }
  // A new open panel with these settings; nullptr where the shell has no panel facility.
  virtual std::shared_ptr<OpenPanel> open_panel(const OpenPanel::Settings&) { return nullptr; }

  // Managed states by type.
  States& states() { return states_; }
  template <class T>
  T& state() {
    return states_.get<T>();
  }

 private:
  States states_;
};

// Keeps every call, in order, and plays the shell's part for tests: windows are remembered by
// label, posted tasks wait until run_posted(), runtime and pool tasks run on real pools.
class Recorder : public Handle {
 public:
  struct Call {
    std::string kind;   // "emit", "emit_to", "message", or a window call: "create", "show",
                        // "hide", "focus", "title", "reload", "close"; "exit"
    std::string label;  // the window, for emit_to and the window calls
    std::string name;   // the event, the message's title, the new title, the exit code
    std::string body;   // the payload, or the message's text
    friend bool operator==(const Call&, const Call&) = default;
  };
  struct Shown {
    Window window;
    bool visible = false;
  };

  Recorder() : runtime_("runtime", 4), blocking_("blocking", 8), main_(std::this_thread::get_id()) {}
  ~Recorder() override {
    runtime_.wait_idle();
    blocking_.wait_idle();
  }

  void emit(std::string_view event, std::string_view payload) override {
    record({"emit", "", std::string(event), std::string(payload)});
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    record({"emit_to", std::string(label), std::string(event), std::string(payload)});
  }
  void message(std::string_view title, std::string_view text) override {
    record({"message", "", std::string(title), std::string(text)});
  }

  bool create(const Window& window) override {
    std::lock_guard lock(mutex_);
    calls.push_back({"create", window.label, window.title, window.page});
    return windows.try_emplace(window.label, Shown{window, false}).second;
  }
  bool exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows.count(std::string(label)) != 0;
  }
  bool show(std::string_view label) override { return window_call("show", label, [](Shown& w) { w.visible = true; }); }
  bool hide(std::string_view label) override { return window_call("hide", label, [](Shown& w) { w.visible = false; }); }
  bool focus(std::string_view label) override { return window_call("focus", label, [](Shown&) {}); }
  bool set_title(std::string_view label, std::string_view title) override {
    return window_call("title", label, [&](Shown& w) { w.window.title = std::string(title); }, std::string(title));
  }
  bool reload(std::string_view label) override { return window_call("reload", label, [](Shown&) {}); }
  bool close(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls.push_back({"close", std::string(label), "", ""});
    return windows.erase(std::string(label)) != 0;
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (ended) return false;
    posted_.push_back(std::move(task));
    return true;
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    calls.push_back({"exit", "", std::to_string(code), ""});
    exit_code = code;
  }
  tl::expected<std::filesystem::path, std::string> resources() override {
    std::lock_guard lock(mutex_);
    if (resource_folder.empty()) return tl::make_unexpected(std::string("no resource folder"));
    return resource_folder;
  }
  void spawn(std::function<void()> task) override { runtime_.submit(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override { blocking_.submit(std::move(task)); }
  // The thread that made the recorder plays the main thread (it runs run_posted()).
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Open panels answer from `picks`, in order (none: cancelled; nothing left: cancelled); each
  // made panel, its settings and every message it showed are kept.
  struct Panels {
    std::deque<std::optional<std::string>> picks;
    std::vector<OpenPanel::Settings> made;
    std::vector<std::string> messages;
    std::mutex mutex;
  };
  std::shared_ptr<OpenPanel> open_panel(const OpenPanel::Settings& settings) override {
    class Scripted final : public OpenPanel {
     public:
      explicit Scripted(std::shared_ptr<Panels> panels) : panels_(std::move(panels)) {}
      void set_message(std::string_view message) override {
        std::lock_guard lock(panels_->mutex);
        message_ = std::string(message);
      }
      int run_modal() override {
        std::lock_guard lock(panels_->mutex);
        panels_->messages.push_back(message_);
        chosen_.reset();
        if (panels_->picks.empty()) return 0;
        chosen_ = std::move(panels_->picks.front());
        panels_->picks.pop_front();
        return chosen_ ? kOk : 0;
      }
      std::optional<std::string> path() const override {
        std::lock_guard lock(panels_->mutex);
        return chosen_;
      }

     private:
      std::shared_ptr<Panels> panels_;
      std::string message_;
      std::optional<std::string> chosen_;
    };
    std::lock_guard lock(panels->mutex);
    panels->made.push_back(settings);
    return std::make_shared<Scripted>(panels);
  }
  std::shared_ptr<Panels> panels = std::make_shared<Panels>();

  // Runs the posted tasks, those they post included, as the main thread would; answers how
  // many ran.
  std::size_t run_posted() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return ran;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      run_guarded(task);
      ++ran;
    }
  }
  // Waits for the runtime and the pool, then runs what they posted.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      runtime_.wait_idle();
      blocking_.wait_idle();
      if (run_posted() == 0) return;
    }
  }
  // The event loop ended: post() answers false from now on.
  void end_loop() {
    std::lock_guard lock(mutex_);
    ended = true;
    posted_.clear();
  }
  bool visible(std::string_view label) {
    std::lock_guard lock(mutex_);
    const auto at = windows.find(std::string(label));
    return at != windows.end() && at->second.visible;
  }
  std::vector<Call> taken() {
    std::lock_guard lock(mutex_);
    return calls;
  }

  // Read these once the work under test has settled.
  std::vector<Call> calls;
  std::map<std::string, Shown, std::less<>> windows;
  std::filesystem::path resource_folder;
  int exit_code = -1;  // -1: no exit asked
  bool ended = false;

 private:
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
  template <class Change>
  bool window_call(const char* kind, std::string_view label, Change change, std::string name = {}) {
    std::lock_guard lock(mutex_);
    calls.push_back({kind, std::string(label), std::move(name), ""});
    const auto at = windows.find(std::string(label));
    if (at == windows.end()) return false;
    change(at->second);
    return true;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  Pool runtime_;
  Pool blocking_;
  std::thread::id main_;
};

}  // namespace vantrio::shell
