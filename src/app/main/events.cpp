#include "app/main/events.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/cli/hub.h"
#include "app/dialogs/hub_log.h"
#include "app/hub/listener.h"
#include "app/hub/router.h"
#include "app/hub/url.h"
#include "app/install/install.h"
#include "app/main/newer.h"
#include "app/main/window.h"
#include "app/shell/pool.h"
#include "app/tools/tools.h"
#include "engine_core/reference/unicode.h"

namespace vantrio::main {

namespace {

void after_ready(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadyDelayMs));
    shell::run_guarded(body);
  }).detach();
}

Neighbours* neighbours(shell::Handle& app) { return app.states().find<Neighbours>(); }

bool is_clear(const hub::Url& url) { return url.host == "ribbon" && url.value("action") == "vtClear"; }

}  // namespace

std::vector<std::string> opened_urls(std::span<const std::string> args) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a.size() >= 8 && std::equal(a.begin(), a.begin() + 8, "vantrio:", [](char x, char y) {
          return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
        }))
      urls.emplace_back(a);
  }
  return urls;
}

void reopen(shell::Handle& app) {
  if (const auto found = install::bundle()) {
    const std::vector<std::string> args{"-extract", "CFBundleShortVersionString", "raw", "-o", "-",
                                        (*found / "Contents/Info.plist").string()};
    if (const auto ran = tools::run(tools::Tool::plutil, args)) {
      const std::string version(hub::trim(engine_core::unicode::to_valid_utf8(ran->out)));
      if (!version.empty() && version != kVersion) {
        dialogs::hub_log("reopen: the bundle on disk is another version; relaunching");
        auto* n = neighbours(app);
        // The relaunch starts its script and asks the exit; without one the exit still comes.
        if (n != nullptr && n->relaunch)
          n->relaunch(app);
        else
          app.exit(0);
        return;
      }
    }
  }
  show_hub(app);
  auto* n = neighbours(app);
  if (n != nullptr && n->update_on_reopen) n->update_on_reopen(app);
}

void on_event(shell::Handle& app, shell::RunEvent& event, const Flags& flags) {
  using Kind = shell::RunEvent::Kind;
  switch (event.kind) {
    case Kind::ready: {
      if (flags.peer) {
        after_ready([&app, opened = flags.opened] {
          if (!opened->load()) app.exit(0);
        });
      } else {
        after_ready([&app, opened = flags.opened] {
          if (!opened->load() || setup_needed(app)) (void)app.post([&app] { show_hub(app); });
          auto* n = neighbours(app);
          if (n != nullptr && n->update_on_launch) n->update_on_launch(app);
        });
      }
      return;
    }
    case Kind::opened: {
      flags.opened->store(true);
      for (const std::string& text : event.urls) {
        const auto url = hub::request(text);
        // A web link may not clear a definition, in this process or through the running one.
        if (url && is_clear(*url)) {
          dialogs::hub_log("hub: an opened URL asked to clear a definition; dropped");
          continue;
        }
        if (flags.peer)
          (void)cli::forward(text);
        else if (url)
          hub::opened(app, *url, hub::Source::opened);
      }
      if (flags.peer) app.exit(0);
      return;
    }
    case Kind::reopen:
      reopen(app);
      return;
    case Kind::exit_requested:
      if (!event.code) event.prevent = true;
      return;
    case Kind::close_requested:
      if (event.label == "main") {
        event.prevent = true;
        (void)app.hide("main");
      }
      return;
    case Kind::exit:
      if (!flags.peer) hub::remove_socket(flags.socket);
      return;
  }
}

}  // namespace vantrio::main
