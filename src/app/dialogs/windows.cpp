#include "app/dialogs/windows.h"

#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/build/settings.h"
#include "app/dialogs/hub_log.h"
#include "app/tools/tools.h"

namespace vantrio::dialogs {

namespace {

// On the desktop every dialog is a frame drawn above the main window, and the desktop itself
// is the application: a panel is a dialog frame that is shown and given the keys.
class DesktopPanels final : public Panels {
 public:
  explicit DesktopPanels(shell::Handle& app) : app_(app) {}

  tl::expected<void, std::string> convert(std::string_view label) override {
    if (!app_.exists(label)) return tl::make_unexpected(fmt::format("no window {}", label));
    std::lock_guard lock(mutex_);
    labels_.emplace(label);
    return {};
  }
  bool holds(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return labels_.find(label) != labels_.end();
  }
  tl::expected<void, std::string> make_nonactivating(std::string_view) override { return {}; }
  void show(std::string_view label) override {
    app_.show(label);
    app_.focus(label);
  }
  void forget(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (const auto at = labels_.find(label); at != labels_.end()) labels_.erase(at);
  }
  void activate() override {}

 private:
  shell::Handle& app_;
  std::mutex mutex_;
  std::set<std::string, std::less<>> labels_;
};

void show_now(shell::Handle& app, const Dialog& d) {
  Panels& facility = panels(app);
  if (app.exists(d.label)) {
    app.reload(d.label);
    app.set_title(d.label, d.title);
    if (facility.holds(d.label)) facility.show(d.label);
    return;
  }
  shell::Window window{d.label, d.page, d.title, d.width, d.height, 0, 0, d.resizable};
  if (!app.create(window)) return;
  if (const auto converted = facility.convert(d.label); !converted) {
    hub_log(fmt::format("window {}: shown as a window ({})", d.label, converted.error()));
    app.show(d.label);
    app.focus(d.label);
    return;
  }
  if (const auto quiet = facility.make_nonactivating(d.label); !quiet) {
    hub_log(fmt::format("window {}: not non-activating ({})", d.label, quiet.error()));
  }
  facility.show(d.label);
}

// The part of an address after its scheme's "//" up to the path: the host, without a user or
// a port.
std::string_view host_of(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || address.substr(colon + 1, 2) != "//") return {};
  std::string_view rest = address.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

std::shared_ptr<Panels> desktop_panels(shell::Handle& app) { return std::make_shared<DesktopPanels>(app); }

Panels& panels(shell::Handle& app) {
  PanelSlot* slot = app.states().find<PanelSlot>();
  if (slot == nullptr) {
    app.states().manage<PanelSlot>(PanelSlot{desktop_panels(app)});
    slot = &app.state<PanelSlot>();
  }
  if (!slot->facility) slot->facility = desktop_panels(app);
  return *slot->facility;
}

void show(shell::Handle& app, Dialog dialog) {
  app.post([&app, d = std::move(dialog)] { show_now(app, d); });
}

void close(shell::Handle& app, std::string_view label) {
  Panels& facility = panels(app);
  if (facility.holds(label)) facility.forget(label);
  app.close(label);
}

void activate(shell::Handle& app) { panels(app).activate(); }

bool external_allowed(std::string_view address) {
  const std::string site = fmt::format("https://{}/", build::kMakerWebDomain);
  const std::string downloads = fmt::format("https://{}/vantrio/", build::kDownloadHost);
  return address.starts_with(site) || address.starts_with(downloads) || address.starts_with("mailto:");
}

void open_external(std::string_view address) {
  if (!external_allowed(address)) return;
  const std::vector<std::string> args{std::string(address)};
  (void)tools::run(tools::Tool::open, args);
}

bool navigate(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon != std::string_view::npos && address.substr(0, colon) == kPageScheme) return true;
  if (host_of(address) == kPageHost) return true;
  open_external(address);
  return false;
}

}  // namespace vantrio::dialogs
