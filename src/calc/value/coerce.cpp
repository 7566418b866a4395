/*
 * Converts values between numbers, texts and logicals, and walks operands cell by cell for
 * functions that take whole ranges. Text becomes a number by peeling off percent, sign, currency
 * and parentheses, then trying a plain decimal, a mixed fraction and a date. Numbers become text
 * through a plain form that gives way to scientific notation when it grows too long. Errors found
 * in a value are handed on as they are, while a value of the wrong kind gets a new error. The
 * visitors stop as soon as their callback returns Flow::Stop.
 */
#include "calc/value/coerce.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "calc/value/decimal_input.h"
#include "calc/value/decimal_output.h"
#include "calc/value/quirks.h"
#include "engine_core/reference/unicode.h"

namespace calc::coerce {

namespace uc = engine_core::unicode;
using value::ErrorValue;
using value::Flow;

namespace {

// The euro sign as its three UTF-8 bytes; lengths below are counted in bytes.
constexpr std::string_view kEuro = "\xE2\x82\xAC";

ExcelError not_a_number() { return ExcelError::of(ErrorValue::Value, value::kWrongKind); }

// A character buffer on the stack for ordinary texts, on the heap beyond that.
class Buffer {
 public:
  // Up to 128 bytes stay on the stack. The content is not initialised, so callers keep track of
  // how much they wrote.
  explicit Buffer(std::size_t n) {
    if (n > sizeof stack_) heap_.resize(n);
  }
  char* data() { return heap_.empty() ? stack_ : heap_.data(); }

 private:
  char stack_[128];
  std::string heap_;
};

// Decodes one code point at a time, so a white-space character of several bytes is removed whole.
std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    std::size_t pos = 0;
    const char32_t c = uc::next(s, pos);
    if (!uc::is_white_space(c)) break;
    s.remove_prefix(pos);
  }
  return s;
}

// Removes one white-space character at the end while there is one.
std::string_view strip_end(std::string_view s) {
  const std::string_view t = uc::trim(s);
  if (t.empty()) return t;
  // trim() also removed leading white space; keep the start as it was.
  const std::size_t start = static_cast<std::size_t>(t.data() - s.data());
  // For " 5 " the trimmed view starts at 1 and has length 1, so the first two bytes, " 5", are
  // kept.
  return s.substr(0, start + t.size());
}

// Leaves s untouched when the prefix is not there, so calls can be chained as alternatives.
bool drop_prefix(std::string_view& s, std::string_view p) {
  if (!s.starts_with(p)) return false;
  s.remove_prefix(p.size());
  return true;
}

// Takes off one sign at most.
bool drop_currency(std::string_view& s) { return drop_prefix(s, "$") || drop_prefix(s, kEuro); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Looks at ASCII letters only: "1e5" passes as a possible number, "5 Jan" does not.
bool has_letter_other_than_e(std::string_view s) {
  for (char c : s)
    if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && c != 'e' && c != 'E') return true;
  return false;
}

// Digits of a shortest or fixed-precision scientific text, and its decimal exponent.
struct Sci {
  char digits[40];
  int count = 0;
  int exponent = 0;
};

// A negative precision asks for the shortest digits that read back as the same double; otherwise
// precision counts the digits after the point. The argument must be finite, since the exponent is
// read from behind the 'e'.
Sci sci_of(double a, int precision) {
  char buf[64];
  const char* end = precision < 0
                        ? std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific).ptr
                        : std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, precision).ptr;
  Sci s;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p)
    if (is_digit(*p)) s.digits[s.count++] = *p;
  // from_chars does not accept a plus sign, so it is stepped over: "1.5e+02" gives digits 15 and
  // exponent 2.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, s.exponent);
  return s;
}

// Leaves the minus out of the count, so a number and its negative switch to scientific form at the
// same size.
std::size_t unsigned_length(const std::string& s) { return s.size() - (!s.empty() && s.front() == '-' ? 1 : 0); }

// Writes the digits as a whole number and lowers the exponent to match: digits 15 with exponent 2
// become "15e1", which is 150.
double read_digits(const Sci& s, int count, bool negative) {
  char buf[64];
  char* o = buf;
  if (negative) *o++ = '-';
  for (int i = 0; i < count; ++i) *o++ = s.digits[i];
  *o++ = 'e';
  o = std::to_chars(o, buf + sizeof buf, s.exponent - (count - 1)).ptr;
  return decimal_input::standard_reading(std::string_view(buf, static_cast<std::size_t>(o - buf))).value_or(0);
}

}  // namespace

