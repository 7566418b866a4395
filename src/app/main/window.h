#pragma once
// The main window, as every part of the application brings it forward.

#include "app/shell/handle.h"

namespace vantrio {

// Shows the window "main" and gives it the focus; nothing when there is none. On the main
// thread; other threads post it there.
void show_hub(shell::Handle& app);

// True when the Excel add-in or its helper script in the resource folder must be installed
// again; false when the resource folder cannot be found.
bool setup_needed(shell::Handle& app);

}  // namespace vantrio

#include <filesystem>
#include <functional>

namespace vantrio {

// What the start-up and the window events need of modules that register themselves once
// built: the add-in check behind setup_needed, the relaunch after the bundle changed (which
// starts the relaunch and asks the exit), and the updater's start and reopen tasks. A missing
// one does nothing (setup_needed: false; the reopen check then asks the exit itself).
struct Neighbours {
  std::function<bool(const std::filesystem::path& resources)> setup_needed;
  std::function<void(shell::Handle&)> relaunch;
  std::function<void(shell::Handle&)> update_on_launch;
  std::function<void(shell::Handle&)> update_on_reopen;
};

}  // namespace vantrio
