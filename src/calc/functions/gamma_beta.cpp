#include "calc/functions/gamma_beta.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <tuple>

#include "calc/functions/beta_series.h"
#include "calc/functions/beta_tail.h"
#include "calc/functions/binomial_density.h"
#include "calc/functions/gamma_tail.h"
#include "calc/functions/stats.h"

namespace calc::gamma_beta {

namespace {

using binomial_density::CompensatedSum;
using binomial_density::stirling_series;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHalfLogTwoPi = 0.9189385332046728;
constexpr double kEuler = 0.5772156649015329;
constexpr double kPi = 3.141592653589793;

template <std::size_t N>
double horner(const double (&c)[N], double x) {
  double s = c[0];
  for (std::size_t i = 1; i < N; ++i) s = s * x + c[i];
  return s;
}

// The rational pieces of the worksheet's Γ and ln Γ, highest power first.
constexpr double kGammaN[] = {-41.32975575688121,  -224.55734984993717, -1766.0581782060663, -11262.704073349521,
                              -39779.10693069725,  -183439.1689740763,  -345373.8010894497,  -896026.3354389172};
constexpr double kGammaD[] = {-319.17974684033175, 6642.776155506226, -49294.268969809906, 118905.79578918342,
                              204704.893587802,    -862516.6292015722, -896037.449404572, 1.0};
constexpr double kN1[] = {-0.018779192100721907, -7.057239553279993, -152.11103889489053, -730.1038817811354,
                          -345.9053270081915,    2656.030289072731,  3743.5379711174996,  1557.3900560282782,
                          201.17283904765537,    5.4058524839061475};
constexpr double kD1[] = {1.9218729524556253, 77.30614002374985, 788.5812527964014,  2931.34732789441, 4494.513911447618,
                          2904.352787117292,  741.8371345206704, 62.176154907703804, 1.0};
constexpr double kN2[] = {0.005877167699924444, -0.707628417390826, -107.81457944634195, -1458.225984274407,
                          -5535.020321599891,   -7117.762803996429, -3006.040094071494,  -312.90939347321034};
constexpr double kD2[] = {-34.47940915109643, -821.3657152855959,  -5224.492351463495, -11742.525322498115,
                          -9749.36192183246,  -2655.243289468887,  -158.14556641099998, 1.0};
constexpr double kN3[] = {0.0026730135451229087, 0.26453758918914383, 5.362058736627363,
                          33.24858631079838,     62.08239808377191,   -2.063975725136575,
                          -66.72197991305013,    -29.907511646103828, -2.266786438166138};
constexpr double kD3[] = {0.0004955148084238959, 0.08276042744897276, 2.6485411594408865,
                          27.704029458859964,    113.27059743840893,  189.61325507101878,
                          123.46789647375323,    25.69657438870062,   1.0};

// Taylor coefficients of 1/Γ(1 + t) about 0 (tools/gamma_beta_coefficients.py), lowest first;
// the series reaches double precision for |t| ≤ ½.
constexpr double kReciprocalGamma[] = {
    1.0,                     0.57721566490153286,     -0.65587807152025388,   -0.042002635034095236,
    0.16653861138229149,     -0.042197734555544337,   -0.0096219715278769736, 0.0072189432466630995,
    -0.0011651675918590651,  -0.00021524167411495097, 0.00012805028238811619, -2.0134854780788239e-5,
    -1.2504934821426707e-6,  1.1330272319816959e-6,   -2.0563384169776071e-7, 6.1160951044814158e-9,
    5.0020076444692229e-9,   -1.1812745704870201e-9,  1.0434267116911005e-10, 7.7822634399050713e-12,
    -3.6968056186422057e-12, 5.100370287454476e-13,   -2.0583260535665068e-14, -5.348122539423018e-15,
    1.2267786282382608e-15,  -1.1812593016974588e-16, 1.1866922547516003e-18};

// 1/Γ(1 + t) − 1 for |t| ≤ ½.
double reciprocal_gamma_minus_one(double t) {
  constexpr std::size_t n = std::size(kReciprocalGamma);
  double s = kReciprocalGamma[n - 1];
  for (std::size_t i = n - 1; i-- > 1;) s = s * t + kReciprocalGamma[i];
  return s * t;
}

// 1/Γ(1 + v) for −0.5 ≤ v ≤ 2.5.
double reciprocal_gamma_one_plus(double v) {
  if (v <= 1.5) return 1 + gamma_reciprocal_one_plus_708(v);
  return (1 + gamma_reciprocal_one_plus_708(v - 1)) / v;
}

// Half-integer table: H[21 − k] = 2^k/(1·3·…·(2k − 1)), H[21] = 0.
constexpr std::array<double, 22> kHalf = [] {
  std::array<double, 22> h{};
  double v = 1;
  for (int k = 1; k <= 21; ++k) {
    v *= 2.0 / (2 * k - 1);
    h[21 - k] = v;
  }
  return h;
}();

// Q(a, x) by the series region of P, when it converges.
std::optional<double> mass_series_q(double a, double x) {
  const auto p = gamma_mass_series(a, x);
  if (!p) return std::nullopt;
  return 1 - *p;
}

// The step bound of the plain series and the continued fraction of P and Q. 400 steps serve
// every shape up to a few thousand; near x = a both need about 8.6·√a steps, so larger
// shapes get that many (with room) instead of a truncated sum that is plainly wrong
// (P(10^5, 10^5) would be 0.40 for 0.5004).
double long_sum_bound(double a) { return 400 + 12 * std::sqrt(std::fmax(a, 0)); }

// e^L − 1 with its relative accuracy kept for small L.
double expm1_careful(double l) {
  if (std::fabs(l) > 1) return std::exp(l) - 1;
  if (std::fabs(l) <= kEps) return l;
  const double u = std::exp(l);
  if (u == 1) return l;
  return (u - 1) * l / std::log(u);
}

}  // namespace

// ---- Γ and ln Γ ----

double worksheet::gamma(double x) {
  if (x > 171.6243769563027) return INFINITY;
  if (x <= 0x1p-52) return 1 / x - kEuler;
  if (x <= 88 && x == std::trunc(x)) {
    double p = 1;
    for (double i = 2; i < x; i += 1) p *= i;
    return p;
  }
  if (x - std::trunc(x) == 0.5) {
    const int n = static_cast<int>(std::trunc(x));
    double p = 1.772453850905516;
    for (int i = 0; i < n; ++i) p *= i + 0.5;
    return p;
  }
  if (x > 10) return std::exp(log_gamma_708(x));
  double factor = 1;
  while (x > 2) {
    x -= 1;
    factor *= x;
  }
  while (x < 1) {
    factor /= x;
    x += 1;
  }
  return factor * horner(kGammaN, x) / horner(kGammaD, x);
}

double worksheet::ln_gamma(double x) {
  if (x == 1 || x == 2) return 0;
  if (x >= 8) return (x - 0.5) * std::log(x) - x + kHalfLogTwoPi + stirling_series(x);
  if (x < 0x1p-52) return -std::log(x);
  if (x < 2) {
    double result = 0;
    double c = x;
    if (x <= 0.6999999999999998) {
      c = x + 1;
      result = -std::log(x);
    }
    if (c < 1.5) return result + (1 - c) * horner(kN1, c) / horner(kD1, c);
    return result + (c - 1) * (c - 2) * c * horner(kN2, c) / horner(kD2, c);
  }
  if (x <= 3) return ln_gamma_two_three(x);
  const double m = std::trunc(x - 2);
  const double r = x - m;
  double product = 1;
  for (int i = 0; i < static_cast<int>(m); ++i) product *= r + i;
  return ln_gamma_two_three(r) + std::log(product);
}

double worksheet::ln_gamma_two_three(double x) { return (x - 2) * horner(kN3, x) / horner(kD3, x); }

double ln_gamma(double x) {
  if (x >= 8 && std::isfinite(x)) return (x - 0.5) * std::log(x) - x + kHalfLogTwoPi + stirling_series(x);
  if (x > 0 && x <= 100 && 2 * x == std::trunc(2 * x)) {
    if (x != std::trunc(x)) {
      double s = 0.5723649429247001;
      for (double a = 0.5; a < x - 0.25; a += 1) s += std::log(a);
      return s;
    }
    if (x < 2) return 0;
    double p = 1;
    for (double i = 2; i < x; i += 1) p *= i;
    return std::log(p);
  }
  if (x > 0 && x <= 2.25) return log_gamma_708(x);
  if (x < 0.5) return std::log(kPi / std::sin(kPi * x)) - ln_gamma(1 - x);
  double s = 0.9999999999999971;
  constexpr double c[] = {57.15623566586292,       -59.59796035547549,      14.136097974741746,
                          -0.4919138160976202,     0.00003399464998481189,  0.00004652362892704858,
                          -0.00009837447530487956, 0.0001580887032249125,   -0.00021026444172410488,
                          0.0002174396181521643,   -0.0001643181065367639,  0.00008441822398385275,
                          -0.000026190838401581408, 3.6899182659531625e-6};
  for (int j = 0; j < 14; ++j) s += c[j] / (x + j + 1);
  return (x + 0.5) * std::log(x + 5.2421875) - (x + 5.2421875) + std::log(2.5066282746310007 * s / x);
}

double gamma_reciprocal_one_plus_708(double a) {
  if (a <= 0.5) return reciprocal_gamma_minus_one(a);
  // 1/Γ(1 + a) = (1/Γ(1 + t))/a with t = a − 1.
  const double t = (a - 0.5) - 0.5;
  return (reciprocal_gamma_minus_one(t) - t) / a;
}

double log_gamma_one_plus_708(double a) { return -std::log1p(gamma_reciprocal_one_plus_708(a)); }

double log_gamma_708(double x) {
  if (x <= 0.8) return log_gamma_one_plus_708(x) - std::log(x);
  if (x <= 2.25) return log_gamma_one_plus_708((x - 0.5) - 0.5);
  if (x < 10) {
    const int n = static_cast<int>(std::trunc(x - 1.25));
    double t = x;
    double w = 1;
    for (int i = 0; i < n; ++i) {
      t -= 1;
      w *= t;
    }
    return log_gamma_one_plus_708(t - 1) + std::log(w);
  }
  const double t = 1 / (x * x);
  const double w = (((((-0.00165322962780713 * t + 0.000837308034031215) * t - 0.00059520293135187) * t +
                      0.00079365066682539) *
                         t -
                     0.00277777777760991) *
                        t +
                    0.0833333333333333) /
                   x;
  return 0.418938533204673 + w + (x - 0.5) * (std::log(x) - 1);
}

double log1p_708(double u) {
  if (std::fabs(u) > 0.375) return std::log(1 + u);
  const double t = u / (u + 2);
  const double t2 = t * t;
  const double w = (((-0.0178874546012214 * t2 + 0.405303492862024) * t2 - 1.29418923021993) * t2 + 1) /
                   (((-0.0845104217945565 * t2 + 0.747811014037616) * t2 - 1.62752256355323) * t2 + 1);
  return 2 * t * w;
}

double log_gamma_ratio_708(double a, double b) {
  // ln Γ(b) − ln Γ(a + b) from Stirling's form of both, the Stirling errors by their series.
  const double s = a + b;
  return a * (1 - std::log(s)) - (b - 0.5) * log1p_708(a / b) + (stirling_series(b) - stirling_series(s));
}

double log_gamma_sum_708(double a, double b) {
  const double x = a + b - 2;
  if (x <= 0.25) return log_gamma_one_plus_708(1 + x);
  if (x <= 1.25) return log_gamma_one_plus_708(x) + log1p_708(x);
  return log_gamma_one_plus_708(x - 1) + std::log(x * (1 + x));
}

double log_beta_708(double a0, double b0) {
  double a = std::fmin(a0, b0);
  double b = std::fmax(a0, b0);
  if (a >= 8) {
    const double w = stirling_series(a) + stirling_series(b) - stirling_series(a + b);
    const double h = a / b;
    const double c = h / (1 + h);
    const double u = -(a - 0.5) * std::log(c);
    const double v = b * log1p_708(h);
    return -0.5 * std::log(b) + kHalfLogTwoPi + w - u - v;
  }
  if (a < 1) {
    if (b >= 8) return log_gamma_708(a) + log_gamma_ratio_708(a, b);
    return log_gamma_708(a) + (log_gamma_708(b) - log_gamma_708(a + b));
  }
  // 1 ≤ a < 8: B(a, b) = B(a − 1, b)·(a − 1)/(a − 1 + b) brings a down to at most 2.
  double w = 0;
  while (a > 2) {
    a -= 1;
    const double h = a / b;
    w += std::log(h) - log1p_708(h);
  }
  if (b >= 8) return w + log_gamma_708(a) + log_gamma_ratio_708(a, b);
  // Both below 8: B(a, b) = B(a, b − 1)·(b − 1)/(a + b − 1) brings b down to at most 2.
  while (b > 2) {
    b -= 1;
    w += std::log(b / (a + b));
  }
  return w + log_gamma_708(a) + log_gamma_708(b) - log_gamma_sum_708(a, b);
}

// ---- P and Q ----

std::optional<double> gamma_mass_series(double a, double x) {
  if (!(std::isfinite(x) && std::isfinite(a) && a > 1 && x > 0 && x <= a)) return std::nullopt;
  if (a > 20 && (x < 1.1 || std::fabs(x / a - 1) <= 0.3)) return std::nullopt;
  double f = 1;
  double t = 1;
  for (int k = 1; k <= 400; ++k) {
    t *= x / (a + k);
    f += t;
    if (t < kEps * f) return clamp01(f * gamma_tail::mass(a, x));
  }
  return std::nullopt;
}

double gamma_series(double a, double x) {
  if (const auto p = gamma_mass_series(a, x)) return *p;
  if (2 * a == std::trunc(2 * a) && a >= 1 && a < 20 && x <= std::fmax(a, 2.302585092994046)) {
    double g = 1, f = 1;
    if (a != std::trunc(a)) {
      g = 1.7724538509055159;
      f = 0.5;
    }
    while (f < a) {
      g *= f;
      f += 1;
    }
    const double e = std::exp(a * std::log(x) - x) / g;
    double stored[20];
    int count = 0;
    double t = x / (a + 1);
    stored[count++] = t;
    int k = 1;
    for (;;) {
      t *= x / (a + 1 + k);
      ++k;
      if (!(t > 0.001) || count == 20) break;
      stored[count++] = t;
    }
    // t is the tail's first term, term number k; the stored terms before it are 1 … k − 1.
    if (count == 20) {
      t = stored[19];
      count = 19;
      k = 20;
    }
    double sum = t;
    if (t > 2.5e-15) {
      for (int i = 0; i < 10000; ++i) {
        t *= x / (a + 1 + k);
        ++k;
        sum += t;
        if (t <= 2.5e-15) break;
      }
    }
    for (int i = count; i-- > 0;) sum += stored[i];
    return clamp01(e / a * (1 + sum));
  }
  double s = 1 / a;
  double t = s;
  const double bound = long_sum_bound(a);
  double k = 1;
  for (; k <= bound; k += 1) {
    t *= x / (a + k);
    s += t;
    if (std::fabs(t) <= kEps * std::fabs(s)) break;
  }
  // Past 400 terms (large a near x) the plain front factor has lost a·ln x units; the
  // saddle-point mass keeps them: x^a·e^(−x)/Γ(a) = a·mass(a, x).
  if (k > 400) return clamp01(s * a * gamma_tail::mass(a, x));
  return clamp01(s * std::exp(a * std::log(x) - x - ln_gamma(a)));
}

namespace {
// Q(a, x) = front·(the continued fraction), the fraction and the steps it took.
struct Fraction {
  double h;
  bool long_run;  // more than 400 steps
};
Fraction gamma_fraction(double a, double x) {
  double b = x + 1 - a;
  double c = kFpMax;
  double d = 1 / b;
  double h = d;
  const double bound = long_sum_bound(a);
  double i = 1;
  for (; i <= bound; i += 1) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kFpMin) d = kFpMin;
    c = b + an / c;
    if (std::fabs(c) < kFpMin) c = kFpMin;
    d = 1 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) <= kEps) break;
  }
  return {h, i > 400};
}

