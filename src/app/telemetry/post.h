#pragma once
// The telemetry post: the main window's usage batches go out through the back end, which
// posts only to the two telemetry batch addresses (production and development site) and
// answers every outcome as a value: the site's status and body, or why there is none.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrio::telemetry {

// The path and query that follow "https://" and a telemetry host.
inline constexpr std::string_view kBatchPath = "/api/telemetry/batch?app=vantrio";
// The answer body is read up to this size; a longer one is a failure (a proxy may send
// gigabytes).
inline constexpr std::uint64_t kMaxAnswer = 1024 * 1024;

// Where the post may go and what it names as its origin. The command uses the build's hosts;
// tests give their own servers.
struct Sites {
  std::string production;    // host[:port]
  std::string development;   // host[:port]
  std::string content_host;  // the Origin is "https://" and this
  std::string ca_file;       // certificates to trust instead of the system's (tests only)
};

// The build's sites.
Sites build_sites();

// Whether `url` begins with "https://", one of the two hosts and kBatchPath, byte for byte.
bool accepted(const Sites& sites, std::string_view url);

// One POST of `body` to `url` within `timeout_ms`; the answer's JSON text: {"ok","status",
// "text"} when the site answered, {"failed": why} otherwise ("not a Vantrio request" for a
// refused address, which costs no connection; "request timed out"; or the client's text).
std::string post(const Sites& sites, std::string_view url, std::string_view body, std::uint64_t timeout_ms);

}  // namespace vantrio::telemetry
