#include "calc/functions/complex/complex.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "calc/eval/functions.h"
#include "calc/value/coerce.h"

namespace calc::complex {

using value::ErrorValue;
using value::ExcelError;
using value::Flow;
using value::Value;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kLn10 = 2.302585092994046;
constexpr double kLn2 = 0.6931471805599453;

ExcelError num_error() { return ExcelError::of(ErrorValue::Num); }
Value num_value() { return Value::error(ErrorValue::Num); }
Value clash() { return Value::error(ErrorValue::Value); }
ExcelError logical_error() { return ExcelError::of(ErrorValue::Value, value::kWrongKind); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_word(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] | 0x20) != lower[i]) return false;
  return true;
}

// A number in the standard decimal form of a double, or inf, infinity, nan (any case, an
// optional sign); a magnitude beyond the doubles reads as an infinity.
std::optional<double> read_number(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (same_word(t, "inf") || same_word(t, "infinity")) return sign * std::numeric_limits<double>::infinity();
  if (same_word(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the doubles: an infinity, or zero below the smallest.
    std::size_t e = t.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return sign * v;
}

bool is_space(std::string_view text, bool front) {
  // ASCII and the common Unicode spaces (no-break, ideographic, the U+2000 block).
  const auto c = static_cast<unsigned char>(front ? text.front() : text.back());
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  if (front) {
    if (text.size() >= 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) == 0xA0) return true;
    if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80) return true;
    if (text.size() >= 3 && c == 0xE3 && static_cast<unsigned char>(text[1]) == 0x80 &&
        static_cast<unsigned char>(text[2]) == 0x80)
      return true;
    return false;
  }
  const std::size_t n = text.size();
  if (n >= 2 && c == 0xA0 && static_cast<unsigned char>(text[n - 2]) == 0xC2) return true;
  if (n >= 3 && static_cast<unsigned char>(text[n - 3]) == 0xE3 && static_cast<unsigned char>(text[n - 2]) == 0x80 &&
      c == 0x80)
    return true;
  if (n >= 3 && static_cast<unsigned char>(text[n - 3]) == 0xE2 && static_cast<unsigned char>(text[n - 2]) == 0x80 &&
      c <= 0x8A)
    return true;
  return false;
}

Value render_complex(const Complex& z) { return render(z.re, z.im, z.suffix); }

// z = 0 is the caller's.
double argument(const Complex& z) {
  if (z.re != 0) {
    const double t = std::atan(z.im / z.re);
    if (z.re > 0) return t;
    return z.im >= 0 ? t + kPi : t - kPi;
  }
  return z.im > 0 ? kHalfPi : -kHalfPi;
}

bool is_zero(const Complex& z) { return z.re == 0 && z.im == 0; }

// (p + qi) / (c + di), rendered with the suffix.
Value divide(double p, double q, double c, double d, char suffix) {
  const double m = c * c + d * d;
  if (m == 0) return num_value();
  return render((p * c + q * d) / m, (q * c - p * d) / m, suffix);
}

Complex sin_of(const Complex& z) { return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im), z.suffix}; }
Complex cos_of(const Complex& z) {
  return {std::cos(z.re) * std::cosh(z.im), -(std::sin(z.re) * std::sinh(z.im)), z.suffix};
}
Complex sinh_of(const Complex& z) {
  return {std::cos(z.im) * std::sinh(z.re), std::sin(z.im) * std::cosh(z.re), z.suffix};
}
Complex cosh_of(const Complex& z) {
  return {std::cos(z.im) * std::cosh(z.re), std::sin(z.im) * std::sinh(z.re), z.suffix};
}

char joined(char a, char b) { return a == 'j' || b == 'j' ? 'j' : 'i'; }

// A number result that puts no infinity or NaN in a cell.
Value finite_number(double x) { return std::isfinite(x) ? Value::number(x == 0 ? 0.0 : x) : num_value(); }

// Every value of the array's whole shape in row-major order, the reader's own order, with the
// cells past the stored ones given as runs: a value repeated along a row (or down a shape one
// value wide) is visited once with the number of cells in a row that hold it. True when the
// visit ran to the end.
bool visit_in_order(const value::Array& a, value::FnRef<Flow(const Value&, std::uint64_t)> visitor) {
  static const Value kEmpty;
  const auto stored = a.cells();
  const auto row = [&](std::size_t r) {
    for (std::size_t c = 0; c < a.columns; ++c) {
      const std::size_t i = r * a.columns + c;
      if (r >= a.rows) {
        if (visitor(a.at(r, c), 1) == Flow::Stop) return false;
      } else if (visitor(i < stored.size() ? stored[i] : kEmpty, 1) == Flow::Stop) {
        return false;
      }
    }
    return a.more_columns == 0 || visitor(a.at(r, a.columns), a.more_columns) == Flow::Continue;
  };
  for (std::size_t r = 0; r < a.rows; ++r)
    if (!row(r)) return false;
  if (a.more_rows == 0) return true;
  // A repeated row of one value (a whole column's, or the corner alone) is one run down the rows.
  if (a.columns + (a.more_columns ? 1 : 0) == 1) {
    const std::uint64_t across = a.columns == 1 ? 1 : a.more_columns;
    return visitor(a.at(a.rows, 0), std::uint64_t{a.more_rows} * across) == Flow::Continue;
  }
  for (std::uint32_t k = 0; k < a.more_rows; ++k)
    if (!row(a.rows)) return false;
  return true;
}

