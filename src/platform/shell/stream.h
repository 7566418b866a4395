#pragma once
// The one long request of the desktop page: everything the desktop draws and every answer and
// event for the pages in its frames, in order, as lines of JSON. Entries are kept a short while
// after they are sent, so a desktop that lost its connection (a reload, a sleeping laptop)
// picks up where it was; what falls out of the window is restored by the snapshot that starts
// every connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vantrio::platform::shell {

// How much a stream keeps for reconnecting desktops; the oldest entries go first.
struct StreamLimits {
  std::size_t entries = 1000;
  std::chrono::steady_clock::duration keep = std::chrono::seconds(60);
  std::size_t bytes = std::size_t(64) << 20;
};

class Stream {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = StreamLimits;
  explicit Stream(Limits limits = {}, std::function<Clock::time_point()> now = Clock::now);

  // Appends one entry: `body` is a JSON object's members without braces ("\"kind\":\"event\",…");
  // the entry becomes {"seq":N,<body>}. A state entry (a window's look) is also covered by the
  // snapshot and is not replayed past it. Answers the entry's number.
  std::uint64_t push(std::string_view body, bool state);

  // The number of the last entry pushed (0 before the first).
  std::uint64_t last() const;

  // What one read of a connection gets.
  struct Read {
    std::vector<std::string> lines;  // entries, each without its line feed
    bool gap = false;                // entries after `after` were dropped before this read
    bool ended = false;              // the connection must end: replaced, or the shell stops
    std::uint64_t upto = 0;          // the number of the last entry this read covered
  };
  // The kept entries numbered above `after` (state entries only above `state_from`), waiting
  // up to `wait` for one to come. `epoch` is the value of epoch() when the connection began: a
  // later interrupt() ends it.
  Read read(std::uint64_t after, std::uint64_t state_from, std::uint64_t epoch, Clock::duration wait);

  // Ends every connection now open (a new desktop attached, or the shell stops). `stop` also
  // ends all later ones at once.
  void interrupt(bool stop = false);
  std::uint64_t epoch() const;
  bool stopped() const;

 private:
  struct Entry {
    std::uint64_t seq;
    Clock::time_point at;
    bool state;
    std::string line;
  };
  void trim_locked(Clock::time_point now);

  Limits limits_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> kept_;
  std::size_t bytes_ = 0;
  std::uint64_t seq_ = 0;
  std::uint64_t epoch_ = 0;
  bool stopped_ = false;
};

}  // namespace vantrio::platform::shell
