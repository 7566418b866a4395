#pragma once
// Where the import finds the file picker: the window shell's open panel for .xlsx files, put
// in as a managed state so that tests can stand a fake in its place.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/shell/handle.h"

namespace vantrio::dialogs {

struct Chooser {
  // Blocks its caller (never the main thread) until the user answered; none when cancelled.
  std::function<std::optional<std::filesystem::path>(shell::Handle&, std::string_view message)> pick;
  // Prepares the picker ahead of the first question; returns at once.
  std::function<void(shell::Handle&)> warm;
};

}  // namespace vantrio::dialogs
