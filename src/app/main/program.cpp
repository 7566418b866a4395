// The vantrio executable.

#include <string>
#include <vector>

#include "app/main/entry.h"
#include "platform/start/huge_pages.h"

int main(int argc, char** argv) {
  // Preparing a run of a big workbook is millions of small allocations: start on huge pages
  // (see with_huge_pages), before anything else reads the environment or starts a thread.
  if (argc > 0) vantrio::platform::start::with_huge_pages(argv);
  const std::vector<std::string> args(argv, argv + argc);
  return vantrio::main::entry(args);
}
