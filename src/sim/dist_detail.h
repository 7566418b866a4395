#pragma once
// Parameterisations shared by the distribution functions, the curves and validation.
// Internal to the dist module's sources.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "sim/dist.h"
#include "sim/special.h"

namespace sim::dist::detail {

inline constexpr double TINY = 0x1p-1022;
// Counts at or above 2^53 no longer step by one in a double; a counting search never walks
// past this, and validation keeps every count well below it (COUNT_LIMIT).
inline constexpr double COUNT_CEILING = 0x1p53;
inline constexpr double COUNT_LIMIT = 1e15;
// A cumulative probability of these kinds sums the probabilities of counts: some tens of
// standard deviations of them for a Hypergeometric (√population at most), up to all n for a
// Beta-Binomial, whose tails are not exponential. These limits keep one draw within a few
// milliseconds.
inline constexpr double HYPERGEOMETRIC_LIMIT = 1e9;
inline constexpr double BETA_BINOMIAL_LIMIT = 1e5;

struct LogParams {
  double mu;
  double sigma;
};
// The underlying normal of a Lognormal given by its arithmetic mean and sd.
inline LogParams lognormal_params(const Lognormal& d) {
  const double ratio = d.sd / d.mean;
  const double s2 = std::log1p(ratio * ratio);
  return {std::log(d.mean) - s2 / 2, std::sqrt(s2)};
}

inline std::pair<double, double> mod_pert_shape(const ModifiedPert& d) {
  const double r = d.max - d.min;
  if (!(r > 0)) return {3, 3};
  const double a = 1 + d.gamma * (d.likely - d.min) / r;
  const double b = 1 + d.gamma * (d.max - d.likely) / r;
  if (!(a > 0 && b > 0)) return {3, 3};
  return {a, b};
}

// The area factor of a trapezoid: the plateau height is 1/A.
inline double trapezoid_area(const Trapezoidal& d) { return (d.a - d.min) / 2 + (d.b - d.a) + (d.max - d.b) / 2; }

inline double ln_choose(double a, double b) {
  return special::ln_gamma(a + 1) - special::ln_gamma(b + 1) - special::ln_gamma(a - b + 1);
}
inline double ln_beta(double a, double b) {
  return special::ln_gamma(a) + special::ln_gamma(b) - special::ln_gamma(a + b);
}

// The lowest and highest count of a Hypergeometric.
inline std::pair<double, double> hypergeometric_range(const Hypergeometric& d) {
  return {std::max(d.successes + d.draws - d.population, 0.0), std::min(d.successes, d.draws)};
}

// A key that orders doubles by the IEEE 754 total order (-0 before +0, NaNs at the ends).
inline std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  if (bits < 0) bits ^= INT64_MAX;
  return bits;
}

inline double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// ln(1 - p) of a Logarithmic.
inline double logarithmic_ln(const Logarithmic& d) { return std::log1p(-d.p); }

}  // namespace sim::dist::detail
