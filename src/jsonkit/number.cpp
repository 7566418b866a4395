#include "jsonkit/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace jsonkit {

// The shortest digits come from to_chars; they are laid out as a JSON reader in the
// browser expects them: plain decimals for points -5 < p <= 16, else d.ddde±x.
void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view raw(buf, static_cast<std::size_t>(res.ptr - buf));
  if (raw.front() == '-') {
    out += '-';
    raw.remove_prefix(1);
  }
  const auto e = raw.find('e');
  std::string digits;
  for (char c : raw.substr(0, e))
    if (c != '.') digits += c;
  const int exp = std::atoi(std::string(raw.substr(e + 1)).c_str());
  const int point = exp + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point > 0 && point <= 16) {
    if (n <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out += std::string_view(digits).substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += std::string_view(digits).substr(static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point > -5) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += std::string_view(digits).substr(1);
    }
    out += 'e';
    out += std::to_string(exp);
  }
}

std::string number_text(double v) {
  std::string out;
  append_number(out, v);
  return out;
}

}  // namespace jsonkit
