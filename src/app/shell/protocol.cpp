/*
 * Builds the error reply, posts window closes to the application and starts detached threads for
 * the protocol windows.
 */
#include "app/shell/protocol.h"

#include <system_error>
#include <thread>

#include "app/dialogs/windows.h"

namespace vantrio::shell {

std::string error_reply(std::string_view message) {
  return jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_object();
    w.field("what", "error");
    w.field("message", message);
    w.end_object();
  });
}

void post_close(Handle& app, std::string label) {
  // `app` is captured by reference, so it must outlive the posted closure.
  app.post([&app, label = std::move(label)] { dialogs::close(app, label); });
}

tl::expected<void, std::string> start_detached(std::function<void()> task) {
  try {
    // An exception leaving a thread's function would end the process, so the task goes through
    // run_guarded.
    std::thread([task = std::move(task)] { run_guarded(task); }).detach();
    return {};
  } catch (const std::system_error& e) {
    return tl::make_unexpected(std::string(e.what()));
  }
}

}  // namespace vantrio::shell
