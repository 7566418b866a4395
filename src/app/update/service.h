#pragma once
// The updater service of the window shell, as the self-updater asks it: read the release
// manifest, download a release with progress, verify its minisign signature, install the new
// application bundle. Defined by the platform (src/platform/update) and bound at link time.
//
// The manifest at the endpoint is one JSON object {"version", "url", "signature"}: the
// release's version, the address of its archive (a ZIP of the application bundle) and the
// text of its minisign signature file, whose trusted comment is "vantrio {version}".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantrio::update {

struct Settings {
  std::string endpoint;    // the manifest's address; empty: this build has no update server
  std::string public_key;  // base64 of a minisign public-key file
  bool loopback_http = false;  // plain http to 127.0.0.1 (a test's server) is allowed too
  std::chrono::milliseconds timeout{30000};  // each request of a check
  std::string current;  // the running version
  // True only when the first version is strictly newer than the second.
  std::function<bool(std::string_view, std::string_view)> newer;
  // The installed application bundle (the folder ending in ".app"), if the program runs from one.
  std::optional<std::filesystem::path> bundle;
};

struct Release {
  std::string version;
  std::string url;
  std::string signature;  // the minisign signature file's text
};

// Per chunk of a download: its length and the size the server gave, if any.
using Progress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class Service {
 public:
  virtual ~Service() = default;
  // A release newer than the running version, or nothing.
  virtual tl::expected<std::optional<Release>, std::string> check() = 0;
  // The whole archive, its signature verified.
  virtual tl::expected<std::string, std::string> download(const Release& release, std::chrono::milliseconds timeout,
                                                          const Progress& progress) = 0;
  virtual tl::expected<void, std::string> verify(const Release& release, std::string_view archive) = 0;
  // Puts the archive's bundle in place of the installed one; answers the new bundle's
  // executable. Any failure leaves the installed bundle whole.
  virtual tl::expected<std::filesystem::path, std::string> install(const Release& release,
                                                                   std::string_view archive) = 0;
};

// Builds the service; fails with a sentence for the user (a build without an update server:
// "this build has no update server").
tl::expected<std::unique_ptr<Service>, std::string> build_service(const Settings& settings);

}  // namespace vantrio::update
