/*
 * Applies worksheet operators to values that are already evaluated. binary_at first applies the
 * Lotus rule to arithmetic operands, then binary_in sends the operator down one of three paths:
 * comparison, join or arithmetic. Comparisons run through compare_operator_values to compare and,
 * for two texts, to compare_texts. Powers run from power_value through power and power_number,
 * which settles zero and negative bases before pow_signed sees a base. Worksheet errors travel as
 * ordinary values, and the left operand's error is met before the right one's.
 */
#include "calc/eval/eval_operator.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "calc/value/coerce.h"
#include "calc/eval/functions.h"
#include "calc/value/quirks.h"
#include "engine_core/reference/unicode.h"

namespace calc::eval_operator {

using value::ErrorValue;
using value::ExcelError;

namespace {

// Exclusive bound on the size of an integer exponent for repeated squaring. Below it the cast to
// an unsigned integer is exact and the loop ends within 32 rounds.
constexpr double kSquaringLimit = 4294967295.0;

// A static object, so that arith_operand and compare can hand out a reference that outlives their
// own call.
const Value& zero() {
  static const Value kZero = Value::number(0);
  return kZero;
}

// +0 for subnormal results and −0, #NUM! (detail 9) for results that are not finite.
Value number_result(double x) {
  if (!std::isfinite(x)) return Value::error(ErrorValue::Num, value::kNotFinite);
  if (x == 0 || std::fpclassify(x) == FP_SUBNORMAL) return Value::number(0);
  return Value::number(x);
}

// Walks the bits of n from the lowest, squaring factor each round. For n = 5 (binary 101) the
// result takes base, skips base^2 and takes base^4, which gives base^5. n = 0 gives 1 whatever the
// base. The last squaring may overflow, but that factor is never multiplied in.
double repeated_squaring(double base, std::uint64_t n) {
  double result = 1, factor = base;
  while (n != 0) {
    if (n & 1) result = factor * result;
    n >>= 1;
    factor *= factor;
  }
  return result;
}

// The finite test matters because truncating an infinity gives the same infinity, which would pass
// as an integer.
bool is_integer(double y) { return std::isfinite(y) && std::trunc(y) == y; }

// Substitution of an empty value for the other side of a general comparison.
int rank(Value::Kind k) {
  // The kind decides before the value does: 5 ranks below "a", and "a" below FALSE.
  switch (k) {
    case Value::Kind::Text: return 1;
    case Value::Kind::Logical: return 2;
    case Value::Kind::Error: return 3;
    default: return 0;  // numbers and the empty kinds
  }
}

bool is_ascii(std::string_view s) {
  // Read as unsigned char, because where char is signed a byte of 0x80 or more would be negative
  // and pass the test.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The full upper-case mapping of a text, one code point at a time.
class UpperCodePoints {
 public:
  explicit UpperCodePoints(std::string_view text) : text_(text) {}
  // The next code point; false at the end.
  bool next(char32_t& out) {
    // One source code point can map to several, which are handed out one by one before the next is
    // read: "ß" gives S and then S.
    while (at_ == mapped_.size) {
      if (pos_ >= text_.size()) return false;
      mapped_ = engine_core::unicode::full_upper(engine_core::unicode::next(text_, pos_));
      at_ = 0;
    }
    out = mapped_.chars[at_++];
    return true;
  }

 private:
  // Only a view is held, so the text must outlive this object.
  std::string_view text_;
  std::size_t pos_ = 0;
  engine_core::unicode::CaseMapping mapped_;
  unsigned at_ = 0;
};

}  // namespace

std::weak_ordering compare_texts(std::string_view a, std::string_view b) {
  // Two ASCII texts can be compared byte by byte without building case mappings.
  if (is_ascii(a) && is_ascii(b)) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<unsigned char>(engine_core::unicode::ascii_upper(a[i]));
      const auto y = static_cast<unsigned char>(engine_core::unicode::ascii_upper(b[i]));
      if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    // The common part is equal, so the shorter text comes first: "ab" is less than "ABC".
    return a.size() <=> b.size();
  }
  // Mapped as they are compared: a trial's comparisons build no upper-case copies.
  UpperCodePoints x(a), y(b);
  for (;;) {
    char32_t cx = 0, cy = 0;
    // Both sides step through mapped code points, not source ones, so "straße" equals "STRASSE"
    // although their lengths differ.
    const bool more_x = x.next(cx), more_y = y.next(cy);
    if (!more_x || !more_y)
      return more_x == more_y ? std::weak_ordering::equivalent
             : more_x         ? std::weak_ordering::greater
                              : std::weak_ordering::less;
    if (cx != cy) return cx < cy ? std::weak_ordering::less : std::weak_ordering::greater;
  }
}

const Value& arith_operand(const Value& v, const sheet::Ctx& ctx) {
  // The result refers either to the static zero or to v itself, so v must outlive its use.
  if (v.kind() == Value::Kind::Text && ctx.is_lotus()) return zero();
  return v;
}

Value binary_at(BinOp op, const Value& left, const Value& right, const sheet::Ctx& ctx, bool final) {
  // Relies on the order of BinOp: arithmetic up to Pow, then Concat, then the comparisons from Eq
  // on. A new operator in the wrong place would take the wrong path here and in binary_in.
  if (op <= BinOp::Pow)
    return binary_in(op, arith_operand(left, ctx), arith_operand(right, ctx), ctx.date_settings(), final);
  return binary_in(op, left, right, ctx.date_settings(), final);
}

Value binary_in(BinOp op, const Value& left, const Value& right, const date_parse::DateSettings& settings, bool final) {
  if (op >= BinOp::Eq) {
    if (left.is_error()) return left;
    if (right.is_error()) return right;
    const auto o = compare_operator_values(left, right);
    switch (op) {
      case BinOp::Eq: return Value::logical(o == 0);
      case BinOp::Ne: return Value::logical(o != 0);
      case BinOp::Lt: return Value::logical(o < 0);
      case BinOp::Le: return Value::logical(o <= 0);
      case BinOp::Gt: return Value::logical(o > 0);
      default: return Value::logical(o >= 0);
    }
  }
  if (op == BinOp::Concat) {
    const auto l = coerce::value_to_text(left);
    if (!l) return Value::error(l.error());
    const auto r = coerce::value_to_text(right);
    if (!r) return Value::error(r.error());
    // A cell holds at most 32,767 characters: a longer join is #VALUE!, decided from the
    // lengths before anything is built, so chains of doubling cells stay small.
    constexpr std::size_t kMax = value::kMaxTextChars;
    // A text has no more characters than bytes, so characters are counted only when the byte total
    // exceeds the limit. Two ASCII texts of 20,000 bytes make 40,000, are counted, and give
    // #VALUE!.
    if (l->view().size() + r->view().size() > kMax &&
        engine_core::unicode::char_count(l->view()) + engine_core::unicode::char_count(r->view()) > kMax)
      return Value::error(ErrorValue::Value, value::kNoDetail);
    std::string joined;
    joined.reserve(l->view().size() + r->view().size());
    joined.append(l->view());
    joined.append(r->view());
    return Value::text(std::move(joined));
  }
  // Arithmetic: a left-hand error or unreadable text wins over a right-hand one.
  const auto l = coerce::value_to_number_at(left, settings);
  if (!l) return Value::error(l.error());
  const auto r = coerce::value_to_number_at(right, settings);
  if (!r) return Value::error(r.error());
  switch (op) {
    // The residue is judged on the raw sum together with both operands, before number_result.
    // Inner additions keep theirs, since `final` is false for them.
    case BinOp::Add: return number_result(final ? quirks::cancel_near_zero(*l + *r, *l, *r) : *l + *r);
    case BinOp::Sub: return number_result(final ? quirks::cancel_near_zero(*l - *r, *l, *r) : *l - *r);
    case BinOp::Mul: return number_result(*l * *r);
    case BinOp::Div:
      // Tested before dividing: the infinity or NaN of a division by zero would otherwise come out
      // of number_result as #NUM!.
      if (*r == 0) return Value::error(ErrorValue::Div0, value::kDivByZero);
      return number_result(*l / *r);
    default: return power_value(*l, *r);
  }
}

Value unary_at(UnOp op, const Value& v, const sheet::Ctx& ctx) {
  if (v.is_error()) return v;
  // Plus converts nothing, so a text stays a text and the Lotus rule is not applied; minus reads
  // its operand as a number.
  if (op == UnOp::Plus) return v.is_empty_kind() ? Value::empty_result() : v;
  const auto n = coerce::value_to_number_at(arith_operand(v, ctx), ctx.date_settings());
  if (!n) return Value::error(n.error());
  return number_result(-*n);
}

Value percent_at(const Value& v, const sheet::Ctx& ctx) {
  if (v.is_error()) return v;
  const auto n =
      coerce::value_to_number_at(arith_operand(v, ctx), date_parse::DateSettings{std::nullopt, ctx.date1904});
  if (!n) return Value::error(n.error());
  // Divides by 100 because 0.01 has no exact binary form and multiplying by it would add a second
  // rounding.
  return number_result(*n / 100);
}

std::weak_ordering compare_operator_values(const Value& left, const Value& right) {
  const auto* a = left.as<double>();
  const auto* b = right.as<double>();
  // Rounding both sides makes 0.1+0.2, stored as 0.30000000000000004, equal to 0.3. Two empty
  // values do not enter here and are settled by compare, which does not round.
  if ((a && b) || (a && right.is_empty_kind()) || (b && left.is_empty_kind())) {
    const double x = functions::as_excel_sees(a ? *a : 0.0);
    const double y = functions::as_excel_sees(b ? *b : 0.0);
    if (x < y) return std::weak_ordering::less;
    if (x > y) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  return compare(left, right);
}

std::weak_ordering compare(const Value& left, const Value& right) {
  if (left.is_empty_kind() && right.is_empty_kind()) return std::weak_ordering::equivalent;
  static const Value kEmptyText = Value::text(std::string_view());
  static const Value kFalse = Value::logical(false);
  // Each side is replaced by looking at the original other side. An empty value against TRUE
  // becomes FALSE and is less; against an error it becomes 0 and ranks lower.
  const auto substitute = [&](const Value& empty, const Value& other) -> const Value& {
    if (!empty.is_empty_kind()) return empty;
    if (other.kind() == Value::Kind::Text) return kEmptyText;
    if (other.kind() == Value::Kind::Logical) return kFalse;
    return zero();
  };
  const Value& a = substitute(left, right);
  const Value& b = substitute(right, left);
  const int ra = rank(a.kind()), rb = rank(b.kind());
  // Past this point both sides have the same kind, which the dereferences below depend on.
  if (ra != rb) return ra <=> rb;
  switch (a.kind()) {
    case Value::Kind::Number: {
      const double x = *a.as<double>(), y = *b.as<double>();
      if (x < y) return std::weak_ordering::less;
      if (x > y) return std::weak_ordering::greater;
      return std::weak_ordering::equivalent;  // equal, or NaN
    }
    case Value::Kind::Text: return compare_texts(a.as<value::Text>()->view(), b.as<value::Text>()->view());
    case Value::Kind::Logical: return *a.as<bool>() <=> *b.as<bool>();
    default: return std::weak_ordering::equivalent;  // any two errors
  }
}

// A negative exponent is worked out as p = a^|y| and inverted at the end: 2^-3 gives p = 8 and
// then 0.125. Integer exponents under the limit use squaring, others exp and log, which needs a
// base that is not negative.
tl::expected<double, PowerFailure> pow_signed(double a, double y) {
  double p = 0;
  if (y == 0.5) return std::sqrt(a);
  if (y == -0.5) {
    p = std::sqrt(a);
  } else if (!(y < 0)) {
    if (is_integer(y) && y < kSquaringLimit) return repeated_squaring(a, static_cast<std::uint64_t>(y));
    return std::exp(y * std::log(a));
  } else if (is_integer(-y) && y > -kSquaringLimit) {
    p = repeated_squaring(a, static_cast<std::uint64_t>(-y));
  } else {
    p = std::exp(std::log(a) * -y);
  }
  // An overflowed p means a result too small to hold, so 10^-400 is 0. A p that vanished means a
  // division by zero, so 0.1^-400 fails with DivByZero.
  if (std::isinf(p)) return 0.0;
  if (std::isnan(p)) return tl::make_unexpected(PowerFailure::Undefined);
  if (p == 0 || std::fpclassify(p) == FP_SUBNORMAL) return tl::make_unexpected(PowerFailure::DivByZero);
  return 1 / p;
}

namespace {

// Does for a power what number_result does for a value, but reports a non-finite result as
// Undefined.
tl::expected<double, PowerFailure> conditioned(tl::expected<double, PowerFailure> r) {
  if (!r) return r;
  if (!std::isfinite(*r)) return tl::make_unexpected(PowerFailure::Undefined);
  if (*r == 0 || std::fpclassify(*r) == FP_SUBNORMAL) return 0.0;
  return r;
}

}  // namespace

tl::expected<double, PowerFailure> power_number(double x, double y) {
  if (x == 0) {
    if (y == 0) return tl::make_unexpected(PowerFailure::Undefined);
    if (y < 0) return tl::make_unexpected(PowerFailure::DivByZero);
    return 0.0;
  }
  if (!(x < 0)) return conditioned(pow_signed(x, y));
  if (is_integer(y)) {
    // No fallback exists for larger exponents, because the logarithm of a negative base is NaN.
    if (std::fabs(y) >= kSquaringLimit) return tl::make_unexpected(PowerFailure::Undefined);
    if (y >= 0) return conditioned(repeated_squaring(x, static_cast<std::uint64_t>(y)));
    const double p = repeated_squaring(x, static_cast<std::uint64_t>(-y));
    // Only an exact zero counts as a division by zero here. A subnormal p is inverted, and if that
    // overflows, conditioned reports Undefined.
    if (p == 0) return tl::make_unexpected(PowerFailure::DivByZero);
    if (std::isinf(p)) return 0.0;
    return conditioned(1 / p);
  }
  // An odd root of a negative number: 1/y must be an odd integer at 15 digits.
  const double z = 1 / y;
  const double n = std::round(z);
  const double as_seen = functions::as_excel_sees(z);
  // The lower bound rejects exponents such as 2.5, where z = 0.4 rounds to 0. An even root such as
  // (-4)^0.5 has n = 2 and falls through to Undefined.
  if (std::fabs(n) >= 1 && std::fabs(n) < 2147483647.0 && std::trunc(as_seen) == as_seen &&
      quirks::clamp_to<std::int64_t>(n, 0) % 2 != 0) {
    const auto r = pow_signed(-x, y);
    if (!r) return r;
    return conditioned(-*r);
  }
  return tl::make_unexpected(PowerFailure::Undefined);
}

void power(double base, double exponent, Value& out) {
  const auto r = power_number(base, exponent);
  if (!r) {
    out = r.error() == PowerFailure::DivByZero ? Value::error(ErrorValue::Div0, value::kDivByZero)
                                               : Value::error(ErrorValue::Num);
    return;
  }
  out = number_result(*r);
}

Value power_value(double base, double exponent) {
  Value out;
  power(base, exponent, out);
  return out;
}

}  // namespace calc::eval_operator