// IMSUM and IMPRODUCT fold every value in order. An array computed from whole columns is read
// over its whole shape where it stands, a repeated value read once and folded as many times as
// cells hold it: laying out a million copies to read each cost more than the fold.
Value aggregate(std::span<const value::Operand> operands, bool product, const sheet::Ctx& ctx) {
  std::optional<Complex> running;
  std::optional<Value> failure;
  const auto fold = [&](const Value& v, std::uint64_t count) {
    const auto z = read_value(v);
    if (!z) {
      failure = Value::error(z.error());
      return Flow::Stop;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!running) {
        running = *z;
        continue;
      }
      Complex& r = *running;
      if (z->suffix != r.suffix && r.im != 0 && z->im != 0) {
        failure = clash();
        return Flow::Stop;
      }
      const char suffix = joined(r.suffix, z->suffix);
      if (product)
        r = {z->re * r.re - z->im * r.im, z->im * r.re + z->re * r.im, suffix};
      else
        r = {z->re + r.re, z->im + r.im, suffix};
    }
    return Flow::Continue;
  };
  for (const value::Operand& op : operands) {
    if (const auto* a = op.as<value::Array>(); a && a->padded()) {
      // The most values a fold reads one by one, as for any function reading values in place.
      if (std::uint64_t{a->full_rows()} * a->full_columns() > functions::kMaxRepeatsLaidOut)
        return functions::too_large_to_lay_out();
      visit_in_order(*a, fold);
    } else {
      functions::visit(op, ctx, [&](const Value& v) { return fold(v, 1); });
    }
    if (failure) return *failure;
  }
  if (!running) running = Complex{product ? 1.0 : 0.0, 0, 'i'};
  return render_complex(*running);
}

// COMPLEX's real and imaginary arguments, and IMPOWER's power: a logical is no number here.
tl::expected<double, ExcelError> complex_part(const Value& v, const sheet::Ctx& ctx) {
  return functions::number_not_logical(v, ctx);
}

Value complex_function(std::span<const Value> values, const sheet::Ctx& ctx) {
  const auto re = complex_part(values[0], ctx);
  if (!re) return Value::error(re.error());
  const auto im = complex_part(values[1], ctx);
  if (!im) return Value::error(im.error());
  char suffix = 'i';
  if (values.size() >= 3) {
    if (const auto* e = values[2].as<ExcelError>()) return Value::error(*e);
    const auto text = coerce::value_to_text(values[2]);
    if (!text) return Value::error(text.error());
    const std::string_view t = text->view();
    // A blank suffix cell, an omitted suffix and the empty text all leave the suffix i.
    if (t.empty()) return render(*re, *im, suffix);
    if (t.size() != 1 || !(t[0] == 'i' || t[0] == 'I' || t[0] == 'j' || t[0] == 'J')) return clash();
    suffix = static_cast<char>(t[0] | 0x20);
  }
  return render(*re, *im, suffix);
}

// IMSUB and IMDIV.
Value two_arguments(bool divide_them, std::span<const Value> values) {
  const auto z = read_value(values[0]);
  if (!z) return Value::error(z.error());
  const auto w = read_value(values[1]);
  if (!w) return Value::error(w.error());
  if (z->suffix != w->suffix && z->im != 0 && w->im != 0) return clash();
  const char suffix = joined(z->suffix, w->suffix);
  if (divide_them) return divide(z->re, z->im, w->re, w->im, suffix);
  return render(z->re - w->re, z->im - w->im, suffix);
}

Value logarithm(const Complex& z, double scale) {
  if (is_zero(z)) return num_value();
  return render(std::log(std::hypot(z.re, z.im)) / scale, argument(z) / scale, z.suffix);
}

Value power(const Complex& z, const Value& p_value, const sheet::Ctx& ctx) {
  const auto p = complex_part(p_value, ctx);
  if (!p) return Value::error(p.error());
  if (is_zero(z)) return *p == 0 ? Value::text("1") : num_value();
  const double m = std::pow(std::hypot(z.re, z.im), *p);
  const double angle = *p * argument(z);
  return render(m * std::cos(angle), m * std::sin(angle), z.suffix);
}