// x^a·e^(−x)/Γ(a): the plain front factor, or after a long run (large a near x, where the
// plain one has lost a·ln x units) the saddle-point mass.
double fraction_front(double a, double x, bool long_run) {
  if (long_run) return a * gamma_tail::mass(a, x);
  return std::exp(a * std::log(x) - x - ln_gamma(a));
}
}  // namespace

double gamma_cf(double a, double x) {
  const Fraction f = gamma_fraction(a, x);
  return clamp01(f.h * fraction_front(a, x, f.long_run));
}

std::optional<double> gamma_q_integer(double a, double x) {
  if (!(a == std::trunc(a) && a >= 1 && a <= 100)) return std::nullopt;
  const double n = a - 1;
  if (x == 0) return 1.0;
  if (x == n) {
    double t = gamma_tail::poisson_mass(static_cast<std::uint64_t>(a), x);
    double sum = t;
    for (double k = a; t != 0; k += 1) {
      t *= x / (k + 1);
      if (t == 0 || t <= 1e-16 * sum) break;
      sum += t;
    }
    return clamp01(1 - sum);
  }
  const double power = std::pow(x, n);
  if (!std::isfinite(power)) return std::nullopt;
  double factorial = 1;
  for (double i = 2; i <= n; i += 1) factorial *= i;
  double t = power / factorial;
  double sum = t;
  for (double k = n; k >= 1; k -= 1) {
    t *= k / x;
    sum += t;
  }
  return std::exp(-x) * sum;
}

