#include "xlsx/bytes.h"

#include "engine_core/reference/unicode.h"

namespace xlsx::bytes {

std::optional<std::string> utf16(Bytes b, std::uint64_t at, std::uint64_t count) {
  if (count > b.size() / 2 || !fits(b, at, 2 * count)) return std::nullopt;
  const auto n = static_cast<std::size_t>(count);
  const auto start = static_cast<std::size_t>(at);
  const auto unit = [&](std::size_t i) -> char32_t {
    return static_cast<char32_t>(b[start + 2 * i] | (b[start + 2 * i + 1] << 8));
  };
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      engine_core::unicode::append(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      engine_core::unicode::append(out, 0xFFFD);
    } else {
      engine_core::unicode::append(out, u);
    }
  }
  return out;
}

}  // namespace xlsx::bytes
