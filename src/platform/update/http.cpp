#include "app/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace vantrio::net {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  Response response;
  std::optional<std::uint64_t> announced;  // Content-Length, read at the first chunk
  std::uint64_t received = 0;
  std::optional<std::string> stopped;  // why the body was refused
};

std::string too_long(const Request& r) {
  return r.too_long.empty() ? fmt::format("the answer is larger than {} bytes", r.max_body) : r.too_long;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const Request& r = *t->request;
  if (t->received == 0) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      t->announced = static_cast<std::uint64_t>(length);
    // A body the cap could never hold is refused before any of it is kept.
    if (t->announced && *t->announced > r.max_body) {
      t->stopped = too_long(r);
      return 0;
    }
  }
  if (n > r.max_body - t->received) {
    t->stopped = too_long(r);
    return 0;
  }
  t->received += n;
  if (r.progress) {
    bool go_on = false;
    try {
      go_on = r.progress(n, t->announced);
    } catch (const std::exception& e) {
      t->stopped = fmt::format("the transfer's progress report failed: {}", e.what());
      return 0;
    } catch (...) {
      t->stopped = "the transfer's progress report failed";
      return 0;
    }
    if (!go_on) {
      t->stopped = r.cancelled;
      return 0;
    }
  }
  try {
    t->response.body.append(data, n);
  } catch (...) {
    t->stopped = "the HTTP client ran out of memory";
    return 0;
  }
  return n;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

}  // namespace

bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1";
  if (url.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view rest = url.substr(kPrefix.size());
  return rest.empty() || rest.front() == ':' || rest.front() == '/';
}

tl::expected<Response, Failure> perform(const Request& request) {
  if (request.timeout.count() <= 0) return tl::make_unexpected(Failure{true, "the request timed out"});
  global_init();
  Easy easy;
  if (easy.h == nullptr) return tl::make_unexpected(Failure{false, "the HTTP client could not be set up"});
  CURL* h = easy.h;
  Transfer t;
  t.handle = h;
  t.request = &request;
  char error[CURL_ERROR_SIZE] = {};

  const bool plain = request.loopback_http && is_loopback_http(request.url);
  const long timeout_ms = static_cast<long>(std::min(request.timeout, kLongestTimeout).count());
  CURLcode set = CURLE_OK;
  const auto opt = [&](CURLoption o, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, o, value);
  };
  opt(CURLOPT_ERRORBUFFER, error);
  opt(CURLOPT_URL, request.url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  opt(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  opt(CURLOPT_MAXREDIRS, 10L);
  opt(CURLOPT_TIMEOUT_MS, timeout_ms);
  opt(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  opt(CURLOPT_WRITEFUNCTION, &on_body);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  if (!request.ca_file.empty()) opt(CURLOPT_CAINFO, request.ca_file.c_str());
  for (const auto& [name, value] : request.headers) {
    curl_slist* grown = curl_slist_append(easy.headers, fmt::format("{}: {}", name, value).c_str());
    if (grown == nullptr) return tl::make_unexpected(Failure{false, "the HTTP client ran out of memory"});
    easy.headers = grown;
  }
  // No "Expect: 100-continue" pause before a body.
  if (request.method == "POST") {
    curl_slist* grown = curl_slist_append(easy.headers, "Expect:");
    if (grown == nullptr) return tl::make_unexpected(Failure{false, "the HTTP client ran out of memory"});
    easy.headers = grown;
    opt(CURLOPT_POST, 1L);
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    opt(CURLOPT_POSTFIELDS, request.body.data());
  }
  if (easy.headers != nullptr) opt(CURLOPT_HTTPHEADER, easy.headers);
  if (set != CURLE_OK) return tl::make_unexpected(Failure{false, curl_easy_strerror(set)});

  const CURLcode done = curl_easy_perform(h);
  if (t.stopped) return tl::make_unexpected(Failure{false, *t.stopped});
  if (done != CURLE_OK) {
    const std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(done));
    return tl::make_unexpected(Failure{done == CURLE_OPERATION_TIMEDOUT, text});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
      static_cast<std::uint64_t>(length) != t.received)
    return tl::make_unexpected(
        Failure{false, fmt::format("the answer ended after {} of its {} bytes", t.received, length)});
  return std::move(t.response);
}

}  // namespace vantrio::net