// An array or reference counts as a scalar only when it is a single cell. A union is refused
// whatever it holds.
tl::expected<Value, ExcelError> scalar_value(const Operand& operand, const Sheets& cells) {
  switch (operand.kind()) {
    case Operand::Kind::Scalar: return operand.as<Operand::Scalar>()->value;
    case Operand::Kind::Array: {
      const auto& a = *operand.as<value::Array>();
      if (a.one_cell()) return a.first();
      break;
    }
    case Operand::Kind::Reference: {
      const auto& r = operand.as<Operand::Reference>()->area;
      if (r.is_cell()) return cells.read_one(r);
      break;
    }
    case Operand::Kind::Union: break;
  }
  return tl::make_unexpected(not_a_number());
}

// Text is a logical only if it spells TRUE or FALSE, in any case and with white space around it;
// "1" is refused although the number 1 is TRUE.
tl::expected<bool, ExcelError> value_to_bool(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return false;
    case Value::Kind::Number: return *v.as<double>() != 0;  // NaN is TRUE
    case Value::Kind::Logical: return *v.as<bool>();
    case Value::Kind::Error: return tl::make_unexpected(*v.as<ExcelError>());
    case Value::Kind::Text: {
      const std::string_view t = uc::trim(v.as<value::Text>()->view());
      if (uc::ascii_iequal(t, "TRUE")) return true;
      if (uc::ascii_iequal(t, "FALSE")) return false;
      return tl::make_unexpected(not_a_number());
    }
  }
  return tl::make_unexpected(not_a_number());
}

tl::expected<value::Text, ExcelError> value_to_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return value::Text();
    case Value::Kind::Number: return value::Text(number_to_text(*v.as<double>()));
    case Value::Kind::Text: return *v.as<value::Text>();
    case Value::Kind::Logical: return value::Text(std::string_view(*v.as<bool>() ? "TRUE" : "FALSE"));
    case Value::Kind::Error: return tl::make_unexpected(*v.as<ExcelError>());
  }
  return value::Text();
}

// Empty values count as 0 and logicals as 1 or 0. The settings matter only for text, which may be
// read as a date.
tl::expected<double, ExcelError> value_to_number_at(const Value& v, const DateSettings& settings) {
  switch (v.kind()) {
    case Value::Kind::Empty:
    case Value::Kind::EmptyResult: return 0.0;
    case Value::Kind::Number: return *v.as<double>();
    case Value::Kind::Logical: return *v.as<bool>() ? 1.0 : 0.0;
    case Value::Kind::Error: return tl::make_unexpected(*v.as<ExcelError>());
    case Value::Kind::Text: {
      if (const auto n = text_to_number_at(v.as<value::Text>()->view(), settings)) return *n;
      return tl::make_unexpected(not_a_number());
    }
  }
  return tl::make_unexpected(not_a_number());
}

tl::expected<double, ExcelError> value_to_number(const Value& v) { return value_to_number_at(v, DateSettings{}); }

