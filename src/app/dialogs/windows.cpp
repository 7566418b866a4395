#include "app/dialogs/windows.h"

namespace vantrio::dialogs {

void show(shell::Handle& app, std::string label, std::string page, std::string title, int width, int height,
          bool resizable) {
  (void)resizable;
  app.post([&app, label = std::move(label), page = std::move(page), title = std::move(title), width, height] {
    if (app.exists(label)) {
      app.reload(label);
      app.set_title(label, title);
      app.show(label);
      return;
    }
    if (!app.create(shell::Window{label, page, title, width, height})) return;
    app.show(label);
  });
}

void close(shell::Handle& app, std::string_view label) { app.close(label); }

}  // namespace vantrio::dialogs
