#pragma once
// Installing a new application bundle from a ZIP held in memory: the archive is extracted into
// a fresh folder beside the installed bundle, checked, and swapped in with one atomic exchange
// of the two folders (two renames where the file system refuses the exchange); the old tree is
// then removed. Every failure before the swap leaves the installed bundle as it was.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantrio::platform::update {

// The executable every bundle must hold, relative to the bundle.
inline constexpr std::string_view kExecutable = "Contents/MacOS/vantrio";

struct Unpacking {
  std::uint64_t max_inflated = std::uint64_t{2} << 30;  // the archive's bytes once inflated
  std::uint64_t max_entries = 100000;
  bool exchange = true;  // false: swap with two renames, as where the exchange is refused
};

// Replaces `bundle` with the bundle in `archive` (entries relative to the bundle, or all under
// one "X.app/" folder); answers the new bundle's executable. No entry may be absolute, climb
// with "..", or be a link.
tl::expected<std::filesystem::path, std::string> install_bundle(const std::filesystem::path& bundle,
                                                                std::string_view archive,
                                                                const Unpacking& limits = {});

}  // namespace vantrio::platform::update
