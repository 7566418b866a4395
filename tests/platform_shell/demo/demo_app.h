#pragma once
// A small application on the window shell for tests: the configuration's main window, the
// page policy, and a few commands. "kernel" answers on the main thread; "slow" holds a thread
// of the blocking pool until released (or for "ms" milliseconds); "emit" sends an event;
// "open" creates and shows a dialog window; "throw" fails its task; "close" closes a window.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/dialogs/hub_log.h"
#include "app/shell/app.h"

namespace vantrio::testing {

struct DemoGate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> held{0};
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

inline shell::Config demo_config() {
  shell::Config c;
  c.product_name = "Vantrio";
  c.version = "0.3.11";
  c.identifier = "com.vantrio.app";
  c.main = shell::Window{"main", "index.html", "Vantrio", 960, 680, 720, 480};
  c.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
  c.policy_exempt = {"style-src"};
  c.capability_windows = {"main", "define", "forecast", "import", "convert", "message"};
  c.pages = shell::pages();
  return c;
}

// `gate` may be null: "slow" then sleeps for its "ms".
inline shell::App demo_app(DemoGate* gate, shell::Handle** handle_out = nullptr) {
  shell::App app;
  app.config = demo_config();
  app.setup = [handle_out](shell::Handle& h) {
    if (handle_out) *handle_out = &h;
  };
  app.on_event = [](shell::Handle& h, shell::RunEvent& e) {
    using K = shell::RunEvent::Kind;
    if (e.kind == K::ready) h.show("main");
    if (e.kind == K::reopen) {
      h.show("main");
      h.focus("main");
    }
    if (e.kind == K::close_requested && e.label == "main") {
      e.prevent = true;
      h.hide("main");
    }
  };
  app.invoke = [gate](shell::Handle& h, shell::Invoke call) {
    const auto args = nlohmann::json::parse(call.args);
    if (call.name == "kernel") return call.reply(std::string("\"kernel 46\""));
    if (call.name == "slow") {
      const int ms = args.value("ms", 0);
      h.spawn_blocking([gate, ms, reply = call.reply] {
        if (gate) {
          ++gate->held;
          std::unique_lock lock(gate->mutex);
          gate->opened.wait(lock, [&] { return gate->open; });
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        reply(std::string("\"slow done\""));
      });
      return;
    }
    if (call.name == "emit") {
      const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
      if (args.contains("to")) {
        h.emit_to(args["to"].get<std::string>(), args["event"].get<std::string>(), payload);
      } else {
        h.emit(args["event"].get<std::string>(), payload);
      }
      return call.reply(std::string("null"));
    }
    if (call.name == "open") {
      shell::Window w{args["label"], args["page"], args["title"], args.value("width", 420), args.value("height", 200), 0, 0};
      if (!h.exists(w.label)) h.create(w);
      h.show(w.label);
      return call.reply(std::string("null"));
    }
    if (call.name == "close") {
      h.close(args["label"].get<std::string>());
      return call.reply(std::string("null"));
    }
    if (call.name == "throw") {
      h.spawn([reply = call.reply] { throw std::runtime_error("deliberately"); });
      return;  // the task never answers: the shell rejects the call once its reply is dropped
    }
    if (call.name == "hub_log") {
      vantrio::dialogs::hub_log(args.value("line", std::string()));
      return call.reply(std::string("null"));
    }
    if (call.name == "echo") return call.reply(std::string(call.args));
    call.reply(tl::make_unexpected(fmt::format("Command {} not found", call.name)));
  };
  return app;
}

}  // namespace vantrio::testing