double gamma_q_half_integer(double a, double x) {
  const int n = static_cast<int>(std::trunc(a - 0.5));
  double s = kHalf[21 - n];
  for (int i = 22 - n; i <= 21; ++i) s = s * x + kHalf[i];
  const double r = std::sqrt(x);
  return std::exp(-(x + 0.5 * std::log(x))) * 0.5641895835477563 * s + gamma_tail::erfc_positive(r);
}

namespace {
// Shapes from which P and Q come from Temme's uniform expansion. The series and the continued
// fraction need about 8.6·√a steps near x = a: a shape of 1e308 asked for 1e155 of them and
// never answered. At these shapes two terms of the expansion leave an error of order
// a^(−5/2)·e^(−a·η²/2), far below a double's precision.
constexpr double kTemmeShape = 1e9;

// Q(a, x) when `upper`, P(a, x) otherwise, for a ≥ kTemmeShape:
// Q = ½·erfc(η·√(a/2)) + e^(−a·η²/2)/√(2πa)·(c0(η) + c1(η)/a), where η²/2 = λ − 1 − ln λ,
// λ = x/a and η has the sign of λ − 1; P = 1 − Q takes the other side of erfc.
double gamma_temme(double a, double x, bool upper) {
  if (std::isinf(x)) return upper ? 0 : 1;
  const double mu = (x - a) / a;
  // φ = μ − ln(1 + μ) = η²/2, by its series where the two cancel.
  double phi = 0;
  if (std::fabs(mu) < 0.01) {
    double term = mu;
    for (int k = 2; k <= 12; ++k) {
      term *= -mu;
      phi -= term / k;
    }
  } else {
    phi = mu - std::log1p(mu);
  }
  const double eta = std::copysign(std::sqrt(2 * phi), mu);
  double c0 = 0, c1 = 0;
  if (std::fabs(eta) < 0.01) {
    // Their Taylor series about η = 0; the closed forms below cancel there.
    c0 = -1.0 / 3 + eta * (1.0 / 12 + eta * (-2.0 / 135 + eta * (1.0 / 864 + eta * (1.0 / 2835))));
    c1 = -1.0 / 540 + eta * (-1.0 / 288 + eta * (1.0 / 378));
  } else {
    c0 = 1 / mu - 1 / eta;
    c1 = 1 / (eta * eta * eta) - 1 / (mu * mu * mu) - 1 / (mu * mu) - 1 / (12 * mu);
  }
  const double r = std::exp(-a * phi) / std::sqrt(2 * kPi * a) * (c0 + c1 / a);
  const double z = eta * std::sqrt(a / 2);
  return clamp01(upper ? 0.5 * std::erfc(z) + r : 0.5 * std::erfc(-z) - r);
}
}  // namespace

