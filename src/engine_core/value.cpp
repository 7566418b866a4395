#include "engine_core/value.h"

#include <array>
#include <charconv>
#include <cmath>

#include "engine_core/unicode.h"

namespace engine_core::value {

std::uint8_t kind_of_type(std::optional<std::string_view> type) {
  if (!type) return static_cast<std::uint8_t>(ValueKind::Number);
  if (*type == "b") return static_cast<std::uint8_t>(ValueKind::Bool);
  if (*type == "e") return static_cast<std::uint8_t>(ValueKind::Error);
  if (*type == "s" || *type == "str" || *type == "inlineStr") return static_cast<std::uint8_t>(ValueKind::Text);
  return static_cast<std::uint8_t>(ValueKind::Number);
}

std::optional<double> read_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here (a second sign must fail) and no hex form.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large is infinite; too small underflows to zero (from_chars leaves v unset).
    const bool huge = [&] {
      const auto e = text.find_first_of("eE");
      return e == std::string_view::npos || text.substr(e + 1).find('-') == std::string_view::npos;
    }();
    v = huge ? HUGE_VAL : 0.0;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  // "nan(chars)" is something from_chars accepts that no workbook means as a number.
  if (std::isnan(v) && text.find('(') != std::string_view::npos) return std::nullopt;
  return negative ? -v : v;
}

Scalar Scalar::from_file(std::string_view text, std::uint8_t kind) {
  switch (kind) {
    case 0: {
      if (auto v = read_decimal(unicode::trim(text)); v && std::isfinite(*v)) return number(*v);
      return Scalar::text(std::string(text));
    }
    case 1: return Scalar::text(std::string(text));
    case 2: {
      const std::string_view t = unicode::trim(text);
      return boolean(t == "1" || t == "TRUE" || t == "true");
    }
    default: return error(std::string(unicode::trim(text)));
  }
}

std::string plain_number_text(double v) {
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

std::string Scalar::text() const {
  switch (kind()) {
    case Kind::Empty: return {};
    case Kind::Number: return plain_number_text(std::get<Number>(v_).value);
    case Kind::Text: return std::get<Text>(v_).value;
    case Kind::Bool: return std::get<Bool>(v_).value ? "TRUE" : "FALSE";
    case Kind::Error: return std::get<Error>(v_).text;
  }
  return {};
}

}  // namespace engine_core::value
