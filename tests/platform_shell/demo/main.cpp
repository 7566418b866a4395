// vantrio-shell-demo: the window shell with the test commands of demo_app.h, for the browser
// tests and scripts/screens. HOME decides the hub folder, as for the application.
#include <cstdio>

#include "demo_app.h"

int main(int argc, char** argv) {
  auto app = vantrio::testing::demo_app(nullptr);
  app.args.assign(argv, argv + argc);
  const auto code = vantrio::shell::run(std::move(app));
  if (!code) {
    std::fprintf(stderr, "vantrio-shell-demo: %s\n", code.error().c_str());
    return 1;
  }
  return *code;
}
