#pragma once
// The open panel on Linux: a modal of the desktop page. The main thread asks and waits; the
// desktop draws the question (its message, a path field, a listing of folders and allowed
// files), lists folders and sends the answer through the server, behind the same checks as
// every other request. An answer is taken only for an existing regular file of an allowed
// extension; anything else is refused with a sentence and the question stays open.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/shell/handle.h"
#include "platform/shell/desktop.h"

namespace vantrio::platform::shell {

using PanelSettings = vantrio::shell::OpenPanel::Settings;

// Whether `path` may be chosen under `settings`: its absolute, normal form, or why not.
tl::expected<std::filesystem::path, std::string> choosable(std::string_view path, const PanelSettings& settings);

// At most this many entries of one folder are listed (the listing says it was cut).
inline constexpr std::size_t kMaxListed = 5000;

// The listing of a folder as the desktop draws it: {"path", "parent" (null at the root),
// "entries": [{"name", "folder"}], "cut"}: folders and the allowed files, hidden names left
// out, folders first, each group by name. An empty `path` lists the home folder.
tl::expected<std::string, std::string> listing(std::string_view path, const PanelSettings& settings);

class FilePicker {
 public:
  explicit FilePicker(Desktop& desktop) : desktop_(desktop) {}

  // Shows the question and waits, without a time limit, for its answer: the chosen path, or
  // none when cancelled. A question asked while another is open waits its turn.
  std::optional<std::string> ask(std::string_view message, const PanelSettings& settings);

  // A request of the desktop, its JSON body: {"op": "list", "id", "path"} or {"op": "answer",
  // "id", "path": text or null (cancel)}. Answers an HTTP status and its body: 200 with the
  // listing, 204 when the answer was taken, 400 with the sentence when it was refused, 409
  // when no question of that id is open.
  std::pair<int, std::string> request(std::string_view body);

  // Cancels the open question (the shell is quitting); `forever` also refuses every later one.
  void cancel(bool forever = false);

 private:
  struct Open {
    std::uint64_t id = 0;
    PanelSettings settings;
    bool answered = false;
    std::optional<std::string> path;
  };

  Desktop& desktop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Open> open_;
  std::uint64_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace vantrio::platform::shell
