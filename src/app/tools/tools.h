#pragma once
// The Mac's command-line tools, found through one table, and the running of a child process.
//
// The application names a tool ("osascript", "pgrep", ...) and the platform's table, linked
// in at build time (src/platform/tools), says which program to start and which arguments go
// before the caller's. On a Mac that is the tool's own path; on Linux the tools that talk to
// Excel are played by the stand-in `vantrio-excel`, whose first argument names the tool.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace vantrio::tools {

enum class Tool { osascript, osacompile, open, pgrep, mdfind, unzip, caffeinate, plutil, scutil, sh, date };

std::string_view name(Tool tool);

struct Command {
  std::string program;               // an absolute path
  std::vector<std::string> leading;  // arguments placed before the caller's
};

// The program that stands for a tool: defined by the platform's table, not in this module.
Command command(Tool tool);

// How a child ended.
struct Ran {
  int status = 0;   // the exit status; 128 + the signal's number when a signal ended it
  std::string out;  // standard output, as sent
  std::string err;  // standard error, as sent
  bool ok() const { return status == 0; }
};

// Starts a tool with the given arguments after its leading ones, standard input from
// /dev/null, reads standard output and standard error together to their end and waits for
// the child. Fails with the system's text when the child cannot be started (as when an
// argument is longer than the system allows) or sends more than 64 MiB.
tl::expected<Ran, std::string> run(Tool tool, std::span<const std::string> args);

// The same for a program given by its path (no table look-up).
tl::expected<Ran, std::string> run_program(const Command& command, std::span<const std::string> args);

}  // namespace vantrio::tools
