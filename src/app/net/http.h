#pragma once
// One HTTP request over libcurl, for the update checks and the telemetry post: HTTPS only
// (redirects too), a time-out of the whole request, a cap on the answer's body, and progress
// per chunk. Loopback addresses never go through a proxy. Each call has its own handle, so
// no connection is reused between calls. Defined by src/platform/update.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace vantrio::net {

// The longest time-out handed to libcurl (it keeps milliseconds in 32 bits); longer ones are cut
// to it (about 24 days).
inline constexpr std::chrono::milliseconds kLongestTimeout{0x7FFFFFFF};

struct Request {
  std::string url;
  std::string method = "GET";  // "GET" or "POST"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // POST only
  // The whole request, connection to the body's last byte. Zero has timed out already: the call
  // answers a time-out without connecting (libcurl reads 0 as no limit).
  std::chrono::milliseconds timeout{30000};
  // A body longer than this ends the call with `too_long` as its text.
  std::uint64_t max_body = 1024 * 1024;
  std::string too_long;  // empty: "the answer is larger than {max_body} bytes"
  bool follow_redirects = true;
  // Plain http to 127.0.0.1 as well (servers that tests run); never for another host.
  bool loopback_http = false;
  // A file of certificates to trust instead of the system's roots (servers that tests run).
  std::string ca_file;
  // Called for every chunk of the body with its length and the size the server announced
  // (Content-Length), if any; answering false ends the call with `cancelled` as its text.
  std::function<bool(std::uint64_t chunk, std::optional<std::uint64_t> total)> progress;
  std::string cancelled = "the transfer was cancelled";
};

struct Response {
  long status = 0;
  std::string body;  // as received
};

struct Failure {
  bool timed_out = false;
  std::string text;  // the client's own words
};

// Sends the request and reads the whole answer. A body shorter than its Content-Length is a
// failure. Never throws.
tl::expected<Response, Failure> perform(const Request& request);

// Whether `url` is plain http to 127.0.0.1 ("http://127.0.0.1:PORT/..." or without a port).
bool is_loopback_http(std::string_view url);

}  // namespace vantrio::net
