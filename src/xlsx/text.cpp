#include "xlsx/text.h"

#include <cstdint>

#include "engine_core/reference/unicode.h"
#include "xlsx/xml.h"

namespace xlsx::text {
namespace {

bool is_high(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::uint32_t unit_at(std::string_view text, std::size_t pos) {
  std::uint32_t unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) unit = unit * 16 + static_cast<std::uint32_t>(hex_digit(text[i]));
  return unit;
}

constexpr std::size_t kEscapeLength = 7;

}  // namespace

bool escape_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text.size() - pos < kEscapeLength) return false;
  if (text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return false;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    if (hex_digit(text[i]) < 0) return false;
  }
  return true;
}

std::string decode(std::string_view text) {
  if (text.size() < kEscapeLength) return std::string(text);
  std::string out;
  std::size_t plain = 0;  // start of the text not yet copied
  std::size_t pos = 0;
  while (pos + kEscapeLength <= text.size()) {
    if (!escape_at(text, pos)) {
      ++pos;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(plain, pos - plain));
    const std::uint32_t unit = unit_at(text, pos);
    pos += kEscapeLength;
    if (is_high(unit) && escape_at(text, pos) && is_low(unit_at(text, pos))) {
      const std::uint32_t low = unit_at(text, pos);
      pos += kEscapeLength;
      engine_core::unicode::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high(unit) || is_low(unit)) {
      engine_core::unicode::append(out, 0xFFFD);
    } else {
      engine_core::unicode::append(out, unit);
    }
    plain = pos;
  }
  if (plain == 0) return std::string(text);
  out.append(text.substr(plain));
  return out;
}

}  // namespace xlsx::text
