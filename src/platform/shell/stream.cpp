#include "platform/shell/stream.h"

#include <algorithm>

#include <fmt/format.h>

namespace vantrio::platform::shell {

Stream::Stream(Limits limits, std::function<Clock::time_point()> now) : limits_(limits), now_(std::move(now)) {}

std::uint64_t Stream::push(std::string_view body, bool state) {
  std::lock_guard lock(mutex_);
  const std::uint64_t seq = ++seq_;
  Entry entry{seq, now_(), state, fmt::format("{{\"seq\":{},{}}}", seq, body)};
  // Entries are lines. An answer or a payload may be indented JSON: its line breaks can only be
  // white space between tokens (inside a JSON text they are escaped), so they become spaces, or
  // the desktop would read half an entry and stall on it.
  std::replace(entry.line.begin(), entry.line.end(), '\n', ' ');
  std::replace(entry.line.begin(), entry.line.end(), '\r', ' ');
  bytes_ += entry.line.size();
  kept_.push_back(std::move(entry));
  trim_locked(kept_.back().at);
  changed_.notify_all();
  return seq;
}

void Stream::trim_locked(Clock::time_point now) {
  // The newest entry always stays, whatever its size: a connection that is there takes it.
  while (kept_.size() > 1 && (kept_.size() > limits_.entries || bytes_ > limits_.bytes ||
                              now - kept_.front().at > limits_.keep)) {
    bytes_ -= kept_.front().line.size();
    kept_.pop_front();
  }
}

std::uint64_t Stream::last() const {
  std::lock_guard lock(mutex_);
  return seq_;
}

std::uint64_t Stream::epoch() const {
  std::lock_guard lock(mutex_);
  return epoch_;
}

bool Stream::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void Stream::interrupt(bool stop) {
  std::lock_guard lock(mutex_);
  ++epoch_;
  stopped_ = stopped_ || stop;
  changed_.notify_all();
}

Stream::Read Stream::read(std::uint64_t after, std::uint64_t state_from, std::uint64_t epoch,
                          Clock::duration wait) {
  std::unique_lock lock(mutex_);
  const auto over = [&] { return stopped_ || epoch_ != epoch; };
  changed_.wait_for(lock, wait, [&] { return over() || seq_ > after; });
  Read read;
  read.upto = std::max(after, seq_);
  if (over()) {
    read.ended = true;
    return read;
  }
  trim_locked(now_());
  // The connection knows every entry up to `after`; one is missing when the oldest kept entry
  // is further on than the next it expects.
  read.gap = after < seq_ && (kept_.empty() || kept_.front().seq > after + 1);
  for (const Entry& entry : kept_) {
    if (entry.seq <= after || (entry.state && entry.seq <= state_from)) continue;
    read.lines.push_back(entry.line);
  }
  return read;
}

}  // namespace vantrio::platform::shell
