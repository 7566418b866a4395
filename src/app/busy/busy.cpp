#include "app/busy/busy.h"

#include <algorithm>
#include <utility>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/dialogs/hub_log.h"

namespace vantrio::busy {
namespace {

// The list of held texts, oldest first; the same text may appear more than once.
std::mutex& held_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string_view>& held() {
  static std::vector<std::string_view> list;
  return list;
}

// The activity's token, present exactly while the list is non-empty, and the hooks that
// begin and end it. Always locked after the list, never before.
std::mutex& activity_mutex() {
  static std::mutex m;
  return m;
}
std::optional<long>& activity() {
  static std::optional<long> token;
  return token;
}
Hooks& hooks() {
  static Hooks h;
  return h;
}

long begin_activity() {
  if (hooks().begin) return hooks().begin(kReason);
  dialogs::hub_log(fmt::format("busy: activity begun: {}", kReason));
  return 0;
}

void end_activity(long token) {
  if (hooks().end) {
    hooks().end(token);
    return;
  }
  dialogs::hub_log("busy: activity ended");
}

}  // namespace

Busy hold(std::string_view text) {
  const std::lock_guard list(held_mutex());
  held().push_back(text);
  const std::lock_guard act(activity_mutex());
  if (!activity()) activity() = begin_activity();
  return Busy(text);
}

Busy::~Busy() {
  if (!held_) return;
  const std::lock_guard list(held_mutex());
  auto& l = held();
  // The first entry of the same bytes goes, only one, whichever guard of that text held it.
  if (const auto it = std::find(l.begin(), l.end(), text_); it != l.end()) l.erase(it);
  if (!l.empty()) return;
  const std::lock_guard act(activity_mutex());
  if (auto token = std::exchange(activity(), std::nullopt)) end_activity(*token);
}

std::optional<std::string_view> what() {
  const std::lock_guard list(held_mutex());
  if (held().empty()) return std::nullopt;
  return held().front();
}

void set_hooks(Hooks h) {
  const std::lock_guard list(held_mutex());
  const std::lock_guard act(activity_mutex());
  hooks() = std::move(h);
}

}  // namespace vantrio::busy