double gamma_p(double a, double x) {
  if (!(a > 0) || std::isnan(x)) return kNaN;
  if (x <= 0) return 0;
  if (a >= kTemmeShape) return gamma_temme(a, x, false);
  if (x < a + 1) return gamma_series(a, x);
  if (const auto q = gamma_q_integer(a, x)) return clamp01(1 - *q);
  const Fraction f = gamma_fraction(a, x);
  return clamp01(1 - f.h * fraction_front(a, x, f.long_run));
}

double gamma_q(double a, double x) {
  if (!(a > 0) || std::isnan(x)) return kNaN;
  if (x <= 0) return 1;
  if (a >= kTemmeShape) return gamma_temme(a, x, true);
  if (a > 1 && a <= 20 && a - std::trunc(a) == 0.5 && a < x && x <= 30) return gamma_q_half_integer(a, x);
  if (const auto q = mass_series_q(a, x)) return *q;
  if (const auto q = gamma_q_integer(a, x)) return clamp01(*q);
  if (x < a + 1) return 1 - gamma_series(a, x);
  return gamma_cf(a, x);
}

// ---- The incomplete beta ratio ----

double beta_cf(double a, double b, double x) {
  const double d0 = 1 - (a + b) * x / (a + 1);
  double d = std::fabs(d0) < kFpMin ? kFpMax : 1 / d0;
  double h = d;
  double c = 1;
  auto step = [&](double coefficient) {
    const double dd = 1 + coefficient * d;
    d = std::fabs(dd) < kFpMin ? kFpMax : 1 / dd;
    c = 1 + coefficient / c;
    if (std::fabs(c) < kFpMin) c = kFpMin;
    h *= d * c;
  };
  for (int m = 1; m <= 400; ++m) {
    step(m * (b - m) * x / ((a - 1 + 2 * m) * (a + 2 * m)));
    step(-(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 1 + 2 * m)));
    if (std::fabs(d * c - 1) <= 0x1p-50) break;
  }
  return h;
}

