#include "sim/special.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace sim::special {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double LN_SQRT_2PI = 0.9189385332046727;
constexpr double SQRT_2PI = 2.5066282746310002;

// Acklam's rational approximation of the normal quantile, before refinement.
double acklam(double p) {
  static constexpr std::array<double, 6> a = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                              1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr std::array<double, 5> b = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                              6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr std::array<double, 6> c = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                              -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr std::array<double, 4> d = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                              3.754408661907416e+00};
  if (p < 0.02425) {
    const double q = std::sqrt(-2 * std::log(p));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  const double q = p - 0.5;
  const double r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

// ln of the prefactor x^a e^-x / Γ(a) of the incomplete gamma function.
double ln_gamma_prefactor(double a, double x) { return a * std::log(x) - x - ln_gamma(a); }

// One step of the modified Lentz evaluation of a continued fraction with partial numerator
// an and denominator bn: updates the running c and d and returns the factor for the value.
double lentz_step(double an, double bn, double& c, double& d) {
  d = bn + an * d;
  if (std::fabs(d) < FPMIN) d = FPMIN;
  c = bn + an / c;
  if (std::fabs(c) < FPMIN) c = FPMIN;
  d = 1 / d;
  return d * c;
}

// The series of P(a, x), without its prefactor.
double gamma_series(double a, double x) {
  double ap = a;
  double term = 1 / a;
  double sum = term;
  for (int i = 0; i < 300; ++i) {
    ap += 1;
    term *= x / ap;
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * EPS) break;
  }
  return sum;
}

// The continued fraction of Q(a, x) (modified Lentz), without its prefactor.
double gamma_fraction(double a, double x) {
  double b = x + 1 - a;
  double c = 1 / FPMIN;
  double d = 1 / b;
  double h = d;
  for (int i = 1; i <= 300; ++i) {
    b += 2;
    const double del = lentz_step(-i * (i - a), b, c, d);
    h *= del;
    if (std::fabs(del - 1) <= EPS) break;
  }
  return h;
}

double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

}  // namespace

double norm_inv_cdf(double p) {
  if (std::isnan(p)) return NaN;
  if (p <= 0) return -INF;
  if (p >= 1) return INF;
  if (p > 0.5) return -norm_inv_cdf(1 - p);
  const double x = acklam(p);
  const double d = std::exp(-x * x / 2) / SQRT_2PI;
  if (!(d > TINY)) return x;
  const double e = norm_cdf(x) - p;
  const double u = e / d;
  return x - u / (1 + x * u / 2);
}

double norm_cdf(double x) {
  if (std::isnan(x)) return NaN;
  if (x >= 0) return (gammp(0.5, x * x / 2) + 1) / 2;
  return gammq(0.5, x * x / 2) / 2;
}

double ln_norm_cdf(double x) {
  if (std::isnan(x)) return NaN;
  // Above -5, Φ is far from underflow and its logarithm is taken directly.
  if (x >= -5) return std::log(norm_cdf(x));
  // Below, Φ(x) = Q(1/2, x²/2)/2 with Q by its continued fraction, kept in logarithms.
  const double t = x * x / 2;
  return ln_gamma_prefactor(0.5, t) + std::log(gamma_fraction(0.5, t)) - std::numbers::ln2;
}

double ln_gamma(double x) {
  static constexpr std::array<double, 9> c = {0.99999999999980993,  676.5203681218851,    -1259.1392167224028,
                                              771.3234287776531,    -176.6150291621406,   12.507343278686905,
                                              -0.13857109526572012, 9.984369578019572e-6, 1.5056327351493116e-7};
  if (x < 0.5) return std::log(std::numbers::pi / std::sin(std::numbers::pi * x)) - ln_gamma(1 - x);
  const double y = x - 1;
  const double t = y + 7.5;
  double s = c[0];
  for (int i = 1; i < 9; ++i) s += c[i] / (y + i);
  return (y + 0.5) * std::log(t) + LN_SQRT_2PI - t + std::log(s);
}

