#include "platform/shell/guard.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace vantrio::platform::shell {

std::optional<std::string> refuse(const Asked& asked, int port) {
  const std::string host = fmt::format("127.0.0.1:{}", port);
  // Another Host is a page that reached us through a name it controls (DNS rebinding) or a
  // client that does not know where it is talking; a missing one, the same.
  if (!asked.host || *asked.host != host) return "host";
  // Preflights are never granted: no cross-origin page may send the secret's header.
  if (asked.method == "OPTIONS") return "preflight";
  if (asked.chunked) return "body without a length";
  if (asked.length) {
    std::size_t n = 0;
    const auto* first = asked.length->data();
    const auto* last = first + asked.length->size();
    const auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last || asked.length->empty()) return "body length";
    if (n > kMaxBody) return "body too large";
  }
  if (asked.route == Route::file) {
    // Frame and script loads carry no header of ours: only the browser's own word on where the
    // request comes from. "none" is the address bar, "same-origin" our own pages. A page of
    // another port is "same-site" and is refused too.
    if (!asked.fetch_site || (*asked.fetch_site != "same-origin" && *asked.fetch_site != "none")) {
      return "fetch site";
    }
    if (asked.method != "GET" && asked.method != "HEAD") return "method";
    return std::nullopt;
  }
  if (asked.method != "POST" && (asked.route == Route::attach || asked.method != "GET")) return "method";
  const std::string origin = "http://" + host;
  // Browsers leave Origin off a same-origin GET; a POST always carries it, so one without is not
  // a browser page of ours. Where it is present it must be ours exactly ("null" included).
  if (asked.origin ? *asked.origin != origin : asked.method != "GET") return "origin";
  if (asked.fetch_site && *asked.fetch_site != "same-origin") return "fetch site";
  if (!asked.secret || asked.secret->empty()) return "secret";
  return std::nullopt;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(fmt::format("no random bytes: {}", std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (const char c : raw) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

}  // namespace vantrio::platform::shell