// Reads "1 3/4" as 1 + 3/4 = 1.75. The whole part is required, a single space must separate it
// from the fraction, and a zero denominator gives nothing. Signs are refused here, as the caller
// has already taken them off.
std::optional<double> mixed_fraction(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view whole = text.substr(0, space);
  const std::string_view rest = text.substr(space + 1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view num = rest.substr(0, slash);
  const std::string_view den = rest.substr(slash + 1);
  const auto read = [](std::string_view s) -> std::optional<double> {
    if (s.empty()) return std::nullopt;
    // from_chars alone would also accept a minus, a decimal point, an exponent or "inf", so each
    // part is first held to digits.
    for (char c : s)
      if (!is_digit(c)) return std::nullopt;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
  };
  const auto w = read(whole), n = read(num), d = read(den);
  if (!w || !n || !d || *d == 0) return std::nullopt;
  return *w + *n / *d;
}

// The steps depend on their order: each one looks at the ends of what the previous one left. A
// date reading goes back to the whole trimmed text, so signs and percent peeled off before it have
// no effect on its result.
std::optional<double> text_to_number_at(std::string_view text, const DateSettings& settings) {
  const std::string_view t = uc::trim(text);
  if (t.empty()) return std::nullopt;
  std::string_view s = t;
  // White space around a plain number is passed over (" 10 " is 10), but a date or time
  // text reads only as written: " 2024-01-10 " is no number at all.
  const bool padded = t.size() != text.size();
  const auto as_date = [&]() -> std::optional<double> {
    if (padded) return std::nullopt;
    return date_parse::parse_text_us_in(t, settings);
  };

  bool percent = false;
  // The percent sign may stand at either end, but only one is taken off.
  if (s.ends_with('%')) {
    percent = true;
    s = strip_end(s.substr(0, s.size() - 1));
  } else if (s.starts_with('%')) {
    percent = true;
    s = trim_start(s.substr(1));
  }

  bool negative = false;
  const bool signed_minus = drop_prefix(s, "-");
  negative = signed_minus;
  if (!signed_minus) drop_prefix(s, "+");

  const bool currency = drop_currency(s);
  // A minus may come before or after the currency sign: "-$5" and "$-5" are both -5. In "-$-5" the
  // second minus stays and is refused below.
  if (!signed_minus && drop_prefix(s, "-")) negative = true;

  if (s.size() >= 3 && s.ends_with(kEuro)) {
    // Currency signs at both ends, as in "$5€", make the text no number.
    if (currency) return std::nullopt;
    s = strip_end(s.substr(0, s.size() - kEuro.size()));
  }

  // Parentheses flip the sign found so far: "(5)" is -5 and "-(5)" is 5. A sign inside them is
  // refused, a currency sign is allowed.
  if (s.size() > 1 && s.starts_with('(') && s.ends_with(')')) {
    std::string_view inside = uc::trim(s.substr(1, s.size() - 2));
    drop_currency(inside);
    if (inside.empty() || inside.starts_with('+') || inside.starts_with('-')) return std::nullopt;
    negative = !negative;
    s = inside;
  }
  // Whatever sign is still in front is a second one, as in "--5".
  if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;

  // Thousands separators: each comma is followed by at least three digits. A text with
  // other commas is no plain number, but may still be a date ("Jan 5, 2024").
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ',') continue;
    std::size_t digits = 0;
    while (i + 1 + digits < s.size() && is_digit(s[i + 1 + digits])) ++digits;
    // "1,234" has three digits after its comma and goes on, as does "1,2345"; "12,34" has two and
    // can only be a date.
    if (digits < 3) return as_date();
  }
  Buffer plain_buf(s.size());
  char* plain = plain_buf.data();
  std::size_t plain_len = 0;
  for (char c : s)
    if (c != ',') plain[plain_len++] = c;
  const std::string_view bare(plain, plain_len);
  // Nothing but signs was there, as in "$" or "-".
  if (bare.empty()) return std::nullopt;

  // Words and month names go straight to the date reader; only an e may still belong to a number.
  if (has_letter_other_than_e(bare)) return as_date();

  Buffer cut_buf(bare.size());
  // The cut to 15 significant digits is made on the text, before it is parsed. The output buffer
  // has the length of the input, so the cut text must not be longer than that.
  const std::size_t cut_len = quirks::truncate_significant_into(bare, 15, cut_buf.data());
  const std::string_view cut(cut_buf.data(), cut_len);
  std::optional<double> v = decimal_input::parse(cut);
  if (v && std::isfinite(*v)) {
    // A zero read from a text with a nonzero digit, such as "1e-400", means the value was too
    // small to hold. It is refused, not taken as 0.
    if (*v == 0 && cut.find_first_of("123456789") != std::string_view::npos) return std::nullopt;
    // Numbers below the normal range of a double are refused as well.
    if (std::fpclassify(*v) == FP_SUBNORMAL) return std::nullopt;
  } else {
    // Also reached when the decimal overflows to infinity. It reads the text without commas but
    // not cut to 15 digits, so "1,234 1/2" gives 1234.5.
    v = mixed_fraction(bare);
    if (!v) return as_date();
  }
  double r = *v;
  // Percent and sign come last, on the finished value: "-50%" is 50, then 0.5, then -0.5.
  if (percent) r /= 100;
  if (negative) r = -r;
  return r;
}

std::string number_to_text(double x) {
  // Catches negative zero too, which would otherwise show its sign.
  if (x == 0) return "0";
  if (!std::isfinite(x)) return "#NUM!";
  const double r = decimal_output::round_general(x);
  if (r == 0) return "0";
  // The largest numbers round past the range: they show as they are.
  if (!std::isfinite(r)) return scientific_impl(x, false);
  std::string plain = decimal_output::plain_text(r);
  // A plain text may have up to 20 characters besides the minus. 1 followed by twenty zeros has 21
  // and becomes "1E+20".
  if (unsigned_length(plain) >= 21) return scientific_impl(r, false);
  return plain;
}