double beta_stirling_error_708(double x) {
  static constexpr double table[] = {0,
                                     0.0810614667953272,
                                     0.0413406959554092,
                                     0.0276779256849983,
                                     0.020790672103765,
                                     0.0166446911898211,
                                     0.0138761288230707};
  if (x >= 0 && x <= 6 && x == std::trunc(x)) return table[static_cast<int>(x)];
  double acc = 0;
  while (x < 10) {
    const double u = 1 / x;
    acc += (x + 0.5) * (u <= 0.375 ? log1p_708(u) : std::log(1 + u)) - 1;
    x += 1;
  }
  return acc + stirling_series(x);
}

double beta_density_708(double a, double b, double x) {
  if (a > 1 && b > 1) {
    using binomial_density::deviance;
    using binomial_density::DevianceSwitch;
    const double h = a - 1, d = b - 1, l = h + d;
    CompensatedSum e;
    e.add(beta_stirling_error_708(l));
    e.add(-beta_stirling_error_708(h));
    e.add(-beta_stirling_error_708(d));
    e.add(-deviance(h, l * x, DevianceSwitch::Ratio));
    e.add(-deviance(d, l * (1 - x), DevianceSwitch::Ratio));
    return e.exp() * std::sqrt(l / (6.283185307179586 * h * d)) * (a + b - 1);
  }
  const double log_y = std::fabs(x) < 0.375 ? beta_series::log1p(-x) : std::log(1 - x);
  CompensatedSum e;
  e.add((a - 1) * std::log(x));
  e.add((b - 1) * log_y);
  e.add(-beta_series::log_beta(a, b));
  return e.exp();
}

