#include "app/paths/paths.h"

#include <cstdlib>

namespace vantrio::paths {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // cut short
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value != '/' || !valid_utf8(value)) return tl::make_unexpected(std::string("HOME is not set"));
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
