#pragma once
// Whether Excel is on this Mac and running, and the marker that says an installed add-in has
// not yet been seen answering.

#include <filesystem>
#include <string_view>

#include <tl/expected.hpp>

namespace vantrio::install {

enum class Excel { missing, closed, running };

std::string_view name(Excel presence);  // "missing", "closed", "running"

// Excel's presence: running when pgrep finds it; closed when its application bundle is in
// /Applications or the home folder's Applications, or Spotlight knows it; missing otherwise.
// Blocking; starts up to two child processes.
Excel excel();

// The folder "installed" in the support folder, where the installation's records live.
tl::expected<std::filesystem::path, std::string> installed_folder();

// Creates (pending) or removes the empty file "restart-pending" in the "installed" folder.
// Folders made on the way get bits 0700: they live in the user's Library and are the user's
// alone. Failures are ignored, and nothing happens without a home folder.
void set_restart_pending(bool pending);

}  // namespace vantrio::install
