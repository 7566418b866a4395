#pragma once
// Dialog windows by label: showing one (created hidden, then shown; an open one is reloaded
// and retitled) and closing one.

#include <string>
#include <string_view>

#include "app/shell/handle.h"

namespace vantrio::dialogs {

// Callable from any thread: the work is posted to the main thread.
void show(shell::Handle& app, std::string label, std::string page, std::string title, int width, int height,
          bool resizable);
// Main thread. Nothing happens when no window has the label.
void close(shell::Handle& app, std::string_view label);

}  // namespace vantrio::dialogs
