#pragma once
// The window shell's configuration: who the application is, its one window from the start,
// the policy of its pages, the windows granted the shell's own facilities, the updater's
// endpoint and key, and the page table. Built once at start-up; read-only after.

#include <span>
#include <string>

#include <tl/expected.hpp>

#include "app/shell/app.h"

namespace vantrio::main {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";

// Builds the configuration around the page table; fails only when the version does not read
// as a semantic version (major.minor.patch).
tl::expected<shell::Config, std::string> inner(std::span<const shell::Page> pages);

}  // namespace vantrio::main
