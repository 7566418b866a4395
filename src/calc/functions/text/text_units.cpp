#include "calc/functions/text/text_units.h"

#include "calc/sheet/sheet.h"
#include "calc/value/coerce.h"
#include "engine_core/reference/unicode.h"

namespace calc::text_units {

namespace unicode = engine_core::unicode;
using value::ErrorValue;
using value::Value;

std::size_t count(std::string_view text, bool characters) {
  return characters ? unicode::char_count(text) : value::utf16_length(text);
}

std::vector<std::uint32_t> units(std::string_view text, bool characters) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = unicode::next(text, pos);
    if (!characters && c > 0xFFFF) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      out.push_back(0xD800 + (v >> 10));
      out.push_back(0xDC00 + (v & 0x3FF));
    } else {
      out.push_back(static_cast<std::uint32_t>(c));
    }
  }
  return out;
}

std::optional<std::string> text(std::span<const std::uint32_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if ((u >= 0xDC00 && u <= 0xDFFF) || u > 0x10FFFF) {
      return std::nullopt;
    }
    unicode::append(out, static_cast<char32_t>(u));
  }
  return out;
}

bool counts_characters(const sheet::Ctx& ctx) {
  return ctx.text_counting == engine_core::merge::TextCounting::Characters;
}

functions::Read<value::Text> text_arg(const Value& v) { return coerce::value_to_text(v); }

functions::Read<double> number_arg(const Value& v, const sheet::Ctx& ctx) {
  return coerce::value_to_number_at(v, ctx.date_settings());
}

Value fail(std::uint8_t detail) { return Value::error(ErrorValue::Value, detail); }

Value bounded(std::string s) {
  // Byte length bounds the character count from above: most results skip the walk.
  if (s.size() > kMaxChars && count(s, true) > kMaxChars) return fail();
  return Value::text(std::move(s));
}

}  // namespace calc::text_units