// Starts from the shortest digits of x and rounds them in decimal, half away from zero, when there
// are more than the budget allows. Expects a finite x.
std::string scientific_impl(double x, bool fifteen_digits) {
  Sci s = sci_of(std::fabs(x), -1);
  // Without fifteen_digits, an exponent of 99 or more in size leaves room for only 14 digits. The
  // exponent is the one before rounding.
  const int budget = fifteen_digits ? 15 : (std::abs(s.exponent) <= 98 ? 15 : 14);
  if (s.count > budget) {
    const bool up = s.digits[budget] >= '5';
    s.count = budget;
    if (up) {
      int i = budget - 1;
      // The carry turns trailing nines into zeros. If all digits were nines, the number becomes 1
      // with the next exponent: 0.9999999999999999 has sixteen nines and ends as "1E+00".
      for (; i >= 0 && s.digits[i] == '9'; --i) s.digits[i] = '0';
      if (i >= 0) {
        ++s.digits[i];
      } else {
        s.digits[0] = '1';
        ++s.exponent;
      }
    }
  }
  while (s.count > 1 && s.digits[s.count - 1] == '0') --s.count;
  std::string out;
  if (std::signbit(x)) out += '-';
  out += s.digits[0];
  if (s.count > 1) {
    out += '.';
    out.append(s.digits + 1, static_cast<std::size_t>(s.count - 1));
  }
  out += 'E';
  out += s.exponent < 0 ? '-' : '+';
  const int e = std::abs(s.exponent);
  // The exponent has at least two digits, as in "1.5E+05"; three-digit exponents are written in
  // full.
  if (e < 10) out += '0';
  out += std::to_string(e);
  return out;
}

// Rounds to 15 significant digits like number_to_text's long form, but treats exact ties
// differently and allows a plain text of up to 21 characters besides the minus.
std::string number_to_complex_text(double x) {
  const bool negative = std::signbit(x);
  // Asks for 31 digits, far more than a double's precision, so that a true tie can be told from a
  // value merely close to one.
  Sci wide = sci_of(std::fabs(x), 30);
  int significant = wide.count;
  while (significant > 1 && wide.digits[significant - 1] == '0') --significant;
  double rounded = 0;
  // Sixteen digits ending in 5 lie exactly halfway between two 15-digit numbers: 1234567890123.375
  // becomes 1234567890123.37.
  if (significant == 16 && wide.digits[15] == '5') {
    rounded = read_digits(wide, 15, negative);  // an exact tie is cut toward zero
  } else {
    // One digit before the point and 14 after it make 15. The sign was removed by fabs and is put
    // back by read_digits.
    const Sci near = sci_of(std::fabs(x), 14);
    rounded = read_digits(near, near.count, negative);
  }
  // Rounding up can push the largest doubles past the range; the text is then made from x itself.
  if (!std::isfinite(rounded)) return scientific_impl(x, true);
  std::string plain = decimal_output::plain_text(rounded);
  if (unsigned_length(plain) >= 22) return scientific_impl(x, true);
  return plain;
}

// Cells of an array, and areas of a union, are visited in their stored order. After a stop in one
// area the remaining areas are not read.
void visit_operand(const Operand& operand, const Sheets& cells, value::FnRef<Flow(const Value&)> visitor) {
  switch (operand.kind()) {
    case Operand::Kind::Scalar: visitor(operand.as<Operand::Scalar>()->value); return;
    case Operand::Kind::Array:
      for (const Value& v : operand.as<value::Array>()->cells())
        if (visitor(v) == Flow::Stop) return;
      return;
    case Operand::Kind::Reference: cells.visit(operand.as<Operand::Reference>()->area, visitor); return;
    case Operand::Kind::Union:
      for (const auto& area : operand.as<Operand::Union>()->areas)
        if (!cells.visit(area, visitor)) return;
      return;
  }
}

namespace {
// An area read as its store tells it: the cells it holds one by one, and the runs of cells
// holding nothing each once with their count, so that an area as large as the grid costs
// what its sheet holds.
bool visit_area_counted(const value::Area& area, const Sheets& cells,
                        value::FnRef<Flow(const Value&, std::uint64_t)> visitor) {
  return cells.visit_held(area, [&](const value::CellId&, const Value& v, std::uint64_t count) {
    return visitor(v, count);
  });
}
}  // namespace

