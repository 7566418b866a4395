#pragma once
// Numerical functions of the distributions that have no closed form: the standard normal
// distribution and its inverse, log-gamma, the regularised incomplete gamma and beta
// functions with their inverses, and a safeguarded numeric inverse of a distribution
// function. Pure 64-bit arithmetic: no state, no allocation, safe on any thread. Every
// iteration is bounded.

#include <utility>

namespace sim::special {

inline constexpr double EPS = 0x1p-52;
inline constexpr double FPMIN = 0x1p-970;
inline constexpr double TINY = 0x1p-1022;
inline constexpr double TOL = 0x1p-26;

// Standard normal quantile: Acklam's rational approximation refined by one Halley step.
double norm_inv_cdf(double p);
// Standard normal distribution function.
double norm_cdf(double x);
// ln Φ(x), accurate also where Φ(x) underflows (far lower tail).
double ln_norm_cdf(double x);
// ln Γ(x): Lanczos (g = 7, nine terms), with the reflection formula below 1/2.
double ln_gamma(double x);

struct GammaPair {
  double p;  // P(a, x)
  double q;  // Q(a, x) = 1 - P(a, x)
};
// Regularised lower incomplete gamma P(a, x) and its complement.
double gammp(double a, double x);
double gammq(double a, double x);
GammaPair gamm_pq(double a, double x);
// P and Q by an 18-point quadrature; used for a >= 300.
GammaPair gamm_quad(double a, double x);

// Regularised incomplete beta I_x(a, b) and the continued fraction it evaluates.
double betai(double a, double b, double x);
// The same with the complement y = 1 - x given by a caller who knows it more exactly than
// 1 - x rounds (a probability near 1, a ratio formed from its other side).
double betai(double a, double b, double x, double y);
double betacf(double a, double b, double x);

// The x with P(a, x) = p; with `match_q` set the iteration matches Q(a, x) = q instead,
// which keeps relative accuracy where Q is the small side.
double inv_gamm(bool match_q, double p, double q, double a);
// The x with I_x(a, b) = p.
double inv_betai(double p, double a, double b);

// The x in [lo, hi] with F(x) = p, by a bracketed Newton method that falls back to
// bisection. `slope` is F's derivative (a value <= 0 or not finite means none).
template <class F, class S>
double quantile_by_inversion(double p, double lo, double hi, double x0, F&& cdf, S&& slope);

}  // namespace sim::special

#include "sim/special_inversion.h"
