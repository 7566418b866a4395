#include "app/paths/paths.h"

#include <cstdlib>

#include "engine_core/reference/unicode.h"

namespace vantrio::paths {

tl::expected<std::filesystem::path, std::string> home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value != '/' || !engine_core::unicode::is_valid_utf8(value))
    return tl::make_unexpected(std::string("HOME is not set"));
  return std::filesystem::path(value);
}

tl::expected<std::filesystem::path, std::string> support() {
  return home().map([](const std::filesystem::path& h) {
    return h / "Library" / "Application Support" / std::string(kIdentifier);
  });
}

std::filesystem::path addin_folder(const std::filesystem::path& home) {
  return home / "Library" / "Containers" / "com.microsoft.Excel" / "Data" / "Vantrio";
}

}  // namespace vantrio::paths
