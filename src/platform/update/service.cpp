// The updater service on Linux: libcurl for the manifest and the archive, libsodium for the
// minisign signature, libzip and renameat2 for the bundle.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/net/http.h"
#include "app/update/service.h"
#include "platform/update/bundle.h"
#include "platform/update/minisign.h"

namespace vantrio::update {

namespace {

using platform::update::PublicKey;

constexpr std::uint64_t kMaxManifest = 64 * 1024;
constexpr std::uint64_t kMaxArchive = std::uint64_t{512} << 20;

bool allowed_address(const Settings& s, std::string_view url) {
  return url.substr(0, 8) == "https://" || (s.loopback_http && net::is_loopback_http(url));
}

class Updater final : public Service {
 public:
  Updater(Settings settings, PublicKey key) : settings_(std::move(settings)), key_(key) {}

  tl::expected<std::optional<Release>, std::string> check() override {
    net::Request request = base(settings_.endpoint, settings_.timeout);
    request.max_body = kMaxManifest;
    request.too_long = fmt::format("the update manifest is larger than {} bytes", kMaxManifest);
    const auto answer = net::perform(request);
    if (!answer) return tl::make_unexpected(answer.error().text);
    if (answer->status < 200 || answer->status > 299)
      return tl::make_unexpected(fmt::format("the update server answered HTTP {}", answer->status));
    const auto manifest = nlohmann::json::parse(answer->body, nullptr, false);
    const auto text = [&](const char* key) -> std::optional<std::string> {
      if (!manifest.is_object()) return std::nullopt;
      const auto at = manifest.find(key);
      if (at == manifest.end() || !at->is_string()) return std::nullopt;
      return at->get<std::string>();
    };
    Release release;
    for (const auto& [key, slot] : {std::pair{"version", &release.version}, std::pair{"url", &release.url},
                                    std::pair{"signature", &release.signature}}) {
      auto value = text(key);
      if (!value) return tl::make_unexpected(fmt::format("the update manifest has no text \"{}\"", key));
      *slot = std::move(*value);
    }
    if (!settings_.newer || !settings_.newer(release.version, settings_.current)) return std::nullopt;
    if (!allowed_address(settings_, release.url))
      return tl::make_unexpected(fmt::format("the release's address is not an https address: {}", release.url));
    return release;
  }

  tl::expected<std::string, std::string> download(const Release& release, std::chrono::milliseconds timeout,
                                                  const Progress& progress) override {
    if (!allowed_address(settings_, release.url))
      return tl::make_unexpected(fmt::format("the release's address is not an https address: {}", release.url));
    net::Request request = base(release.url, timeout);
    request.max_body = kMaxArchive;
    request.too_long = fmt::format("the release is larger than {} bytes", kMaxArchive);
    if (progress) {
      request.progress = [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        progress(chunk, total);
        return true;
      };
    }
    auto answer = net::perform(request);
    if (!answer) return tl::make_unexpected(answer.error().text);
    if (answer->status < 200 || answer->status > 299)
      return tl::make_unexpected(fmt::format("the update server answered HTTP {}", answer->status));
    if (auto verified = verify(release, answer->body); !verified) return tl::make_unexpected(verified.error());
    return std::move(answer->body);
  }

  tl::expected<void, std::string> verify(const Release& release, std::string_view archive) override {
    return platform::update::verify(key_, release.signature, archive, fmt::format("vantrio {}", release.version));
  }

  tl::expected<std::filesystem::path, std::string> install(const Release&, std::string_view archive) override {
    if (!settings_.bundle) return tl::make_unexpected(std::string("the application does not run from a bundle"));
    return platform::update::install_bundle(*settings_.bundle, archive);
  }

 private:
  net::Request base(const std::string& url, std::chrono::milliseconds timeout) const {
    net::Request request;
    request.url = url;
    request.timeout = timeout;
    request.loopback_http = settings_.loopback_http;
    return request;
  }

  Settings settings_;
  PublicKey key_;
};

}  // namespace

tl::expected<std::unique_ptr<Service>, std::string> build_service(const Settings& settings) {
  if (settings.endpoint.empty() || settings.public_key.empty())
    return tl::make_unexpected(std::string("this build has no update server"));
  if (!allowed_address(settings, settings.endpoint))
    return tl::make_unexpected(std::string("the update server's address is not an https address"));
  const auto key = platform::update::read_public_key(settings.public_key);
  if (!key) return tl::make_unexpected(key.error());
  return std::make_unique<Updater>(settings, *key);
}

}  // namespace vantrio::update
