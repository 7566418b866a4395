#pragma once
// The body of sim::special::quantile_by_inversion (a template, so the distribution function
// inlines into the search). Included by special.h only.

#include <algorithm>
#include <cmath>

namespace sim::special {

template <class F, class S>
double quantile_by_inversion(double p, double lo, double hi, double x0, F&& cdf, S&& slope) {
  if (p <= 0) return lo;
  if (p >= 1) return hi;
  const double first_step = (x0 == 0 || std::isnan(x0)) ? 1.0 : std::fabs(x0);
  double s = first_step;
  double a = std::max(x0, lo);
  for (int i = 0; i < 200 && a > lo && cdf(a) > p; ++i) {
    a = std::max(a - s, lo);
    s *= 2;
  }
  double low = a;
  s = first_step;
  double b = std::max(x0, lo);
  for (int i = 0; i < 200 && b < hi && cdf(b) < p; ++i) {
    b = std::min(b + s, hi);
    s *= 2;
  }
  double up = b;
  double x = std::clamp(x0, low, up);
  if (std::isnan(x)) x = low;
  for (int i = 0; i < 120; ++i) {
    const double e = cdf(x) - p;
    if (e == 0) return x;
    if (e > 0) {
      up = x;
    } else {
      low = x;
    }
    const double f = slope(x);
    double next = std::nan("");
    if (f > 0 && f < HUGE_VAL) next = x - e / f;
    if (!std::isfinite(next) || !(next > low && next < up)) next = (low + up) / 2;
    x = next;
    if (up - low <= 1e-15 * std::max(std::fabs(x), TINY)) break;
  }
  return x;
}

}  // namespace sim::special
