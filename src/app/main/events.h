#pragma once
// The application's life as the event loop reports it: when the main window is shown, what
// keeps the application alive, where opened URLs go, the reopen check and the end.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "app/shell/app.h"

namespace vantrio::main {

struct Flags {
  bool peer = false;  // the greeting reached a running instance
  std::shared_ptr<std::atomic<bool>> opened = std::make_shared<std::atomic<bool>>(false);
  std::filesystem::path socket;  // hub.sock in the hub folder
};

// How long after Ready the main window is shown, or a peer without URLs ends.
inline constexpr int kReadyDelayMs = 800;

// The run-event handler; on the main thread.
void on_event(shell::Handle& app, shell::RunEvent& event, const Flags& flags);

// Reopen: a bundle on disk of another version relaunches the application; otherwise the main
// window comes forward.
void reopen(shell::Handle& app);

// The URLs a process is opened with: its arguments from index 1 beginning "vantrio:" (any
// case), in order.
std::vector<std::string> opened_urls(std::span<const std::string> args);

}  // namespace vantrio::main
