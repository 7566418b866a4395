#include "calc/functions/text_format/format_code.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "calc/functions/text_format/number_text.h"
#include "engine_core/reference/unicode.h"

namespace calc::text_format {

namespace {

enum class Kind : std::uint8_t { Lit, Digit, Point, Comma, Percent, Exp, Date, At, General, Slash };

struct Token {
  Kind kind;
  std::string text;  // Lit: the text; Digit: 0 # ?; Exp: + or -; Date: the lower-cased code
  bool upper = false;  // AM/PM or E written in capitals
  bool minutes = false;  // m or mm read as minutes
};

struct Section {
  std::vector<Token> tokens;
  bool digits = false;
  bool date = false;
  bool general = false;
  bool at = false;
};

using Refusal = tl::unexpected<std::string>;

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Bytes of the UTF-8 character starting with `lead`.
std::size_t char_len(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// The reason shows at most 60 bytes of the code, cut between characters.
Refusal refuse(std::string_view code, std::string_view what) {
  const std::string_view shown = engine_core::unicode::cut(code, 60);
  return Refusal(fmt::format("TEXT format code \"{}{}\": {} is not supported", shown,
                             shown.size() < code.size() ? "…" : "", what));
}

// The sections of a code, cut at semicolons outside quotes and escapes.
std::vector<std::string_view> sections_of(std::string_view code) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '\\') {
      ++i;
    } else if (!quoted && c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(code.substr(start));
  return out;
}

bool is_colour(const std::string& b) {
  static constexpr std::string_view kColours[] = {"black", "blue",    "cyan",  "green",
                                                  "magenta", "red", "white", "yellow"};
  if (std::find(std::begin(kColours), std::end(kColours), b) != std::end(kColours)) return true;
  return b.size() > 5 && b.compare(0, 5, "color") == 0 &&
         b.find_first_not_of("0123456789", 5) == std::string::npos;
}

tl::expected<Section, std::string> parse(std::string_view code, std::string_view s) {
  Section out;
  auto lit = [&](std::string_view t) {
    if (!out.tokens.empty() && out.tokens.back().kind == Kind::Lit) {
      out.tokens.back().text += t;
    } else {
      out.tokens.push_back({Kind::Lit, std::string(t)});
    }
  };
  auto add = [&](Kind k, std::string t) { out.tokens.push_back({k, std::move(t)}); };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const char l = lower(c);
    if (c == '"') {
      const std::size_t j = s.find('"', i + 1);
      lit(s.substr(i + 1, j == std::string_view::npos ? std::string_view::npos : j - i - 1));
      i = j == std::string_view::npos ? s.size() : j + 1;
    } else if (c == '\\' || c == '_') {
      const std::size_t n = i + 1 < s.size() ? char_len(s[i + 1]) : 0;
      if (c == '\\') {
        lit(s.substr(i + 1, n));
      } else {
        lit(" ");  // a space as wide as the next character
      }
      i += 1 + n;
    } else if (c == '*') {
      // A fill repeats its character across a cell's width; a formula's text has no width,
      // so the character stands once.
      const std::size_t n = i + 1 < s.size() ? char_len(s[i + 1]) : 0;
      lit(s.substr(i + 1, n));
      i += 1 + n;
    } else if (c == '[') {
      const std::size_t j = s.find(']', i);
      if (j == std::string_view::npos) return refuse(code, "an unclosed [");
      const std::string b = lowered(s.substr(i + 1, j - i - 1));
      i = j + 1;
      if (is_colour(b)) continue;
      if (!b.empty() && b.find_first_not_of(b[0]) == std::string::npos && (b[0] == 'h' || b[0] == 'm' || b[0] == 's')) {
        add(Kind::Date, "[" + b + "]");
        out.date = true;
      } else if (!b.empty() && b[0] == '$') {
        const std::string_view raw = s.substr(j - b.size(), b.size());
        lit(raw.substr(1, raw.find('-') == std::string_view::npos ? std::string_view::npos : raw.find('-') - 1));
      } else if (!b.empty() && (b[0] == '<' || b[0] == '>' || b[0] == '=')) {
        continue;  // a condition: it chose the section already
      } else {
        return refuse(code, std::string("[").append(s.substr(j - b.size(), b.size())).append("]"));
      }
    } else if (c == '0' || c == '#' || c == '?') {
      add(Kind::Digit, std::string(1, c));
      out.digits = true;
      ++i;
    } else if (c == '.') {
      add(Kind::Point, ".");
      ++i;
    } else if (c == ',') {
      add(Kind::Comma, ",");
      ++i;
    } else if (c == '%') {
      add(Kind::Percent, "%");
      ++i;
    } else if (c == '@') {
      add(Kind::At, "@");
      out.at = true;
      ++i;
    } else if (c == '/') {
      add(Kind::Slash, "/");
      ++i;
    } else if (l == 'e' && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      out.tokens.push_back({Kind::Exp, std::string(1, s[i + 1]), c == 'E'});
      i += 2;
    } else if (l == 'g' && lowered(s.substr(i, 7)) == "general") {
      add(Kind::General, "");
      out.general = true;
      i += 7;
    } else if (l == 'a' && lowered(s.substr(i, 5)) == "am/pm") {
      out.tokens.push_back({Kind::Date, "ampm", c == 'A'});
      out.date = true;
      i += 5;
    } else if (l == 'a' && lowered(s.substr(i, 3)) == "a/p") {
      out.tokens.push_back({Kind::Date, "ap", c == 'A'});
      out.date = true;
      i += 3;
    } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
      std::size_t j = i;
      while (j < s.size() && lower(s[j]) == l) ++j;
      add(Kind::Date, std::string(j - i, l));
      out.date = true;
      i = j;
    } else {
      const std::size_t n = char_len(c);
      lit(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// ---- Numbers ----

// The integer digits placed right to left into the placeholders before the point, literal
// text kept where it stands; digits beyond the placeholders go to the leftmost one.
std::string place_whole(std::span<const Token> part, const std::string& whole, bool grouping) {
  std::string out;
  std::size_t left = whole.size();  // digits of `whole` not yet placed
  std::size_t position = 0;         // digits written so far, for the commas
  std::size_t remaining = static_cast<std::size_t>(
      std::count_if(part.begin(), part.end(), [](const Token& t) { return t.kind == Kind::Digit; }));
  auto put = [&](char d) {
    if (grouping && position > 0 && position % 3 == 0) out.push_back(',');
    out.push_back(d);
    ++position;
  };
  for (std::size_t k = part.size(); k-- > 0;) {
    const Token& t = part[k];
    if (t.kind == Kind::Lit) {
      std::string rev(t.text.rbegin(), t.text.rend());
      out += rev;
      continue;
    }
    if (t.kind != Kind::Digit) continue;
    --remaining;
    if (left > 0) {
      put(whole[--left]);
      if (remaining == 0)
        while (left > 0) put(whole[--left]);
    } else if (t.text == "0") {
      put('0');
    } else if (t.text == "?") {
      out.push_back(' ');
    }
  }
  // Built backwards, literal pieces reversed too: one reversal puts every byte in order.
  return std::string(out.rbegin(), out.rend());
}

std::string place_fraction(std::span<const Token> part, const std::string& digits) {
  std::size_t last = digits.find_last_not_of('0');
  last = last == std::string::npos ? 0 : last + 1;  // digits shown whatever the placeholder
  std::string out;
  std::size_t k = 0;
  for (const Token& t : part) {
    if (t.kind == Kind::Lit) {
      out += t.text;
    } else if (t.kind == Kind::Digit) {
      if (k < last || t.text == "0") {
        out.push_back(digits[k]);
      } else if (t.text == "?") {
        out.push_back(' ');
      }
      ++k;
    } else if (t.kind == Kind::Percent) {
      out.push_back('%');
    }
  }
  return out;
}

// ---- Fractions ----

struct Ratio {
  std::int64_t n;
  std::int64_t d;
};

// The fraction nearest x (0 ≤ x < 1e11) whose denominator is at most `most`: the last
// convergent of x's continued fraction within the bound, or the semiconvergent past it when
// that is nearer (of two equally near, the convergent).
Ratio nearest_fraction(double x, std::int64_t most) {
  std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double v = x;
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(v);
    // Past the first term a partial quotient this large ends the expansion before it is made
    // an integer (the first is below 1e11); a tiny fraction's reciprocal is far beyond int64.
    if (q1 != 0 && a > 9.0e15) break;
    const auto ai = static_cast<std::int64_t>(a);
    if (q1 != 0 && ai > (most - q0) / q1) break;
    const std::int64_t p2 = p0 + ai * p1;
    const std::int64_t q2 = q0 + ai * q1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    if (v == a) break;
    v = 1.0 / (v - a);
    if (!std::isfinite(v)) break;
  }
  const std::int64_t k = (most - q0) / q1;
  const Ratio semi{p0 + k * p1, q0 + k * q1};
  const auto err = [x](const Ratio& r) {
    return std::fabs(static_cast<long double>(r.n) / static_cast<long double>(r.d) - static_cast<long double>(x));
  };
  return k > 0 && err(semi) < err({p1, q1}) ? semi : Ratio{p1, q1};
}

// A fixed denominator has at most this many digits, so that part × denominator stays exact.
constexpr int kFixedDenominatorDigits = 9;

// A numerator has at most 15 digits, the precision the sheet keeps: a 16th digit would be
// noise of the binary value, so a fraction that needs one is refused.
constexpr std::int64_t kNumeratorLimit = 1'000'000'000'000'000;
constexpr std::string_view kLongNumerator = "a numerator of more than 15 digits";

// round(part × d), halves up, computed exactly: part is m × 2^e with a 53-bit m, so m × d
// fits in 128 bits. None when the result reaches kNumeratorLimit.
std::optional<std::int64_t> nearest_multiple(double part, std::int64_t d) {
  if (part == 0) return 0;
  int e = 0;
  const double f = std::frexp(part, &e);  // part = f × 2^e, 0.5 ≤ f < 1
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(static_cast<std::uint64_t>(std::ldexp(f, 53))) * static_cast<Wide>(d);
  const int shift = 53 - e;  // part × d = product / 2^shift
  if (shift <= 0) return std::nullopt;  // part ≥ 2^53: far past the limit
  // Past 126 places the product (below 2^83) rounds to 0.
  const Wide n = shift < 127 ? (product + (static_cast<Wide>(1) << (shift - 1))) >> shift : 0;
  if (n >= static_cast<Wide>(kNumeratorLimit)) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

// A section with a slash between digit placeholders: an optional whole part, the numerator's
// placeholders, the slash, and the denominator's placeholders or a fixed denominator. The
// fraction is the nearest one whose denominator has no more digits than its placeholders.
tl::expected<std::string, std::string> fraction(std::string_view code, const Section& s, double x, bool sign,
                                                std::size_t slash) {
  const std::vector<Token>& tk = s.tokens;
  auto odd = [&] { return refuse(code, "a fraction of this form"); };
  for (const Token& t : tk)
    if (t.kind == Kind::Percent || t.kind == Kind::Exp || t.kind == Kind::Point || t.kind == Kind::At) return odd();
  std::size_t num_begin = slash;
  while (num_begin > 0 && tk[num_begin - 1].kind == Kind::Digit) --num_begin;
  if (num_begin == slash || slash + 1 >= tk.size()) return odd();
  // The denominator: placeholders, or the digits of a fixed one (a digit 1 to 9, any digits
  // after it, then any 0 placeholders). A fixed denominator is read whole, its numerator found
  // for every digit written, or the code is refused.
  std::size_t den_end = slash + 1;
  std::int64_t fixed = 0;
  std::string fixed_rest;  // literal text after a fixed denominator's digits
  if (tk[den_end].kind == Kind::Digit) {
    while (den_end < tk.size() && tk[den_end].kind == Kind::Digit) ++den_end;
  } else if (tk[den_end].kind == Kind::Lit && tk[den_end].text[0] >= '1' && tk[den_end].text[0] <= '9') {
    const std::string& t = tk[den_end].text;
    std::size_t n = 0;
    int digits = 0;
    auto take = [&](char c) {
      if (++digits <= kFixedDenominatorDigits) fixed = fixed * 10 + (c - '0');
    };
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') take(t[n++]);
    fixed_rest = t.substr(n);
    ++den_end;
    while (fixed_rest.empty() && den_end < tk.size() && tk[den_end].kind == Kind::Digit && tk[den_end].text == "0") {
      take('0');
      ++den_end;
    }
    if (digits > kFixedDenominatorDigits) return refuse(code, "a fixed denominator of more than nine digits");
  } else {
    return odd();
  }
  std::size_t last_whole = num_begin;  // the whole part's last placeholder, if any
  for (std::size_t k = 0; k < num_begin; ++k)
    if (tk[k].kind == Kind::Digit) last_whole = k;
  const bool mixed = last_whole < num_begin;
  bool grouping = false;
  std::vector<Token> whole_part;
  for (std::size_t k = 0; k < (mixed ? last_whole + 1 : num_begin); ++k) {
    if (tk[k].kind == Kind::Comma) {
      grouping = grouping || (mixed && k < last_whole);
      continue;
    }
    whole_part.push_back(tk[k]);
  }
  for (std::size_t k = den_end; k < tk.size(); ++k)
    if (tk[k].kind != Kind::Lit) return odd();

  const double a = std::fabs(x);
  std::int64_t most = 1;
  for (std::size_t k = slash + 1; k < den_end && fixed == 0 && most < 10000000; ++k) most *= 10;
  most -= 1;
  double whole = mixed ? std::floor(a) : 0;
  const double part = a - whole;
  if (!mixed && a >= 1e11) return refuse(code, "a fraction of a number this large");
  Ratio r{};
  if (fixed != 0) {
    const std::optional<std::int64_t> n = nearest_multiple(part, fixed);
    if (!n) return refuse(code, kLongNumerator);
    r = {*n, fixed};
  } else {
    r = nearest_fraction(part, std::max<std::int64_t>(most, 1));
    if (r.n >= kNumeratorLimit) return refuse(code, kLongNumerator);
  }
  if (mixed && r.n >= r.d) whole += 1, r.n = 0;

  // A negative number that shows as nothing but zeros shows no minus sign either.
  std::string out = sign && (whole != 0 || r.n != 0) ? "-" : "";
  if (mixed) {
    const std::string digits = rounded(whole, 0).whole;
    out += place_whole(whole_part, whole == 0 && r.n != 0 ? "" : digits, grouping);
  } else {
    for (const Token& t : whole_part) out += t.text;
  }
  const std::span<const Token> numerator(tk.begin() + static_cast<long>(num_begin), tk.begin() + static_cast<long>(slash));
  const std::span<const Token> denominator(tk.begin() + static_cast<long>(slash) + 1,
                                           tk.begin() + static_cast<long>(den_end));
  auto has = [](std::span<const Token> ts, std::string_view c) {
    return std::any_of(ts.begin(), ts.end(), [&](const Token& t) { return t.kind == Kind::Digit && t.text == c; });
  };
  std::string middle;  // between the whole part and the numerator
  for (std::size_t k = last_whole + 1; mixed && k < num_begin; ++k) middle += tk[k].text;
  if (mixed && r.n == 0 && !has(numerator, "0")) {
    // No fraction to show: blanks where ? would stand, nothing for #.
    const bool blanks = has(numerator, "?") || has(denominator, "?") || fixed != 0;
    if (blanks) {
      out += middle;
      for (const Token& t : numerator) out += t.text == "?" ? " " : "";
      out += ' ';
      if (fixed != 0) {
        out.append(std::to_string(fixed).size(), ' ');
        out += fixed_rest;
      }
      for (const Token& t : denominator) out += t.text == "?" ? " " : "";
    }
  } else {
    if (mixed && r.n == 0) r.d = fixed != 0 ? fixed : 1;
    out += middle;
    out += place_whole(numerator, std::to_string(r.n), false);
    out += '/';
    if (fixed != 0) {
      out += std::to_string(fixed) + fixed_rest;
    } else {
      const std::string d = std::to_string(r.d);
      out += d;
      for (std::size_t k = d.size(); k < denominator.size(); ++k) out += denominator[k].text == "?" ? " " : "";
    }
  }
  for (std::size_t k = den_end; k < tk.size(); ++k) out += tk[k].text;
  return out;
}

tl::expected<std::string, std::string> number(std::string_view code, const Section& s, double x, bool sign) {
  const std::vector<Token>& tk = s.tokens;
  // The mantissa ends at the exponent; the integer part at the first point.
  const std::size_t exp_at = static_cast<std::size_t>(
      std::find_if(tk.begin(), tk.end(), [](const Token& t) { return t.kind == Kind::Exp; }) - tk.begin());
  const std::size_t point = static_cast<std::size_t>(
      std::find_if(tk.begin(), tk.begin() + static_cast<long>(exp_at), [](const Token& t) { return t.kind == Kind::Point; }) -
      tk.begin());
  auto digit_before = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (tk[k].kind == Kind::Digit) return true;
    return false;
  };
  std::size_t first_digit = exp_at;
  for (std::size_t k = 0; k < exp_at; ++k)
    if (tk[k].kind == Kind::Digit) {
      first_digit = k;
      break;
    }
  std::size_t last_digit = 0;
  for (std::size_t k = 0; k < exp_at; ++k)
    if (tk[k].kind == Kind::Digit) last_digit = k;

  bool grouping = false;
  int scale = 0;
  int percent = 0;
  int decimals = 0;
  std::vector<Token> whole_part, fraction_part, exponent_part;
  for (std::size_t k = 0; k < tk.size(); ++k) {
    const Token& t = tk[k];
    if (t.kind == Kind::Slash && k > 0 && tk[k - 1].kind == Kind::Digit && k + 1 < tk.size() &&
        (tk[k + 1].kind == Kind::Digit ||
         (tk[k + 1].kind == Kind::Lit && tk[k + 1].text[0] >= '1' && tk[k + 1].text[0] <= '9'))) {
      return fraction(code, s, x, sign, k);
    }
    if (t.kind == Kind::Percent) ++percent;
    if (t.kind == Kind::Comma && k < exp_at) {
      if (k > first_digit && k < last_digit && k < point) {
        grouping = true;
        continue;
      }
      if (k > last_digit && digit_before(0, k)) {
        bool only_commas = true;  // commas right after the last placeholder scale by 1,000
        for (std::size_t j = last_digit + 1; j < k; ++j) only_commas = only_commas && tk[j].kind == Kind::Comma;
        if (only_commas) {
          ++scale;
          continue;
        }
      }
      if (k > first_digit && k < last_digit) continue;  // among the decimals: ignored
    }
    Token copy = t;
    if (copy.kind == Kind::Comma || copy.kind == Kind::Slash || (copy.kind == Kind::Point && k != point) ||
        copy.kind == Kind::At) {
      copy = {Kind::Lit, t.text};
    }
    if (k < point) {
      whole_part.push_back(copy);
    } else if (k == point) {
      continue;
    } else if (k < exp_at) {
      if (copy.kind == Kind::Digit) ++decimals;
      fraction_part.push_back(copy);
    } else if (k > exp_at) {
      exponent_part.push_back(copy);
    }
  }
  // Percent signs among the whole part stay where they are written.
  for (Token& t : whole_part)
    if (t.kind == Kind::Percent) t = {Kind::Lit, "%"};

  double a = std::fabs(x);
  for (int k = 0; k < percent; ++k) a *= 100;
  for (int k = 0; k < scale; ++k) a /= 1000;
  // Percent signs enough scale a number past the largest double, whose digits are none.
  if (!std::isfinite(a)) return refuse(code, "a percentage past the largest number");

  // The minus sign goes only before a number that shows a digit other than 0 (a scientific
  // mantissa of a number other than 0 always does).
  std::string out = sign && a != 0 ? "-" : "";
  const bool has_point = point < exp_at;
  if (exp_at < tk.size()) {
    // Scientific: the exponent makes as many whole digits as there are whole placeholders
    // (a multiple of that count when they include #, as engineering notation does).
    const long n_whole = std::max<long>(
        1, std::count_if(whole_part.begin(), whole_part.end(), [](const Token& t) { return t.kind == Kind::Digit; }));
    const bool engineering = n_whole > 1 && std::any_of(whole_part.begin(), whole_part.end(), [](const Token& t) {
                               return t.kind == Kind::Digit && t.text == "#";
                             });
    long e10 = a == 0 ? 0 : leading_power(a);
    Decimal m;
    long exponent = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      exponent = engineering ? static_cast<long>(std::floor(static_cast<double>(e10) / static_cast<double>(n_whole))) * n_whole
                             : e10 - (n_whole - 1);
      m = rounded(a, decimals, static_cast<int>(-exponent));
      const long want = engineering ? e10 - exponent + 1 : n_whole;
      if (a == 0 || static_cast<long>(m.whole.size()) <= want) break;
      ++e10;  // rounding carried into a new digit: 9.99 becomes 10.0
    }
    if (a == 0) exponent = 0;
    std::string whole = m.whole == "0" ? "" : m.whole;
    out += place_whole(whole_part, whole, grouping);
    if (has_point) out.push_back('.');
    out += place_fraction(fraction_part, m.fraction);
    out.push_back(tk[exp_at].upper ? 'E' : 'e');
    if (exponent < 0) {
      out.push_back('-');
    } else if (tk[exp_at].text == "+") {
      out.push_back('+');
    }
    const std::string e = std::to_string(std::labs(exponent));
    const long min_digits = std::count_if(exponent_part.begin(), exponent_part.end(),
                                          [](const Token& t) { return t.kind == Kind::Digit && t.text == "0"; });
    std::string digits = std::string(static_cast<std::size_t>(std::max<long>(0, min_digits - static_cast<long>(e.size()))), '0') + e;
    out += place_whole(exponent_part, digits, false);
    return out;
  }
  const Decimal d = rounded(a, decimals);
  if (d.whole == "0" && d.fraction.find_first_not_of('0') == std::string::npos) out.clear();
  const bool any_zero_placeholder = std::any_of(whole_part.begin(), whole_part.end(), [](const Token& t) {
    return t.kind == Kind::Digit && t.text == "0";
  });
  const std::string whole = d.whole == "0" && !any_zero_placeholder ? "" : d.whole;
  // A section without whole placeholders writes the whole digits where the point stands.
  const bool whole_placeholders = std::any_of(whole_part.begin(), whole_part.end(),
                                              [](const Token& t) { return t.kind == Kind::Digit; });
  if (whole_placeholders) {
    out += place_whole(whole_part, whole, grouping);
  } else {
    for (const Token& t : whole_part) out += t.text;
    out += whole;
  }
  if (has_point) out.push_back('.');
  out += place_fraction(fraction_part, d.fraction);
  return out;
}

// ---- Dates and times ----

struct Civil {
  long year;
  int month;
  int day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil_from_days(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// A serial of the 1900 system as its calendar date: serial 0 is 0 January 1900 and serial 60
// the 29 February 1900 the system counts.
Civil civil_of_serial(long serial) {
  if (serial == 0) return {1900, 1, 0};
  if (serial == 60) return {1900, 2, 29};
  constexpr long kDec31_1899 = -25568;  // days from 1970-01-01
  return civil_from_days(kDec31_1899 + (serial < 60 ? serial : serial - 1));
}

std::string padded(long v, std::size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Where a date or time section shows fractions of a second: every decimal point followed by 0
// placeholders, whichever code stands before it ("ss.00", "hh.000"). The moment is rounded to
// the longest run's digits and each run shows as many of them as it has zeros ("ss.00 .000"
// gives .84 and .848 of 10.848 seconds). `run` holds a run's length at its point and kInRun at
// its zeros. None when the section holds any other digit placeholder (mm###, dd00, yy#, a #
// after the zeros) or a percent sign: a code Excel cannot use, whose TEXT is #VALUE!.
constexpr std::uint8_t kInRun = 0xFF;
struct FractionRuns {
  std::vector<std::uint8_t> run;
  int longest = 0;
};
using Fractions = std::optional<FractionRuns>;

Fractions fractions_of(const std::vector<Token>& tk) {
  FractionRuns out{std::vector<std::uint8_t>(tk.size(), 0), 0};
  for (std::size_t k = 0; k < tk.size(); ++k) {
    if (tk[k].kind != Kind::Point) continue;
    std::size_t j = k + 1;
    while (j < tk.size() && tk[j].kind == Kind::Digit && tk[j].text == "0") out.run[j++] = kInRun;
    const std::size_t n = j - k - 1;
    if (n == 0) continue;
    if (n > 3) return std::nullopt;  // Excel shows no fraction of a second past thousandths
    out.run[k] = static_cast<std::uint8_t>(n);
    out.longest = std::max(out.longest, static_cast<int>(n));
  }
  for (std::size_t k = 0; k < tk.size(); ++k) {
    if ((tk[k].kind == Kind::Digit && out.run[k] == 0) || tk[k].kind == Kind::Percent) return std::nullopt;
  }
  return out;
}

// A date or time section of |x|, with a minus sign for `negative`. None where the sheet shows
// no text: a date or time of day before the first day or after 31 December 9999. Elapsed times
// ([h], [m], [s] with minutes and seconds) take any magnitude and a sign.
tl::expected<std::optional<std::string>, std::string> date(std::string_view code, Section s, bool date1904, double x,
                                                           bool negative) {
  std::vector<Token>& tk = s.tokens;
  // m and mm after an hour or before a second are minutes.
  for (std::size_t k = 0; k < tk.size(); ++k) {
    if (tk[k].kind != Kind::Date || (tk[k].text != "m" && tk[k].text != "mm")) continue;
    for (std::size_t j = k; j-- > 0;) {
      if (tk[j].kind != Kind::Date) continue;
      tk[k].minutes = tk[j].text[0] == 'h' || tk[j].text.rfind("[h", 0) == 0;
      break;
    }
    for (std::size_t j = k + 1; j < tk.size() && !tk[k].minutes; ++j) {
      if (tk[j].kind != Kind::Date) continue;
      tk[k].minutes = tk[j].text[0] == 's' || tk[j].text.rfind("[s", 0) == 0;
      break;
    }
  }
  const Fractions fractions = fractions_of(tk);
  if (!fractions) return std::optional<std::string>();
  const int frac_digits = fractions->longest;
  const std::vector<std::uint8_t>& run = fractions->run;
  bool twelve_hour = false;
  for (std::size_t k = 0; k < tk.size(); ++k) {
    if (tk[k].kind == Kind::General) return refuse(code, "General among date codes");
    if (tk[k].kind == Kind::Exp) return refuse(code, "an exponent among date codes");
    twelve_hour = twelve_hour || (tk[k].kind == Kind::Date && (tk[k].text == "ampm" || tk[k].text == "ap"));
  }
  bool elapsed = false;
  bool elapsed_only = true;
  for (const Token& t : tk) {
    if (t.kind != Kind::Date) continue;
    elapsed = elapsed || t.text[0] == '[';
    elapsed_only = elapsed_only && (t.text[0] == '[' || t.minutes || t.text[0] == 's');
  }
  elapsed_only = elapsed_only && elapsed;
  if (negative && !elapsed_only) return std::optional<std::string>();
  // The moment rounded to the shown fraction of a second (to whole seconds by default), so a
  // time shown to the second may carry into the next day as the sheet shows it.
  const std::int64_t unit = frac_digits == 0 ? 1 : frac_digits == 1 ? 10 : frac_digits == 2 ? 100 : 1000;
  const double ticks_d = std::floor(x * 86400.0 * static_cast<double>(unit) + 0.5);
  if (!(ticks_d < 3.0e14)) {
    if (elapsed_only) return refuse(code, "an elapsed time this long");
    return std::optional<std::string>();
  }
  const auto ticks = static_cast<std::int64_t>(ticks_d);
  const std::int64_t per_day = 86400 * unit;
  const long days = static_cast<long>(ticks / per_day);
  const std::int64_t in_day = ticks % per_day;
  const std::int64_t secs = in_day / unit;
  const std::int64_t frac = in_day % unit;
  const long serial = days + (date1904 ? 1462 : 0);
  if (serial > 2958465 && !elapsed_only) return std::optional<std::string>();
  const Civil c = elapsed_only ? Civil{1900, 1, 0} : civil_of_serial(serial);
  const int hour = static_cast<int>(secs / 3600);
  const int minute = static_cast<int>(secs / 60 % 60);
  const int second = static_cast<int>(secs % 60);
  const std::int64_t total_seconds = ticks / unit;

  std::string out = negative ? "-" : "";
  for (std::size_t k = 0; k < tk.size(); ++k) {
    const Token& t = tk[k];
    if (run[k] != 0) {
      // The moment's fraction to the longest run's digits, cut to this run's.
      if (t.kind == Kind::Point && run[k] != kInRun)
        out.append(".").append(padded(static_cast<long>(frac), static_cast<std::size_t>(frac_digits)).substr(0, run[k]));
      continue;
    }
    if (t.kind != Kind::Date) {
      out += t.text;
      continue;
    }
    const std::string& d = t.text;
    const std::size_t n = d.size();
    if (d == "ampm" || d == "ap") {
      const bool pm = hour >= 12;
      std::string mark = d == "ampm" ? (pm ? "PM" : "AM") : (pm ? "P" : "A");
      if (!t.upper) mark = lowered(mark);
      out += mark;
    } else if (d[0] == '[') {
      const std::size_t width = n - 2;
      const std::int64_t v = d[1] == 'h' ? total_seconds / 3600 : d[1] == 'm' ? total_seconds / 60 : total_seconds;
      out += padded(static_cast<long>(v), width);
    } else if (d[0] == 'y') {
      out += n <= 2 ? padded(c.year % 100, 2) : padded(c.year, 4);
    } else if (d[0] == 'm' && t.minutes) {
      out += padded(minute, n);
    } else if (d[0] == 'm') {
      const std::string_view name = kMonths[static_cast<std::size_t>(c.month - 1)];
      out += n <= 2 ? padded(c.month, n) : n == 3 ? std::string(name.substr(0, 3)) : n == 5 ? std::string(name.substr(0, 1)) : std::string(name);
    } else if (d[0] == 'd') {
      const std::string_view name = kDays[static_cast<std::size_t>((serial + 6) % 7)];
      out += n <= 2 ? padded(c.day, n) : n == 3 ? std::string(name.substr(0, 3)) : std::string(name);
    } else if (d[0] == 'h') {
      const int h = twelve_hour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
      out += padded(h, std::min<std::size_t>(n, 2));
    } else if (d[0] == 's') {
      out += padded(second, std::min<std::size_t>(n, 2));
    }
  }
  return out;
}

// The section a number is written under, and whether it still needs its own minus sign.
struct Choice {
  std::string_view section;
  bool sign;
};

// A section's condition, [<100] or [>=-5]: the comparison and its number.
struct Condition {
  std::string_view op;
  double value;
  bool holds(double x) const {
    if (op == "<") return x < value;
    if (op == "<=") return x <= value;
    if (op == ">") return x > value;
    if (op == ">=") return x >= value;
    if (op == "<>") return x != value;
    return x == value;
  }
};

// The condition of a section, none without one; a malformed one is refused.
tl::expected<std::optional<Condition>, std::string> condition_of(std::string_view code, std::string_view s) {
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '\\' || c == '_' || c == '*')) {
      ++i;
    } else if (!quoted && c == '[') {
      const std::size_t j = s.find(']', i);
      if (j == std::string_view::npos) return std::optional<Condition>();
      std::string_view b = s.substr(i + 1, j - i - 1);
      i = j;
      if (b.empty() || (b[0] != '<' && b[0] != '>' && b[0] != '=')) continue;
      const std::size_t n = b.size() > 1 && (b[1] == '=' || (b[0] == '<' && b[1] == '>')) ? 2 : 1;
      Condition cond{b.substr(0, n), 0};
      std::string_view number = b.substr(n);
      while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
      if (!number.empty() && number.front() == '+') number.remove_prefix(1);
      const auto r = std::from_chars(number.data(), number.data() + number.size(), cond.value);
      if (number.empty() || r.ec != std::errc() || r.ptr != number.data() + number.size())
        return refuse(code, "the condition [" + std::string(b) + "]");
      return std::optional<Condition>(cond);
    }
  }
  return std::optional<Condition>();
}

// Whether only negative numbers meet a condition ([<0], [<-5], [<=-1], [=-3]): the section it
// chooses writes no minus sign, as a negative section does.
bool negatives_only(const Condition& c) {
  return (c.value < 0 && (c.op == "<" || c.op == "<=" || c.op == "=")) || (c.value == 0 && c.op == "<");
}

// The section a number is written under. Without conditions: positive; negative; zero. With
// conditions (a condition on the second section alone gives the first [>0]): the first whose
// condition holds, writing a minus sign unless only negatives meet it; a second section
// without one takes the rest (only the negatives when a third follows, then writing no minus
// sign), the third the rest with its minus sign. A code of one section leaves the rest to
// General. What the first condition leaves writes a minus sign, in the second section or in
// General, only after [=n], or after [>n] or [>=n] with n not negative: Excel's rule.
tl::expected<Choice, std::string> choose(std::string_view code, const std::vector<std::string_view>& sections, double x) {
  auto first = condition_of(code, sections[0]);
  if (!first) return Refusal(first.error());
  std::optional<Condition> second;
  if (sections.size() >= 2) {
    auto c = condition_of(code, sections[1]);
    if (!c) return Refusal(c.error());
    second = *c;
  }
  for (std::size_t k = 2; k < sections.size(); ++k) {
    auto c = condition_of(code, sections[k]);
    if (!c) return Refusal(c.error());
    if (*c) return refuse(code, "a condition on the third or fourth section");
  }
  if (!*first && !second) {
    if (x < 0 && sections.size() >= 2) return Choice{sections[1], false};
    if (x == 0 && sections.size() >= 3) return Choice{sections[2], false};
    return Choice{sections[0], x < 0};
  }
  const Condition c1 = *first ? **first : Condition{">", 0};
  if (c1.holds(x)) return Choice{sections[0], x < 0 && !negatives_only(c1)};
  if (second) {
    if (second->holds(x)) return Choice{sections[1], x < 0 && !negatives_only(*second)};
    if (sections.size() == 2) return refuse(code, "a number outside both sections' conditions");
    return Choice{sections[2], x < 0};
  }
  if (sections.size() >= 3) return x < 0 ? Choice{sections[1], false} : Choice{sections[2], false};
  const bool sign = x < 0 && (c1.op == "=" || (c1.value >= 0 && (c1.op == ">" || c1.op == ">=")));
  return Choice{sections.size() == 2 ? sections[1] : std::string_view("General"), sign};
}

// A code is used whole: one date section Excel cannot use (see fractions_of) makes every
// value's TEXT #VALUE!, whichever section the value would take.
bool usable(std::string_view code, const std::vector<std::string_view>& sections) {
  for (std::string_view section : sections) {
    // Only a section holding both a date letter and a placeholder or percent sign can be one
    // Excel refuses; the others need no parse.
    const bool letters = section.find_first_of("dDmMyYhHsSaA") != std::string_view::npos;
    if (!letters || section.find_first_of("0#?%") == std::string_view::npos) continue;
    const auto parsed = parse(code, section);
    if (parsed && parsed->date && !fractions_of(parsed->tokens)) return false;
  }
  return true;
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> format_number(std::string_view code, bool date1904, double x) {
  // A sheet's numbers are finite; anything else has no text (and no integer part to convert).
  if (!std::isfinite(x)) return std::optional<std::string>();
  const std::vector<std::string_view> sections = sections_of(code);
  if (sections.size() > 4) return refuse(code, "more than four sections");
  if (!usable(code, sections)) return std::optional<std::string>();
  const auto chosen = choose(code, sections, x);
  if (!chosen) return Refusal(chosen.error());
  const Choice& choice = *chosen;
  auto parsed = parse(code, choice.section);
  if (!parsed) return Refusal(parsed.error());
  Section& s = *parsed;
  if (s.date) return date(code, std::move(s), date1904, std::fabs(x), choice.sign);
  if (s.general) {
    std::string out = choice.sign ? "-" : "";
    for (const Token& t : s.tokens) out += t.kind == Kind::General ? general(x) : t.kind == Kind::Lit ? t.text : t.text;
    return out;
  }
  if (s.digits) return number(code, s, x, choice.sign).map([](std::string t) { return std::optional<std::string>(std::move(t)); });
  // No placeholder: the literal text (@ writes the number's General text).
  std::string out = choice.sign ? "-" : "";
  for (const Token& t : s.tokens) out += t.kind == Kind::At ? general(x) : t.text;
  return out;
}

tl::expected<std::optional<std::string>, std::string> format_text(std::string_view code, std::string_view text,
                                                                  std::size_t max_bytes) {
  const std::vector<std::string_view> sections = sections_of(code);
  if (sections.size() > 4) return refuse(code, "more than four sections");
  if (!usable(code, sections)) return std::optional<std::string>();
  std::string_view section;
  if (sections.size() == 4) {
    section = sections[3];
  } else if (sections[0].find('@') != std::string_view::npos) {
    section = sections[0];
  } else {
    return std::optional<std::string>(std::string(text));
  }
  auto parsed = parse(code, section);
  if (!parsed) return Refusal(parsed.error());
  std::size_t bytes = 0;
  for (const Token& t : parsed->tokens) {
    if (t.kind == Kind::At) {
      bytes += text.size();
    } else if (t.kind == Kind::Lit) {
      bytes += t.text.size();
    } else if (t.kind != Kind::General) {
      return refuse(code, "a number code in the text section");
    }
    if (bytes > max_bytes) return std::optional<std::string>();
  }
  std::string out;
  out.reserve(bytes);
  for (const Token& t : parsed->tokens) out += t.kind == Kind::At ? text : std::string_view(t.text);
  return std::optional<std::string>(std::move(out));
}

}  // namespace calc::text_format
