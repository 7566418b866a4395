#include "app/telemetry/post.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/build/settings.h"
#include "app/net/http.h"
#include "engine_core/reference/unicode.h"
#include "jsonkit/writer.h"

namespace vantrio::telemetry {

namespace {

bool starts_with_site(std::string_view url, std::string_view host) {
  const std::string prefix = fmt::format("https://{}{}", host, kBatchPath);
  return url.substr(0, prefix.size()) == prefix;
}

std::string failed(std::string_view why) {
  return jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_object();
    w.field("failed", why);
    w.end_object();
  });
}

}  // namespace

Sites build_sites() {
  return Sites{std::string(build::kTelemetryHost), std::string(build::kTelemetryDevHost),
               std::string(build::kContentHost), {}};
}

bool accepted(const Sites& sites, std::string_view url) {
  return starts_with_site(url, sites.production) || starts_with_site(url, sites.development);
}

namespace {

std::string post_once(const Sites& sites, std::string_view url, std::string_view body, std::uint64_t timeout_ms) {
  if (!accepted(sites, url)) return failed("not a Vantrio request");
  // libcurl reads a time-out of 0 as none at all; here it has passed before anything is sent.
  if (timeout_ms == 0) return failed("request timed out");
  net::Request request;
  request.url = std::string(url);
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/json");
  if (url.find("/api/telemetry/") != std::string_view::npos)
    request.headers.emplace_back("Origin", fmt::format("https://{}", sites.content_host));
  request.body = std::string(body);
  request.timeout = std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(timeout_ms, net::kLongestTimeout.count())));
  request.max_body = kMaxAnswer;
  request.ca_file = sites.ca_file;
  const auto answer = net::perform(request);
  if (!answer) return failed(answer.error().timed_out ? std::string_view("request timed out") : answer.error().text);
  return jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_object();
    w.field("ok", answer->status >= 200 && answer->status <= 299);
    w.field("status", static_cast<std::uint64_t>(std::max(0L, answer->status)));
    w.field("text", engine_core::unicode::to_valid_utf8(answer->body));
    w.end_object();
  });
}

}  // namespace

std::string post(const Sites& sites, std::string_view url, std::string_view body, std::uint64_t timeout_ms) {
  // The page looks for "failed"; the call itself is never rejected.
  try {
    return post_once(sites, url, body, timeout_ms);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace vantrio::telemetry
