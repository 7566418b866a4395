#include "app/message/message.h"

#include "app/dialogs/windows.h"
#include "jsonkit/writer.h"

namespace vantrio::message {

void show(shell::Handle& app, std::string_view title, std::string_view text) {
  std::string json = jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_object();
    w.field("text", text);
    w.field("title", title);
    w.end_object();
  });
  if (auto* state = app.states().find<Message>()) {
    std::lock_guard lock(state->mutex);
    state->json = std::move(json);
  }
  dialogs::show(app, dialogs::Dialog{"message", "message.html", std::string(title), 420, 200, false});
}

std::string get(shell::Handle& app) {
  auto* state = app.states().find<Message>();
  if (state == nullptr) return "null";
  std::lock_guard lock(state->mutex);
  return state->json;
}

}  // namespace vantrio::message
