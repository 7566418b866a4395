// The vantrio executable until the application's own entry point lands: "vantrio cli …" runs
// the command-line mode; anything else is refused.

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "cli") return vantrio::cli::main(std::span<const std::string>(args).subspan(1));
  std::fputs("usage: vantrio cli <verb|folder|arg>\n", stderr);
  return 2;
}