double beta_power_series(double a, double b, double x) {
  if (x == 0) return 0;
  const double a0 = std::fmin(a, b);
  const double b0 = std::fmax(a, b);
  double front = 0;
  if (a0 >= 1) {
    front = std::exp(a * std::log(x) - log_beta_708(a, b)) / a;
  } else if (b0 >= 8) {
    const double u = log_gamma_one_plus_708(a0) + log_gamma_ratio_708(a0, b0);
    front = a0 / a * std::exp(a * std::log(x) - u);
  } else {
    // x^a/(a·B(a, b)) = x^a·(a0/a)·(1/Γ(1 + a0))·Γ(a0 + b0)/Γ(b0), the last ratio reduced
    // by products until b0 is at most 1 above 1.
    double bb = b0;
    double ratio = 1;
    while (bb > 2) {
      bb -= 1;
      ratio *= (a0 + bb) / bb;
    }
    if (bb > 1)
      ratio *= reciprocal_gamma_one_plus(bb - 1) / reciprocal_gamma_one_plus(a0 + bb - 1);
    else
      ratio *= (bb / (a0 + bb)) * reciprocal_gamma_one_plus(bb) / reciprocal_gamma_one_plus(a0 + bb);
    front = std::exp(a * std::log(x)) * (a0 / a) * reciprocal_gamma_one_plus(a0) * ratio;
  }
  if (front == 0 || !std::isfinite(front)) return front;
  const double tol = b == 0.5 ? 1e-15 : kEps;
  double c = 1, sum = 0;
  for (double n = 1; n < 1e6; n += 1) {
    c *= x * ((0.5 - b / n) + 0.5);
    const double w = c / (a + n);
    sum += w;
    if (!(std::fabs(w) > tol / a)) break;
  }
  return front * (1 + a * sum);
}

double beta_fraction_708(double a, double b, double x, double y, double lambda) {
  const double front = x <= 0.99 ? x * y * beta_density_708(a, b, x) : x * y * beta_density_708(b, a, y);
  if (front == 0) return 0;
  const double c = 1 + lambda;
  const double c0 = b / a;
  const double c1 = 1 + 1 / a;
  const double yp1 = y + 1;
  double n = 0, p = 1, s = a + 1;
  double an = 0, bn = 1, anp1 = 1, bnp1 = c / c1;
  double r = c1 / c;
  for (int i = 0; i < 10000; ++i) {
    n += 1;
    const double t = n / a;
    const double w = n * (b - n) * x;
    double e = a / s;
    const double alpha = (p * (p + c0) * e * e) * (w * x);
    e = (1 + t) / (c1 + t + t);
    const double beta = n + w / s + e * (c + n * yp1);
    p = 1 + t;
    s += 2;
    double tt = alpha * an + beta * anp1;
    an = anp1;
    anp1 = tt;
    tt = alpha * bn + beta * bnp1;
    bn = bnp1;
    bnp1 = tt;
    const double r0 = r;
    r = anp1 / bnp1;
    if (std::fabs(r - r0) <= r * 15 * kEps) break;
    an /= bnp1;
    bn /= bnp1;
    anp1 = r;
    bnp1 = 1;
  }
  return front * r;
}

std::optional<double> beta_integer_shift(double a, double b, double x, double y) {
  const double lambda = a < b ? a - (a + b) * x : (a + b) * y - b;
  double p = a, q = b, x0 = x, y0 = y;
  if (lambda < 0) {
    p = b;
    q = a;
    x0 = y;
    y0 = x;
  }
  if (!(q * x0 > 0.7 && x0 <= 0.7 && q > 1 && q < 40 && p > 1)) return std::nullopt;
  double frac = q - std::trunc(q);
  if (frac == 0) frac = 1;
  const int n = static_cast<int>(q - frac);
  double t0 = 0;
  const double log_x0 = y0 < 0.375 ? beta_series::log1p(-y0) : std::log(x0);
  if (frac == 1) {
    CompensatedSum e;
    e.add(std::log(p));
    e.add((p - 1) * log_x0);
    t0 = e.exp() * x0 * y0;
  } else {
    t0 = (x0 * y0 / frac) * beta_density_708(frac, p, y0);
  }
  double sum = t0;
  if (n > 1 && t0 != 0) {
    double ratios[39];
    ratios[0] = 1;
    for (int i = 1; i < n; ++i) ratios[i] = ratios[i - 1] * (p + frac + i - 1) / (frac + i);
    const int m = static_cast<int>(std::fmin(n - 1, std::floor(std::fabs(y0 * (p - 1) / x0 - frac)) + 1));
    double h = 0;
    for (int i = m; i-- > 0;) h = h * y0 + ratios[i];
    sum = t0 * h;
    const double log_y0 = std::log(y0);
    for (int i = m; i < n; ++i) {
      const double term = t0 * ratios[i] * std::exp(i * log_y0);
      sum += term;
      if (term < 2.220446049250313e-15 * sum) break;
    }
  }
  double base = 0;
  if (frac == 1) {
    CompensatedSum e;
    e.add(std::log(p));
    e.add(p * log_x0);
    base = e.exp() / p;
  } else {
    base = beta_series::power_series(p, frac, x0);
  }
  const double total = base + sum;
  if (!std::isfinite(total)) return std::nullopt;
  return lambda < 0 ? 1 - clamp01(total) : clamp01(total);
}