GammaPair gamm_pq(double a, double x) {
  if (!(a > 0) || std::isnan(x)) return {NaN, NaN};
  if (x <= 0) return {0, 1};
  if (x == INF) return {1, 0};
  if (a >= 300) return gamm_quad(a, x);
  const double g = std::exp(ln_gamma_prefactor(a, x));
  if (x < a + 1) {
    const double p = clamp01(g * gamma_series(a, x));
    return {p, 1 - p};
  }
  const double q = clamp01(g * gamma_fraction(a, x));
  return {1 - q, q};
}

double gammp(double a, double x) { return gamm_pq(a, x).p; }
double gammq(double a, double x) { return gamm_pq(a, x).q; }

GammaPair gamm_quad(double a, double x) {
  // The widely published 18-node set of this quadrature: its nodes crowd towards the
  // integral's start, where the integrand holds its mass.
  static constexpr std::array<double, 18> y = {
      0.0021695375159141994, 0.011413521097787704, 0.027972308950302116, 0.051727015600492421, 0.082502225484340941,
      0.12007019910960293,   0.16415283300752470,  0.21442376986779355,  0.27051082840644336,  0.33199876341447887,
      0.39843234186401943,   0.46931971407375483,  0.54413605556657973,  0.62232745288031077,  0.70331500465597174,
      0.78649910768313447,   0.87126389619061517,  0.95698180152629142};
  static constexpr std::array<double, 18> w = {
      0.0055657196642445571, 0.012915947284065419, 0.020181515297735382, 0.027298621498568734, 0.034213810770299537,
      0.040875750923643261,  0.047235083490265582, 0.053244713977759692, 0.058860144245324798, 0.064039797355015485,
      0.068745323835736408,  0.072941885005653087, 0.076598410645870640, 0.079687828912071670, 0.082187266704339706,
      0.084078218979661945,  0.085346685739338721, 0.085983275670394821};
  const double a1 = a - 1;
  const double s = std::sqrt(a1);
  const double ln_a1 = std::log(a1);
  const double xu = x > a1 ? std::max(a1 + 11.5 * s, x + 6 * s) : std::max(0.0, std::min(a1 - 7.5 * s, x - 5 * s));
  double sum = 0;
  for (std::size_t j = 0; j < y.size(); ++j) {
    const double t = x + (xu - x) * y[j];
    if (t > 0) sum += w[j] * std::exp(-(t - a1) + a1 * (std::log(t) - ln_a1));
  }
  const double ans = std::exp(a1 * (ln_a1 - 1) - ln_gamma(a)) * (xu - x) * sum;
  if (x > a1) {
    const double q = clamp01(ans);
    return {1 - q, q};
  }
  const double p = ans < 0 ? std::min(-ans, 1.0) : 0.0;
  return {p, 1 - p};
}

double betacf(double a, double b, double x) {
  const double qab = a + b;
  const double qap = a + 1;
  const double qam = a - 1;
  double c = 1;
  double d = 1 - qab * x / qap;
  if (std::fabs(d) < FPMIN) d = FPMIN;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 300; ++m) {
    const int m2 = 2 * m;
    h *= lentz_step(m * (b - m) * x / ((qam + m2) * (a + m2)), 1, c, d);
    const double del = lentz_step(-(a + m) * (qab + m) * x / ((a + m2) * (qap + m2)), 1, c, d);
    h *= del;
    if (std::fabs(del - 1) <= EPS) break;
  }
  return h;
}

double betai(double a, double b, double x) { return betai(a, b, x, 1 - x); }

double betai(double a, double b, double x, double y) {
  if (!(a > 0) || !(b > 0) || std::isnan(x) || std::isnan(y)) return NaN;
  if (x <= 0) return 0;
  if (y <= 0) return 1;
  // Each logarithm from the side that is known exactly.
  const double ln_x = y < 0.5 ? std::log1p(-y) : std::log(x);
  const double ln_y = x < 0.5 ? std::log1p(-x) : std::log(y);
  const double bt = std::exp(ln_gamma(a + b) - ln_gamma(a) - ln_gamma(b) + a * ln_x + b * ln_y);
  if (x < (a + 1) / (a + b + 2)) return clamp01(bt * betacf(a, b, x) / a);
  return clamp01(1 - bt * betacf(b, a, y) / b);
}