Value one(std::string_view name, const Complex& z, std::span<const Value> values, const sheet::Ctx& ctx) {
  if (name == "IMREAL") return finite_number(z.re);
  if (name == "IMAGINARY") return finite_number(z.im);
  if (name == "IMABS") return finite_number(std::hypot(z.re, z.im));
  if (name == "IMARGUMENT") return is_zero(z) ? Value::error(ErrorValue::Div0) : finite_number(argument(z));
  if (name == "IMCONJUGATE") return render(z.re, -z.im, z.suffix);
  if (name == "IMEXP") {
    const double e = std::exp(z.re);
    return render(e * std::cos(z.im), e * std::sin(z.im), z.suffix);
  }
  if (name == "IMLN") return logarithm(z, 1);
  if (name == "IMLOG10") return logarithm(z, kLn10);
  if (name == "IMLOG2") return logarithm(z, kLn2);
  if (name == "IMSQRT") {
    if (is_zero(z)) return Value::text("0");
    const double h = argument(z) / 2;
    const double r = std::sqrt(std::hypot(z.re, z.im));
    return render(r * std::cos(h), r * std::sin(h), z.suffix);
  }
  if (name == "IMPOWER") return power(z, values[1], ctx);
  if (name == "IMSIN") return render_complex(sin_of(z));
  if (name == "IMCOS") return render_complex(cos_of(z));
  if (name == "IMSINH") return render_complex(sinh_of(z));
  if (name == "IMCOSH") return render_complex(cosh_of(z));
  if (name == "IMTAN" || name == "IMCOT") {
    const Complex s = sin_of(z);
    const Complex c = cos_of(z);
    return name == "IMTAN" ? divide(s.re, s.im, c.re, c.im, z.suffix) : divide(c.re, c.im, s.re, s.im, z.suffix);
  }
  const Complex d = name == "IMSEC" ? cos_of(z) : name == "IMCSC" ? sin_of(z) : name == "IMSECH" ? cosh_of(z) : sinh_of(z);
  return divide(1, 0, d.re, d.im, z.suffix);  // IMSEC, IMCSC, IMSECH, IMCSCH
}

}  // namespace

std::optional<Complex> parse(std::string_view text) {
  if (text.empty() || is_space(text, true) || is_space(text, false)) return std::nullopt;
  const char last = text.back();
  const bool has_suffix = last == 'i' || last == 'I' || last == 'j' || last == 'J';
  if (!has_suffix) {
    const auto x = read_number(text);
    if (!x) return std::nullopt;
    return Complex{*x, 0, 'i'};
  }
  const char suffix = static_cast<char>(last | 0x20);
  if (text.size() == 1) return Complex{0, 1, suffix};
  if (text.size() == 2 && text[0] == '+') return Complex{0, 1, suffix};
  if (text.size() == 2 && text[0] == '-') return Complex{0, -1, suffix};
  const std::string_view body = text.substr(0, text.size() - 1);
  std::size_t split = std::string_view::npos;
  for (std::size_t i = body.size(); i-- > 1;) {
    if ((body[i] == '+' || body[i] == '-') && body[i - 1] != 'e' && body[i - 1] != 'E') {
      split = i;
      break;
    }
  }
  if (split == std::string_view::npos) {
    const auto y = read_number(body);
    if (!y) return std::nullopt;
    return Complex{0, *y, suffix};
  }
  const auto x = read_number(body.substr(0, split));
  if (!x) return std::nullopt;
  const std::string_view rest = body.substr(split);
  if (rest == "+") return Complex{*x, 1, suffix};
  if (rest == "-") return Complex{*x, -1, suffix};
  const auto y = read_number(rest);
  if (!y) return std::nullopt;
  return Complex{*x, *y, suffix};
}

tl::expected<Complex, ExcelError> read_value(const Value& v) {
  if (const auto* e = v.as<ExcelError>()) return tl::make_unexpected(*e);
  // A blank is the complex number 0; TRUE and FALSE are no complex numbers at all.
  if (v.is_empty_kind()) return Complex{};
  if (v.kind() == Value::Kind::Logical) return tl::make_unexpected(logical_error());
  const auto text = coerce::value_to_text(v);
  if (!text) return tl::make_unexpected(text.error());
  const auto z = parse(text->view());
  if (!z) return tl::make_unexpected(num_error());
  return *z;
}

Value render(double re, double im, char suffix) {
  if (!std::isfinite(re) || !std::isfinite(im)) return num_value();
  if (im == 0) return Value::text(coerce::number_to_complex_text(re == 0 ? 0.0 : re));
  std::string coefficient = im == 1 ? "" : im == -1 ? "-" : coerce::number_to_complex_text(im);
  if (re == 0) return Value::text(coefficient + suffix);
  std::string out = coerce::number_to_complex_text(re);
  if (im > 0) out += '+';
  out += coefficient;
  out += suffix;
  return Value::text(std::move(out));
}

Value dispatch(std::string_view name, std::span<const value::Operand> operands, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  if (name == "COMPLEX") return complex_function(values, ctx);
  if (name == "IMSUM" || name == "IMPRODUCT") return aggregate(operands, name == "IMPRODUCT", ctx);
  if (name == "IMSUB" || name == "IMDIV") return two_arguments(name == "IMDIV", values);
  const auto z = read_value(values[0]);
  if (!z) return Value::error(z.error());
  return one(name, *z, values, ctx);
}

}  // namespace calc::complex
