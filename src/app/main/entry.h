#pragma once
// The process entry: one executable, four modes chosen by the first argument ("cli",
// "setup-status", "apply", and anything else: the windowed application).

#include <span>
#include <string>

namespace vantrio::main {

// Runs the process and answers its exit code.
int entry(std::span<const std::string> args);

// The installation status line of "setup-status": one compact JSON object.
std::string setup_status_line();

}  // namespace vantrio::main
