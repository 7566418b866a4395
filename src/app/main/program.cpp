// The vantrio executable.

#include <string>
#include <vector>

#include "app/main/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return vantrio::main::entry(args);
}
