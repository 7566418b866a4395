#pragma once
// Where the application keeps its files on the user's disk.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantrio::paths {

// The application's reverse-domain identifier; its support folder is named after it.
inline constexpr std::string_view kIdentifier = "com.vantrio.app";

// The user's home folder from HOME. An unset, empty or relative HOME, or one that is not
// valid UTF-8, is "HOME is not set": nothing is ever written relative to the working folder.
tl::expected<std::filesystem::path, std::string> home();

// The application's support folder: "Library/Application Support/<identifier>" in the home
// folder. Creates nothing.
tl::expected<std::filesystem::path, std::string> support();

// The add-in's own folder in Excel's sandbox data folder, where it writes the run folder:
// "Library/Containers/com.microsoft.Excel/Data/Vantrio" in the home folder. Creates nothing.
std::filesystem::path addin_folder(const std::filesystem::path& home);

}  // namespace vantrio::paths
