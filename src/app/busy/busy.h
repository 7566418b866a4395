#pragma once
// The busy slot: which long operations are under way, process-wide. The updater asks `what`
// before it replaces the application and refuses while something is named. While at least
// one guard lives the process holds one system activity (on a Mac, so that it is not taken
// for idle; elsewhere a log line), begun once and ended once per busy period.

#include <functional>
#include <optional>
#include <string_view>

namespace vantrio::busy {

// The texts in use, one per kind of long operation.
inline constexpr std::string_view kRun = "a run";
inline constexpr std::string_view kModelRead = "the model being read";
inline constexpr std::string_view kConversionRead = "the model being read for conversion";
inline constexpr std::string_view kInstall = "the install for Excel";
inline constexpr std::string_view kReport = "a report being written";
inline constexpr std::string_view kExtract = "an extract being written";

// The reason given for the system activity, whatever the operation.
inline constexpr std::string_view kReason = "Vantrio is running a simulation";

// A held entry of the slot; dropping it releases that entry. Movable, never copied.
class Busy {
 public:
  Busy(Busy&& other) noexcept : text_(other.text_), held_(other.held_) { other.held_ = false; }
  Busy& operator=(Busy&&) = delete;
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  ~Busy();

  std::string_view text() const { return text_; }

 private:
  friend Busy hold(std::string_view text);
  explicit Busy(std::string_view text) : text_(text) {}
  std::string_view text_;
  bool held_ = true;
};

// Takes the slot with a text of static storage (one of the texts above). Never fails.
Busy hold(std::string_view text);

// The oldest text still held, or nothing.
std::optional<std::string_view> what();

// The system activity's begin and end. The begin answers a token handed to the end. Without
// hooks set, both write a log line ("busy: activity begun: {reason}", "busy: activity ended").
struct Hooks {
  std::function<long(std::string_view reason)> begin;
  std::function<void(long token)> end;
};
// Replaces the hooks (tests); an empty Hooks restores the log lines.
void set_hooks(Hooks hooks);

}  // namespace vantrio::busy