// Returns true when everything was visited and false when the visitor stopped. One call may stand
// for many equal cells, so a visitor that sums or counts must use the count it is given.
bool visit_operand_counted(const Operand& operand, const Sheets& cells,
                           value::FnRef<Flow(const Value&, std::uint64_t)> visitor) {
  switch (operand.kind()) {
    case Operand::Kind::Scalar: return visitor(operand.as<Operand::Scalar>()->value, 1) == Flow::Continue;
    case Operand::Kind::Array: return value::visit_counted(*operand.as<value::Array>(), visitor);
    case Operand::Kind::Reference: return visit_area_counted(operand.as<Operand::Reference>()->area, cells, visitor);
    case Operand::Kind::Union:
      for (const auto& area : operand.as<Operand::Union>()->areas)
        if (!visit_area_counted(area, cells, visitor)) return false;
      return true;
  }
  return true;
}

// Copies the cells of a single-area reference; other operands, unions included, give nothing.
// Space for the whole area is reserved at once, so the cost grows with the area's size, not with
// what the sheet holds.
std::optional<Rectangle> reference_rectangle(const Operand& operand, const Sheets& cells) {
  const auto* r = operand.as<Operand::Reference>();
  if (!r) return std::nullopt;
  Rectangle out;
  out.rows = static_cast<std::size_t>(r->area.rows());
  out.columns = static_cast<std::size_t>(r->area.columns());
  out.values.reserve(static_cast<std::size_t>(r->area.size()));
  cells.visit(r->area, [&](const Value& v) {
    out.values.push_back(v);
    return Flow::Continue;
  });
  return out;
}

// Nothing is converted from text or logicals: a cell holding "5" or TRUE ends the collection with
// the caller's error kind. Empty cells count as 0, which keeps positions aligned. An error stops
// it too, and the numbers gathered before a stop are dropped.
tl::expected<std::vector<double>, ExcelError> strict_numeric_collection(const Operand& operand, const Sheets& cells,
                                                                        ErrorValue kind) {
  std::vector<double> out;
  std::optional<ExcelError> stop;
  visit_operand(operand, cells, [&](const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Empty:
      case Value::Kind::EmptyResult: out.push_back(0); return Flow::Continue;
      case Value::Kind::Number: out.push_back(*v.as<double>()); return Flow::Continue;
      case Value::Kind::Error: stop = *v.as<ExcelError>(); return Flow::Stop;
      default: stop = ExcelError::of(kind, value::kWrongKind); return Flow::Stop;
    }
  });
  if (stop) return tl::make_unexpected(*stop);
  return out;
}

// A scalar is converted, so TRUE counts as 1 and "5" as 5, while texts and logicals inside arrays
// and references are skipped. The first error met is returned. By then the visitor may already
// have received numbers, so the caller must discard its running result.
std::optional<ExcelError> visit_aggregate_numbers_at(const Operand& operand, const Sheets& cells,
                                                     const DateSettings& settings,
                                                     value::FnRef<void(double, std::uint64_t)> visitor) {
  if (const auto* s = operand.as<Operand::Scalar>()) {
    const auto n = value_to_number_at(s->value, settings);
    if (!n) return n.error();
    visitor(*n, 1);
    return std::nullopt;
  }
  // A padded array goes through the counted visit, where equal cells can arrive as one value with
  // their count.
  if (operand.kind() == Operand::Kind::Array && operand.as<value::Array>()->padded()) {
    std::optional<ExcelError> stop;
    value::visit_counted(*operand.as<value::Array>(), [&](const Value& v, std::uint64_t count) {
      if (const auto* n = v.as<double>()) {
        visitor(*n, count);
      } else if (const auto* e = v.as<ExcelError>()) {
        stop = *e;
        return Flow::Stop;
      }
      return Flow::Continue;
    });
    return stop;
  }
  std::optional<ExcelError> stop;
  const auto take = [&](const Value& v) {
    if (const auto* n = v.as<double>()) {
      visitor(*n, 1);
    } else if (const auto* e = v.as<ExcelError>()) {
      stop = *e;
      return Flow::Stop;
    }
    return Flow::Continue;
  };
  // Empty cells add nothing here: a reference as large as the grid reads only the cells its
  // sheet holds.
  const auto held = [&](const value::Area& area) {
    // The count can be ignored here: runs are cells holding nothing, which take passes over.
    return cells.visit_held(area, [&](const value::CellId&, const Value& v, std::uint64_t) { return take(v); });
  };
  if (const auto* r = operand.as<Operand::Reference>()) {
    held(r->area);
  } else if (const auto* u = operand.as<Operand::Union>()) {
    // Stops at the area with the error, so that a later area cannot replace it.
    for (const auto& area : u->areas)
      if (!held(area)) break;
  } else {
    // Only arrays without padding are left at this point.
    visit_operand(operand, cells, take);
  }
  return stop;
}

}  // namespace calc::coerce
