#pragma once
// Who may talk to the window shell's web server. The server listens on 127.0.0.1, where every
// local process and every page of every local web server can reach it; these checks are what
// keep them from driving the application. They read the request's headers only, so they run
// before any body is read and before anything is looked up.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrio::platform::shell {

// What a path of the server serves.
enum class Route {
  file,    // a static file of the page table: pages, scripts, styles, the icon, /__shell/api.js
  attach,  // POST /__shell/attach: the launch token traded for a session secret
  api,     // the desktop's own requests: the stream, invokes, window actions
};

// The request as the guard sees it; an absent header is nullopt.
struct Asked {
  std::string_view method;  // "GET", "POST", ...
  Route route = Route::file;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> fetch_site;  // Sec-Fetch-Site
  std::optional<std::string_view> secret;      // X-Vantrio-Session
  std::optional<std::string_view> length;      // Content-Length
  bool chunked = false;                         // Transfer-Encoding: chunked
};

inline constexpr std::size_t kMaxBody = std::size_t(64) << 20;
inline constexpr std::string_view kSecretHeader = "X-Vantrio-Session";

// Why a request is refused (answered 403 without anything run or looked up), or nullopt when
// it may go on; the secret itself is compared by the caller, who knows it. The reasons are for
// tests and the log; the client only ever sees the status.
std::optional<std::string> refuse(const Asked& asked, int port);

// Compares two texts in time that depends on their lengths only.
bool same_secret(std::string_view a, std::string_view b);

// `bytes` random bytes from the system, as lower-case hex; throws when the system has none.
std::string random_hex(std::size_t bytes);

}  // namespace vantrio::platform::shell
