#include "app/dialogs/picker.h"

#include <future>
#include <utility>

#include "app/dialogs/windows.h"

namespace vantrio::dialogs {

namespace {

// The application's panel, kept for its life: touched on the main thread only.
struct PickerSlot {
  std::shared_ptr<shell::OpenPanel> panel;
};

// The sending end of one answer: a task dropped before it answered (the loop ended, or the
// panel threw) answers none, so the waiting caller never hangs.
class PickAnswer {
 public:
  void send(std::optional<std::string> path) {
    if (sent_) return;
    sent_ = true;
    promise_.set_value(std::move(path));
  }
  std::future<std::optional<std::string>> future() { return promise_.get_future(); }
  ~PickAnswer() {
    if (!sent_) promise_.set_value(std::nullopt);
  }

 private:
  std::promise<std::optional<std::string>> promise_;
  bool sent_ = false;
};

std::optional<std::string> ask(shell::Handle& app, const std::string& message) {
  if (!app.on_main_thread()) return std::nullopt;
  // In front of Excel, so the panel is seen.
  dialogs::activate(app);
  const auto panel = picker(app);
  if (!panel) return std::nullopt;
  panel->set_message(message);
  if (panel->run_modal() != shell::OpenPanel::kOk) return std::nullopt;
  return panel->path();
}

}  // namespace

std::shared_ptr<shell::OpenPanel> picker(shell::Handle& app) {
  app.states().manage<PickerSlot>();
  auto& slot = app.state<PickerSlot>();
  if (!slot.panel) {
    shell::OpenPanel::Settings settings;
    settings.files = true;
    settings.folders = false;
    settings.multiple = false;
    settings.extensions = {"xlsx"};
    slot.panel = app.open_panel(settings);
  }
  return slot.panel;
}

std::optional<std::string> pick_xlsx(shell::Handle& app, std::string_view message) {
  // On the main thread the question could never be shown: the caller would wait for itself.
  if (app.on_main_thread()) return std::nullopt;
  auto answer = std::make_shared<PickAnswer>();
  auto future = answer->future();
  // A task the loop refuses is dropped at once, and with it the last sending end: none.
  app.post([&app, answer = std::move(answer), text = std::string(message)]() mutable {
    auto held = std::move(answer);
    held->send(ask(app, text));
  });
  return future.get();
}

void warm_picker(shell::Handle& app) {
  app.post([&app] {
    if (app.on_main_thread()) (void)picker(app);
  });
}

Chooser shell_chooser() {
  return Chooser{[](shell::Handle& app, std::string_view message) -> std::optional<std::filesystem::path> {
                   auto path = pick_xlsx(app, message);
                   if (!path) return std::nullopt;
                   return std::filesystem::path(*path);
                 },
                 [](shell::Handle& app) { warm_picker(app); }};
}

}  // namespace vantrio::dialogs
