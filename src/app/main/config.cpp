#include "app/main/config.h"

#include <charconv>

#include <fmt/format.h>

#include "app/build/settings.h"
#include "app/main/newer.h"
#include "app/paths/paths.h"

namespace vantrio::main {

namespace {

bool semantic(std::string_view v) {
  int parts = 0;
  for (;;) {
    const std::size_t dot = v.find('.');
    const std::string_view part = v.substr(0, dot);
    unsigned long long n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return false;
    if (part.size() > 1 && part.front() == '0') return false;  // no leading zeros
    ++parts;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts == 3;
}

}  // namespace

tl::expected<shell::Config, std::string> inner(std::span<const shell::Page> pages) {
  shell::Config c;
  c.product_name = "Vantrio";
  c.version = std::string(kVersion);
  c.identifier = std::string(paths::kIdentifier);
  if (!semantic(c.version)) return tl::make_unexpected(fmt::format("the version {} is not a semantic version", c.version));
  c.main = shell::Window{"main", "index.html", "Vantrio", 960, 680, 720, 480};
  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.policy_exempt = {"style-src"};
  c.capability_windows = {"main", "define", "forecast", "import", "convert", "message"};
  c.permissions = {"core:path:default",    "core:event:default",     "core:window:default",
                   "core:webview:default", "core:app:default",       "core:image:default",
                   "core:resources:default", "core:menu:default",    "core:tray:default"};
  c.update_endpoint = std::string(build::kUpdateEndpoint);
  c.update_public_key = std::string(build::kUpdatePublicKey);
  c.icon = "icons/icon.png";
  c.pages = pages;
  return c;
}

}  // namespace vantrio::main
