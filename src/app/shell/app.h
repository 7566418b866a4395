#pragma once
// How the entry point hands the application to the window shell and what the shell reports
// back: the configuration, the command handler, the setup step and the run-event handler.
// `run` is defined by the platform's window shell (src/platform/shell) and linked into the
// application only; tests drive the handlers directly on a Recorder.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/shell/handle.h"

namespace vantrio::shell {

// One file the application serves itself, Brotli-compressed; paths begin with "/".
struct Page {
  std::string_view path;
  std::string_view brotli;
  std::string_view type;                  // the Content-Type
  std::span<const std::string_view> inline_script_hashes;  // "sha256-…", pages only
};

// The page table, generated from ui/ at build time and linked in with the window shell.
std::span<const Page> pages();

// What the application is and how its pages are guarded; built once, read-only after.
struct Config {
  std::string product_name;
  std::string version;     // dotted, "0.3.11"
  std::string identifier;  // reverse-domain
  Window main;             // created hidden at start-up
  std::string content_security_policy;
  std::vector<std::string> policy_exempt;      // directives never amended with script hashes
  std::vector<std::string> capability_windows;  // windows granted the shell's own facilities
  std::vector<std::string> permissions;         // the sets they are granted
  std::string update_endpoint;
  std::string update_public_key;  // base64 of a minisign public-key file
  std::string icon = "icons/icon.png";
  std::span<const Page> pages;
};

// A command's answer: a JSON text, or the failure sentence that rejects the call.
using Answer = tl::expected<std::string, std::string>;
using Reply = std::function<void(Answer)>;

// One command call from a page. `args` is the JSON text of one object.
struct Invoke {
  std::string window;  // the calling window's label
  std::string name;
  std::string args;
  Reply reply;  // called exactly once, from any thread
};

// The application's life as the event loop reports it, on the main thread.
struct RunEvent {
  enum class Kind { ready, opened, reopen, exit_requested, close_requested, exit };
  Kind kind = Kind::ready;
  std::vector<std::string> urls;  // opened: in the order given
  std::optional<int> code;        // exit_requested: the code when one was asked
  std::string label;              // close_requested: the window
  bool prevent = false;           // exit_requested, close_requested: the handler refuses it
};

struct App {
  Config config;
  std::vector<std::string> args;  // the process arguments; URLs from index 1 are opened after ready
  std::function<void(Handle&)> manage;                   // registers the managed states
  std::function<void(Handle&, Invoke)> invoke;           // every named command
  std::function<void(Handle&)> setup;                    // once, before ready
  std::function<void(Handle&, RunEvent&)> on_event;      // the run-event handler
};

// Builds the application and runs its event loop on the calling thread until it exits;
// answers the exit code, or the shell's failure to start.
tl::expected<int, std::string> run(App app);

}  // namespace vantrio::shell