double beta_i_impl(bool exact_complement, double a, double b, double x, double y) {
  if (!(a > 0) || !(b > 0) || std::isnan(x)) return kNaN;
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (!exact_complement) y = 1 - x;
  if (b == 1) {
    const double l = a * std::log(x);
    return x <= 0.9 ? std::exp(l) : 1 + expm1_careful(l);
  }
  if (a == 1) {
    if (x >= 0.1) return 1 - std::exp(b * std::log(1 - x));
    return -expm1_careful(b * beta_series::log1p(-x));
  }
  if (const auto r = beta_integer_shift(a, b, x, y)) return *r;
  if (const auto r = beta_tail::half_shape(a, b, x, y)) return *r;
  const bool swapped = x > 0.5;
  const double p = swapped ? b : a;
  const double q = swapped ? a : b;
  const double x0 = swapped ? y : x;
  if (x0 >= 0.3 && p < 1 && q > 1) {
    if (!swapped) return 1 - clamp01(beta_series::power_series(b, a, y));
    return clamp01(beta_series::power_series(a, b, x));
  }
  if (q > 1 && q * x0 > 0.7) {
    const double lambda = a - (a + b) * x;
    const bool flip = lambda < 0;
    const double aa = flip ? b : a;
    const double bb = flip ? a : b;
    const double xx = flip ? y : x;
    const double yy = flip ? (exact_complement ? x : 1 - y) : (exact_complement ? y : 1 - x);
    if (aa > 1 && bb > 1) {
      const double r = clamp01(beta_fraction_708(aa, bb, xx, yy, std::fabs(lambda)));
      return flip ? 1 - r : r;
    }
    const double log_y = exact_complement ? std::log(y) : std::log1p(-x);
    const double front =
        std::exp(ln_gamma(a + b) - ln_gamma(a) - ln_gamma(b)) * std::exp(a * std::log(x) + b * log_y);
    if (x < (a + 1) / (a + b + 2)) return clamp01(front * beta_cf(a, b, x) / a);
    return clamp01(1 - front * beta_cf(b, a, y) / b);
  }
  const double r = (p == 0.5 && q == 0.5) || !std::isfinite(1 / p) ? clamp01(beta_power_series(p, q, x0))
                                                                   : clamp01(beta_series::power_series(p, q, x0));
  return swapped ? 1 - r : r;
}

// ---- Inverses ----

namespace {

// The root of I_x(p, q) = a on [0, 1] by Brent's method.
double brent_root(double p, double q, double a) {
  auto f = [&](double x) { return beta_i_impl(false, p, q, x, 1 - x) - a; };
  double lo = 0, hi = 1, flo = f(lo), fhi = f(hi);
  double c = lo, fc = flo, d = hi - lo, e = d;
  for (int i = 0; i < 400; ++i) {
    if ((fhi > 0) == (fc > 0)) {
      c = lo;
      fc = flo;
      d = e = hi - lo;
    }
    if (std::fabs(fc) < std::fabs(fhi)) {
      lo = hi;
      hi = c;
      c = lo;
      flo = fhi;
      fhi = fc;
      fc = flo;
    }
    const double tol = std::fmax(1e-15 * std::fabs(hi), 1e-15);
    const double m = 0.5 * (c - hi);
    if (std::fabs(m) <= tol || fhi == 0) return hi;
    if (std::fabs(e) >= tol && std::fabs(flo) > std::fabs(fhi)) {
      double s = fhi / flo, pp, qq;
      if (lo == c) {
        pp = 2 * m * s;
        qq = 1 - s;
      } else {
        const double r = fhi / fc, t = flo / fc;
        pp = s * (2 * m * t * (t - r) - (hi - lo) * (r - 1));
        qq = (t - 1) * (r - 1) * (s - 1);
      }
      if (pp > 0)
        qq = -qq;
      else
        pp = -pp;
      if (2 * pp < std::fmin(3 * m * qq - std::fabs(tol * qq), std::fabs(e * qq))) {
        e = d;
        d = pp / qq;
      } else {
        d = m;
        e = m;
      }
    } else {
      d = m;
      e = m;
    }
    lo = hi;
    flo = fhi;
    hi += std::fabs(d) > tol ? d : (m > 0 ? tol : -tol);
    fhi = f(hi);
  }
  return hi;
}

}  // namespace

