#include "app/main/window.h"

namespace vantrio {

void show_hub(shell::Handle& app) {
  if (!app.exists("main")) return;
  (void)app.show("main");
  (void)app.focus("main");
}

bool setup_needed(shell::Handle& app) {
  const auto* neighbours = app.states().find<Neighbours>();
  if (neighbours == nullptr || !neighbours->setup_needed) return false;
  const auto folder = app.resources();
  return folder && neighbours->setup_needed(*folder);
}

}  // namespace vantrio
