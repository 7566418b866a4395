#pragma once
// The message window: the one way the back end tells the user something it cannot put on a
// page. There is one; a new message replaces the one shown.

#include <mutex>
#include <string>
#include <string_view>

#include "app/shell/handle.h"

namespace vantrio::message {

// The latest message as JSON text, {"text", "title"}; "null" before the first. Closing the
// window leaves it; only the next message replaces it.
struct Message {
  std::mutex mutex;
  std::string json = "null";
};

// Any thread: stores the message and shows the window "message" (its page reloaded and its
// title changed when it is open already). Without a registered Message state the window still
// shows.
void show(shell::Handle& app, std::string_view title, std::string_view text);

// "message_get": a copy of the latest message's JSON ("null" before the first).
std::string get(shell::Handle& app);

}  // namespace vantrio::message
