#pragma once
// Where every "vantrio" URL that reaches the running instance ends: the hub socket's lines and
// the URLs the application is opened with. Ribbon actions become calls, run statuses become
// the latest status, sent to the windows as "hub" and bringing the main window forward.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/hub/url.h"
#include "app/shell/handle.h"

namespace vantrio::hub {

// The last status of the kinds "ribbon", "running", "stopped" and "done", as JSON text; "null"
// until the first. Only ever replaced whole; the lock is held only for a copy or a swap.
struct Latest {
  std::mutex mutex;
  std::string json = "null";
  std::string copy() {
    std::lock_guard lock(mutex);
    return json;
  }
};

// Where a URL came from. Only a line of the hub socket (a local process of this user) may
// clear a definition: an opened URL can come from any web link.
enum class Source { socket, opened };

// The query values a ribbon action is called with; missing ones are empty.
struct Selection {
  std::string book, sheet, sel;
};

// The calls behind ribbon actions, registered by the modules that make them. An action whose
// module has not registered its call leaves a log line.
struct Ribbon {
  using Call = std::function<void(shell::Handle&, const Selection&)>;
  std::mutex mutex;
  std::map<std::string, Call, std::less<>> calls;
  void add(std::string action, Call call) {
    std::lock_guard lock(mutex);
    calls[std::move(action)] = std::move(call);
  }
  Call find(std::string_view action) {
    std::lock_guard lock(mutex);
    const auto at = calls.find(action);
    return at == calls.end() ? Call() : at->second;
  }
};

// The command id a ribbon action announces to the main window before its call ("vtRun" ->
// "mcRun"); empty for "vtPane" and every other action. Compared exactly.
std::string_view command_id(std::string_view action);

// Routes one URL; on the main thread. Never fails. Needs the managed states Latest and Ribbon.
void opened(shell::Handle& app, const Url& url, Source source = Source::socket);

// Sends "page" with the page name (a JSON text) to the window "main", then shows it.
void show_page(shell::Handle& app, std::string_view page);

// Registers the calls of the ribbon actions this module serves itself: "vtSettings",
// "vtHelp" and "vtPane".
void add_own_ribbon_calls(Ribbon& ribbon);

}  // namespace vantrio::hub
