#pragma once
// The floating dialog windows: opening a window for a page (or bringing back the one already
// open under its label), closing one by label, bringing the application forward, and the
// navigation guard that keeps each window on its own page and hands links to the system.

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/shell/handle.h"

namespace vantrio::dialogs {

// The panel facility of the window shell: it turns a dialog's window into a floating panel
// that does not activate the application, keeps the panels by label and shows them. All calls
// come from the main thread.
class Panels {
 public:
  virtual ~Panels() = default;
  // Turns the window of `label` into a dialog panel; the failure is the facility's text.
  virtual tl::expected<void, std::string> convert(std::string_view label) = 0;
  virtual bool holds(std::string_view label) = 0;
  // Adds the non-activating style and prevents activation; the failure is the text of what the
  // system raised. The panel stays a panel either way.
  virtual tl::expected<void, std::string> make_nonactivating(std::string_view label) = 0;
  // Orders the panel to the front without activating the application and gives it the keys.
  virtual void show(std::string_view label) = 0;
  // The window behind the panel is closing: the facility lets go of it.
  virtual void forget(std::string_view label) = 0;
  // Makes this application the active one.
  virtual void activate() = 0;
};

// The facility of the running application, a managed state. When none was registered the
// desktop's own is used: panels are the desktop's dialog frames, drawn above the main window.
struct PanelSlot {
  std::shared_ptr<Panels> facility;
};
Panels& panels(shell::Handle& app);

// The desktop's panel facility over the shell's window calls.
std::shared_ptr<Panels> desktop_panels(shell::Handle& app);

struct Dialog {
  std::string label;
  std::string page;
  std::string title;
  int width = 0, height = 0;  // inner size in points
  bool resizable = false;
};

// Callable from any thread: posts the opening to the main thread and returns at once. An open
// window of the label has its page reloaded and its title set, then is shown again; a new one
// is created hidden, made a panel and shown. Nothing happens when the loop takes no more tasks.
void show(shell::Handle& app, Dialog dialog);
// Main thread. Closes the window of the label; nothing when there is none.
void close(shell::Handle& app, std::string_view label);
// Main thread. Makes this application the active one.
void activate(shell::Handle& app);

// The hosts an address outside the application may lead to: the maker's web site and the
// product's folder on the download host. Compared byte for byte, with no parsing.
bool external_allowed(std::string_view address);
// Opens an allowed address with the system's "open" and waits for it; every other address,
// and every failure, is ignored.
void open_external(std::string_view address);

// The scheme and the host under which the window shell serves the application's pages.
inline constexpr std::string_view kPageScheme = "vantrio-page";
inline constexpr std::string_view kPageHost = "127.0.0.1";
// The navigation guard of a dialog window: true when the address is one of the application's
// own pages; any other address is handed to open_external and the page stays.
bool navigate(std::string_view address);

}  // namespace vantrio::dialogs
