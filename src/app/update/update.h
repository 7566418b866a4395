#pragma once
// The self-updater: checks for a newer signed release when the application has started, every
// 24 hours, on reopen and when asked; downloads it at once with progress; installs it and
// restarts when the user asks, unless the application is busy or a window that works on
// Excel is open. Its state is one status value, announced to every window as the event
// "update" on each change, and the downloaded release kept in memory.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/shell/handle.h"
#include "app/update/service.h"

namespace vantrio::update {

// The updater's status; as JSON an object whose first key is "state".
struct Status {
  enum class Kind { idle, development, checking, up_to_date, downloading, ready, installing, failed };
  Kind kind = Kind::idle;
  std::string version;        // downloading, ready, installing
  std::uint64_t received = 0;  // downloading
  std::uint64_t total = 0;     // downloading; 0: the server gave no size
  std::string detail;          // failed
  friend bool operator==(const Status&, const Status&) = default;
};

Status checking();
Status up_to_date();
Status downloading(std::string version, std::uint64_t received, std::uint64_t total);
Status ready(std::string version);
Status installing(std::string version);
Status failed(std::string detail);

// {"state": "idle"}, {"state": "downloading", "version", "received", "total"}, ...
std::string json(const Status& status);

// Where releases come from: the build's update server, or, for a test's server on the loopback
// (plain http to 127.0.0.1 only), the address and key in VANTRIO_TEST_UPDATE_URL and
// VANTRIO_TEST_UPDATE_KEY.
struct Endpoint {
  std::string url;
  std::string key;
  bool loopback_http = false;
};
Endpoint endpoint();

// A downloaded release: what the service described, and the whole archive.
struct Download {
  Release release;
  std::string archive;
};

// The application ends through its Exit path and the process becomes `executable`. Never
// returns in the application; tests put a recorder in its place.
using Restart = std::function<void(shell::Handle&, const std::filesystem::path& executable)>;
using Builder = std::function<tl::expected<std::unique_ptr<Service>, std::string>(const Settings&)>;

// The updater's managed state: the status and the downloaded-update slot, each behind its own
// mutex, never held together nor across an event, a wait or the network.
class State {
 public:
  State();
  // Ends the background task's wait: the shell's worker threads outlive its managed states, so
  // the state must never be destroyed under a sleeping check.
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  Status status() const;
  void store(Status status);
  // Fills the slot, dropping what it held.
  void fill(Download download);
  // Empties the slot and answers what it held.
  std::optional<Download> take();

  // Sleeps `period` (the background task's wait); false once stop() was called.
  bool sleep();
  // Ends the background task's waits (tests, and the state's end at exit).
  void stop();

  // Set once, before the application uses the state.
  Endpoint source;
  Builder build;
  Restart restart;
  std::chrono::milliseconds period{std::chrono::hours(24)};

 private:
  mutable std::mutex status_lock_;
  Status status_;
  std::mutex slot_lock_;
  std::optional<Download> slot_;
  // Held by each waiting task too, so the wait outlives the state when the state ends first.
  struct Sleep {
    std::mutex lock;
    std::condition_variable wake;
    bool stopped = false;
  };
  std::shared_ptr<Sleep> sleep_ = std::make_shared<Sleep>();
};

// Stores the status and sends it to every window as the event "update".
void set(shell::Handle& app, const Status& status);
// The command "update_status".
Status update_status(const State& state);
// One check, and the download of a release it finds.
void fetch(shell::Handle& app);
// The background task: a check now, then every period while no release waits or is on its way.
// Nothing when the application has no updater state.
void on_launch(shell::Handle& app);
// A check on reopen, from "idle", "up-to-date" or "failed" only.
void on_reopen(shell::Handle& app);
// Installs the downloaded release and restarts; refuses while busy, while a define, forecast,
// import or convert window is open, or with nothing downloaded.
tl::expected<void, std::string> apply(shell::Handle& app);
tl::expected<void, std::string> apply_blocking(shell::Handle& app);
// The commands "update_check" and "update_now".
void update_check(shell::Handle& app);
tl::expected<void, std::string> update_now(shell::Handle& app);

// The application's restart: records `executable`, asks the event loop to end, and waits for
// the process to become the new program.
void relaunch(shell::Handle& app, const std::filesystem::path& executable);
// After the event loop has ended: the executable a restart asked for, if any.
std::optional<std::filesystem::path> relaunch_target();
// Marks every descriptor close-on-exec and executes `executable`; answers only on failure.
std::string exec(const std::filesystem::path& executable);

}  // namespace vantrio::update