namespace {

// The starting z of the gamma and beta inverses: a rational approximation of the normal
// quantile at pp (pp <= 1/2), with the sign of the upper half.
double rough_z(double p) {
  const double pp = p < 0.5 ? p : 1 - p;
  const double t = std::sqrt(-2 * std::log(pp));
  const double z = (2.30753 + 0.27061 * t) / (1 + t * (0.99229 + 0.04481 * t)) - t;
  return p < 0.5 ? -z : z;
}

}  // namespace

double inv_gamm(bool match_q, double p, double q, double a) {
  if (std::isnan(p) || std::isnan(q) || !(a > 0)) return NaN;
  if (p <= 0) return 0;
  if (p >= 1) return INF;
  const double a1 = a - 1;
  const double gln = ln_gamma(a);
  double ln_a1 = 0;
  double afac = 0;
  double x = 0;
  if (a > 1) {
    ln_a1 = std::log(a1);
    afac = std::exp(a1 * (ln_a1 - 1) - gln);
    const double z = rough_z(p);
    x = std::max(a * std::pow(1 - 1 / (9 * a) - z / (3 * std::sqrt(a)), 3), 1e-3);
  } else {
    const double t = 1 - a * (0.253 + a * 0.12);
    x = p < t ? std::pow(p / t, 1 / a) : 1 - std::log(1 - (p - t) / (1 - t));
  }
  for (int j = 0; j < 12; ++j) {
    if (x <= 0) return 0;
    const double w =
        a > 1 ? afac * std::exp(-(x - a1) + a1 * (std::log(x) - ln_a1)) : std::exp(-x + a1 * std::log(x) - gln);
    if (!(w > 0)) return x;
    const GammaPair pq = gamm_pq(a, x);
    const double err = match_q ? q - pq.q : pq.p - p;
    const double u = err / w;
    const double step = u / (1 - 0.5 * std::min(1.0, u * (a1 / x - 1)));
    const double before = x;
    x -= step;
    if (x <= 0) x = 0.5 * before;
    if (std::fabs(step) < x * TOL) break;
  }
  return x;
}

double inv_betai(double p, double a, double b) {
  if (std::isnan(p) || !(a > 0) || !(b > 0)) return NaN;
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  const double a1 = a - 1;
  const double b1 = b - 1;
  double x = 0;
  if (a >= 1 && b >= 1) {
    const double z = rough_z(p);
    const double al = (z * z - 3) / 6;
    const double h = 2 / (1 / (2 * a - 1) + 1 / (2 * b - 1));
    const double w =
        z * std::sqrt(al + h) / h - (1 / (2 * b - 1) - 1 / (2 * a - 1)) * (al + 0.8333333333333334 - 2 / (3 * h));
    x = a / (a + b * std::exp(2 * w));
  } else {
    const double lna = std::log(a / (a + b));
    const double lnb = std::log(b / (a + b));
    const double t = std::exp(a * lna) / a;
    const double u = std::exp(b * lnb) / b;
    const double w = t + u;
    x = p < t / w ? std::pow(a * w * p, 1 / a) : 1 - std::pow(b * w * (1 - p), 1 / b);
  }
  const double afac = -ln_gamma(a) - ln_gamma(b) + ln_gamma(a + b);
  for (int j = 0; j < 12; ++j) {
    if (x == 0 || x == 1) return x;
    const double w = std::exp(a1 * std::log(x) + b1 * std::log1p(-x) + afac);
    if (!(w > 0)) break;
    const double err = betai(a, b, x) - p;
    const double u = err / w;
    const double step = u / (1 - 0.5 * std::min(1.0, u * (a1 / x - b1 / (1 - x))));
    const double before = x;
    x -= step;
    if (x <= 0) x = 0.5 * before;
    if (x >= 1) x = 0.5 * (before + 1);
    if (j > 0 && std::fabs(step) < x * TOL) break;
  }
  return x;
}

}  // namespace sim::special
