#include "calc/functions/trig/trig.h"

#include <cmath>

#include "calc/eval/functions.h"
#include "calc/functions/stats.h"

namespace calc::trig {

using value::ErrorValue;
using value::Value;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kCircularBound = 134217728.0;  // 2^27
constexpr double kHyperbolicBound = 709.782712893384;

Value domain() { return Value::error(ErrorValue::Num, value::kDomain); }
Value div0() { return Value::error(ErrorValue::Div0, value::kDivByZero); }
Value result(double x) { return stats::number_result(x); }

double apply_circular(Circular f, double x) {
  switch (f) {
    case Circular::Sine: return std::sin(x);
    case Circular::Cosine: return std::cos(x);
    default: return std::tan(x);
  }
}

Value recip(double x) { return x == 0 ? div0() : result(1 / x); }

double asin_excel(double x) {
  const double p = (1 - x) * (1 + x);
  if (p == 0) return std::copysign(kHalfPi, x);
  return std::atan(x / std::sqrt(p));
}

double tanh_excel(double x) {
  const double a = std::fabs(x);
  if (a >= 20) return std::copysign(1.0, x);
  if (a >= 1) return std::copysign((std::exp(a) - std::exp(-a)) / (std::exp(a) + std::exp(-a)), x);
  return std::tanh(x);
}

Value coth_excel(double x) {
  if (x == 0) return div0();
  const double a = std::fabs(x);
  double r = 1;
  if (a < 2)
    r = 1 / std::tanh(a);
  else if (a < 20)
    r = (std::exp(a) + std::exp(-a)) / (std::exp(a) - std::exp(-a));
  return result(std::copysign(r, x));
}

Value atan2_excel(double x, double y) {
  if (x == 0) {
    if (y == 0) return div0();
    return result(y > 0 ? kHalfPi : -kHalfPi);
  }
  const double q = y / x;
  if (std::isinf(q)) return Value::error(ErrorValue::Num, value::kNotFinite);
  const double r = std::atan(q);
  if (x > 0) return result(r);
  return result(y >= 0 ? r + kPi : r - kPi);
}

Value one(std::string_view name, double x) {
  if (name == "SIN") return circular(Circular::Sine, x);
  if (name == "COS") return circular(Circular::Cosine, x);
  if (name == "TAN") return circular(Circular::Tangent, x);
  if (name == "CSC" || name == "SEC" || name == "COT") {
    if (std::fabs(x) >= kCircularBound) return domain();
    return recip(name == "CSC" ? std::sin(x) : name == "SEC" ? std::cos(x) : std::tan(x));
  }
  if (name == "SINH" || name == "COSH") {
    if (!(std::fabs(x) < kHyperbolicBound)) return Value::error(ErrorValue::Num, value::kNotFinite);
    return result(name == "SINH" ? std::sinh(x) : cosh_excel(x));
  }
  if (name == "SECH") return recip(cosh_excel(x));
  if (name == "CSCH") return x == 0 ? div0() : recip(std::sinh(x));
  if (name == "TANH") return result(tanh_excel(x));
  if (name == "COTH") return coth_excel(x);
  if (name == "ASIN" || name == "ACOS") {
    if (std::fabs(x) > 1) return domain();
    return result(name == "ASIN" ? asin_excel(x) : kHalfPi - asin_excel(x));
  }
  if (name == "ATAN") return result(std::atan(x));
  if (name == "ACOT") return result(x == 0 ? kHalfPi : std::atan(1 / x) + (x < 0 ? kPi : 0));
  if (name == "ASINH") return result(std::copysign(std::log(std::fabs(x) + std::sqrt(x * x + 1)), x));
  if (name == "ACOSH") return x < 1 ? domain() : result(std::log(x + std::sqrt(x * x - 1)));
  if (name == "ATANH") return std::fabs(x) >= 1 ? domain() : result(atanh_excel(x));
  if (name == "ACOTH") return std::fabs(x) <= 1 ? domain() : result(acoth_excel(x));
  if (name == "DEGREES") return result(x * 57.29577951308232);
  if (name == "RADIANS") return result(x * 0.017453292519943295);
  // SQRTPI
  return x < 0 ? domain() : result(std::sqrt(x * kPi));
}

}  // namespace

Value circular(Circular f, double x) {
  if (std::fabs(x) >= kCircularBound) return domain();
  return result(apply_circular(f, x));
}

double cosh_excel(double x) { return (std::exp(std::fabs(x)) + std::exp(-std::fabs(x))) * 0.5; }

double atanh_excel(double x) {
  if (std::fabs(x) < 0.0001029) return 0.5 * std::log1p(2 * x / (1 - x));
  return 0.5 * std::log((x + 1) / (1 - x));
}

double acoth_excel(double x) {
  const double a = std::fabs(x);
  const double c = 1 / a;
  double s = 0;
  if (c > 0.25) {
    s = 0.5 * std::log((a + 1) / (a - 1));
  } else {
    const double c2 = c * c;
    double t = c * c2;
    s = c + t / 3;
    if (s != c) {
      for (double k = 5;; k += 2) {
        t *= c2;
        const double next = s + t / k;
        if (next == s) break;
        s = next;
      }
    } else {
      s = c;
    }
  }
  return std::copysign(s, x);
}

Value dispatch(std::string_view name, std::span<const value::Operand>, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  if (name == "PI") return Value::number(kPi);
  if (name == "SQRTPI" && values[0].kind() == Value::Kind::Logical)
    return Value::error(ErrorValue::Value, value::kWrongKind);
  const auto x = functions::number_of(values[0], ctx);
  if (!x) return Value::error(x.error());
  if (name == "ATAN2") {
    const auto y = functions::number_of(values[1], ctx);
    if (!y) return Value::error(y.error());
    return atan2_excel(*x, *y);
  }
  return one(name, *x);
}

}  // namespace calc::trig