std::pair<double, double> inverse_beta_pair_708(double alpha, double p, double q) {
  if (alpha <= 0) return {0, 1};
  if (alpha >= 1) return {1, 0};
  const bool flipped = alpha > 0.5;
  const double pp = flipped ? q : p;
  const double qq = flipped ? p : q;
  const double a = flipped ? 1 - alpha : alpha;
  const double ln_b = log_beta_708(pp, qq);
  const double z = stats::normal_inverse_number(a, 0, 1).value_or(0);
  double x = 0;
  if (pp > 1 && qq > 1) {
    const double r = (z * z - 3) / 6;
    const double s = 1 / (2 * pp - 1);
    const double t = 1 / (2 * qq - 1);
    const double h = 2 / (s + t);
    const double w = -z * std::sqrt(h + r) / h - (t - s) * (r + 0.8333333333333334 - 2 / (3 * h));
    x = pp / (pp + qq * std::exp(2 * w));
  } else {
    const double t = 1 / (9 * qq);
    const double c = 2 * qq * std::pow(1 - t - z * std::sqrt(t), 3);
    if (c < 0) {
      x = -std::expm1((std::log1p(-a) + std::log(qq) + ln_b) / qq);
    } else if (4 * pp + 2 * qq - 2 <= c) {
      x = std::exp((std::log(a) + std::log(pp) + ln_b) / pp);
    } else {
      x = 1 - 2 / ((4 * pp + 2 * qq - 2) / c + 1);
    }
  }
  if (x >= 1) x = 0.999999;
  if (x <= 0) x = 1e-06;
  const double e = std::fmax(2 * (-5 / (pp * pp) - std::pow(a, -0.2) - 13), -300);
  const double acu = std::fmin(std::pow(10.0, e), 4.930380657631324e-32);

  auto residual = [&](double v) { return beta_i_impl(false, pp, qq, v, 1 - v) - a; };
  double y = residual(x);
  double f = beta_density_708(pp, qq, x);
  double best_x = x, best = std::fabs(y);
  double prev = 1, prev_y = 0, last_square = 1;
  bool started = false;
  int tries = 0;
  for (int step = 0; step < 500; ++step) {
    if (!(std::isfinite(f) && f != 0)) break;
    if (!started || (y > 0) != (prev_y > 0)) {
      prev = started ? std::fmax(last_square, 2.2250738585072014e-308) : 1;
      started = true;
    }
    const double adj0 = y / f;
    if (prev <= acu || adj0 * adj0 <= acu) break;
    double g = 1, next = x, square = 0;
    bool found = false;
    do {
      ++tries;
      const double adj = adj0 * g;
      square = adj * adj;
      if (square < prev) {
        next = x - adj;
        if (next > 0 && next < 1) {
          found = true;
          break;
        }
      }
      g /= 3;
    } while (tries < 700);
    if (!found || std::fabs(next - x) <= std::fabs(x) * 0x1p-53) break;
    last_square = square;
    x = next;
    prev_y = y;
    y = residual(x);
    f = beta_density_708(pp, qq, x);
    if (std::fabs(y) < best) {
      best = std::fabs(y);
      best_x = x;
    }
  }
  x = best_x;
  if (!std::isfinite(x)) x = brent_root(pp, qq, a);
  return flipped ? std::pair{1 - x, x} : std::pair{x, 1 - x};
}

double f_inverse_708(bool lower, double alpha, double d1, double d2) {
  double g = 0, h = 0;
  if (lower) {
    std::tie(g, h) = inverse_beta_pair_708(alpha, d1 / 2, d2 / 2);
  } else {
    std::tie(h, g) = inverse_beta_pair_708(alpha, d2 / 2, d1 / 2);
  }
  if (g == 0) return 0;
  double log_g = 0, log_h = 0;
  if (g <= h) {
    log_g = std::log(g);
    log_h = beta_series::log1p(-g);
  } else {
    log_h = std::log(h);
    log_g = beta_series::log1p(-h);
  }
  CompensatedSum e;
  e.add(std::log(d2));
  e.add(log_g);
  e.add(-std::log(d1));
  e.add(-log_h);
  return e.exp();
}

}  // namespace calc::gamma_beta
