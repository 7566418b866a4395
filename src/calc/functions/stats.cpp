#include "calc/functions/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <vector>

#include "calc/value/quirks.h"

namespace calc::stats {

using value::ErrorValue;

namespace {

Value num_error() { return Value::error(ErrorValue::Num); }
Value div0() { return Value::error(ErrorValue::Div0); }
Value no_match() { return Value::error(ErrorValue::Na, value::kNoMatch); }

// The sorted copy of the input, in storage this thread keeps: once warm, a trial sorts
// without allocating. No kernel calls another while it holds the copy.
std::span<const double> sorted(std::span<const double> xs) {
  thread_local std::vector<double> copy;
  copy.assign(xs.begin(), xs.end());
  std::sort(copy.begin(), copy.end());
  return copy;
}

// A plain left-to-right sum from −0, as the spreadsheet forms its means.
double plain_sum(std::span<const double> xs) {
  double s = -0.0;
  for (double x : xs) s += x;
  return s;
}

// A polynomial by Horner's rule, coefficients from the highest power down.
double horner(std::initializer_list<double> coefficients, double x) {
  double r = 0;
  bool first = true;
  for (double c : coefficients) {
    r = first ? c : r * x + c;
    first = false;
  }
  return r;
}

}  // namespace

Value number_result(double x) {
  if (!std::isfinite(x)) return Value::error(ErrorValue::Num, value::kNotFinite);
  if (x == 0 || std::fpclassify(x) == FP_SUBNORMAL) return Value::number(0);
  return Value::number(x);
}

Value percentile(std::span<const double> xs, double p) {
  if (xs.empty() || !(p >= 0 && p <= 1)) return num_error();
  const std::span<const double> x = sorted(xs);
  const std::size_t n = x.size();
  const double h = p * static_cast<double>(n - 1) + 1;
  const double whole = std::floor(h);
  const auto i = static_cast<std::size_t>(whole);
  const double f = h - whole;
  if (f != 0 && i < n) return number_result(x[i - 1] + f * (x[i] - x[i - 1]));
  return number_result(x[i - 1]);
}

Value percentile_exclusive(std::span<const double> xs, double p) {
  if (xs.empty()) return num_error();
  const std::span<const double> x = sorted(xs);
  const double n = static_cast<double>(x.size());
  const double h = p * (n + 1);
  if (!(h >= 1) || h > n) return num_error();
  const auto i = static_cast<std::size_t>(std::floor(h));
  if (h != static_cast<double>(i)) return number_result(x[i - 1] + (h - static_cast<double>(i)) * (x[i] - x[i - 1]));
  return Value::number(x[i - 1]);
}

Value median(std::span<const double> xs) {
  if (xs.empty()) return num_error();
  if (xs.size() == 1) return number_result(xs[0]);
  const std::span<const double> x = sorted(xs);
  const std::size_t m = x.size() / 2;
  if (x.size() % 2 == 1) return number_result(x[m]);
  const double a = x[m - 1], b = x[m];
  return number_result(a + (b - a) * 0.5);
}

Value nth(std::span<const double> xs, bool largest, double k) {
  const double n = static_cast<double>(xs.size());
  if (xs.empty() || !(k >= 1) || !(k <= n)) return num_error();
  const std::span<const double> x = sorted(xs);
  const auto c = quirks::clamp_to<std::uint64_t>(largest ? n + 1 - k : k, 0);
  const std::size_t index = c == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(c, x.size()) - 1);
  return number_result(x[index]);
}

Value mode(std::span<const double> xs) {
  if (xs.empty()) return no_match();
  thread_local std::vector<std::size_t> order;
  order.resize(xs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal values keep their input order: positions break ties (a stable sort would allocate).
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return xs[a] < xs[b] || (!(xs[b] < xs[a]) && a < b); });
  std::size_t best_length = 0;
  std::size_t best_first = 0;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && xs[order[j]] == xs[order[i]]) ++j;
    // Equal values keep their input order, so a run's first position is its smallest.
    const std::size_t length = j - i, first = order[i];
    if (length >= 2 && (length > best_length || (length == best_length && first < best_first))) {
      best_length = length;
      best_first = first;
    }
    i = j;
  }
  if (best_length == 0) return no_match();
  return number_result(xs[best_first]);
}

Value rank(std::span<const double> xs, bool ascending, double x) {
  if (std::none_of(xs.begin(), xs.end(), [x](double v) { return v == x; })) return no_match();
  std::uint64_t before = 0;
  for (double v : xs)
    if (ascending ? v < x : v > x) ++before;
  return number_result(static_cast<double>(before + 1));
}

Value variance(std::span<const double> xs, bool sample, bool root) {
  if (xs.empty()) return div0();
  const double n = static_cast<double>(xs.size());
  const double s = plain_sum(xs);
  const double mean = s / n;
  double g = -0.0;
  for (double x : xs) g += (x - mean) * (x - mean);
  double q = -0.0;
  for (double x : xs) q += x * x;
  double result = q;
  if (std::isfinite(q)) {
    if (sample && xs.size() == 1) return div0();
    const double s2n = s * s / n;
    const double v = sample ? (q - s2n) / (n - 1) : (q * n - s * s) / (n * n);
    if (!std::isfinite(v)) {
      result = v;
    } else if (std::fabs(s2n / q - 1) > 0.01 && std::fabs(mean / v) <= 1000) {
      // The one-pass estimate is safe when the mean does not dominate the spread.
      result = v;
    } else {
      result = sample ? g / (n - 1) : g / n;
    }
  }
  if (root) result = std::sqrt(result);
  return number_result(result);
}

Value avedev(std::span<const double> xs) {
  if (xs.empty()) return num_error();
  const double n = static_cast<double>(xs.size());
  quirks::AdditiveAccumulator sum;
  for (double x : xs) sum.add(x);
  const double mean = sum.finish() / n;
  quirks::AdditiveAccumulator deviations;
  for (double x : xs) deviations.add(std::fabs(x - mean));
  return number_result(deviations.finish() / n);
}

Value geomean(std::span<const double> xs) {
  if (xs.empty()) return num_error();
  for (double x : xs)
    if (!(x > 0)) return num_error();
  if (xs.size() == 1) return number_result(xs[0]);
  // The product of the significands and the sum of the exponents, kept apart so that the
  // product of many large or small numbers neither overflows nor underflows.
  double m = 1;
  std::int64_t e = 0;
  for (double x : xs) {
    int ex = 0;
    const double frac = std::frexp(x, &ex);  // x = frac · 2^ex, frac in [0.5, 1)
    m *= 2 * frac;
    e += ex - 1;
    if (!std::isfinite(m)) return Value::error(ErrorValue::Num, value::kNotFinite);
  }
  int me = 0;
  m = 2 * std::frexp(m, &me);
  e += me - 1;
  const auto n = static_cast<std::int64_t>(xs.size());
  const std::int64_t q = e / n;
  const std::int64_t r = e - q * n;
  const std::int64_t clamped = std::clamp<std::int64_t>(r, -1000, 1000);
  const double b = std::ldexp(m, static_cast<int>(clamped));
  const double t = std::exp(std::log(b) / static_cast<double>(n));
  double result = std::ldexp(t, static_cast<int>(std::clamp<std::int64_t>(q, -100000, 100000)));
  if (r != clamped)
    result *= std::exp(static_cast<double>(r - clamped) / (static_cast<double>(n) * 1.4426950408889636));
  return number_result(result);
}

Value correl(std::span<const double> xs, std::span<const double> ys, std::uint64_t last_repeats) {
  const std::size_t n = xs.size();
  if (n + last_repeats <= 1 || ys.empty() || ys.size() != n) return div0();
  const double repeats = static_cast<double>(last_repeats);
  const double nn = static_cast<double>(n) + repeats;
  const double mx = (plain_sum(xs) + xs.back() * repeats) / nn;
  const double my = (plain_sum(ys) + ys.back() * repeats) / nn;
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = xs[i] - mx, dy = ys[i] - my;
    const double w = i + 1 == n ? 1 + repeats : 1;
    sxx += w * (dx * dx);
    syy += w * (dy * dy);
    sxy += w * (dx * dy);
  }
  if (sxx == 0 || syy == 0) return div0();
  return number_result((sxy / nn) / (std::sqrt(sxx / nn) * std::sqrt(syy / nn)));
}

double central_erf(double x) {
  const double t = x * x;
  const double p = horner(
      {1.9223877368396887e-4, 1.8052212007856519e-3, 4.481917077177939e-2, 0.14068131264228023, 1.1170334248975802}, t);
  const double q = horner({1.9975156139294637e-5, 6.725141344930594e-4, 1.0463519793879432e-2, 9.227786828023543e-2,
                           0.4546572664299418, 0.9899450977749467},
                          t);
  return x * p / q;
}

double erfc_positive_tail(double x) {
  double n = 0, r = 0;
  if (x <= 4) {
    n = horner(
        {2.853892058798777e-05, 0.0006138066387309209, 0.006348969040437286, 0.04110260172693343, 0.18275463061854574,
         0.5780986302521861, 1.3036192048424995, 2.033449303877523, 2.016719098695491, 0.9999999999999892},
        x);
    r = horner(
        {5.058391992671494e-05, 0.0010879439261419052, 0.011278547023686922, 0.07339642799281594, 0.3295256097389463,
         1.0605339943111198, 2.4670163186997796, 4.081359865933331, 4.582312665466074, 3.1450982657907907},
        x);
  } else {
    n = horner({0.0025465291507224333, 0.022255175677805633, 0.12576669612334676, 0.46212370807529407,
                1.224350916430729, 2.302857616690908, 3.0076650786628667, 2.481518602470922, 1.0001666513688992},
               x);
    r = horner({0.004513605399641127, 0.03944627183270594, 0.22517246755925643, 0.8388160818923082, 2.279306526289092,
                4.471532191673217, 6.310184387183285, 6.07899452238681, 3.6109180444465694},
               x);
  }
  return std::exp(-x * x) * n / (1 + x * r);
}

Value normal(bool cumulative, double x, double mean, double sd) {
  if (!(sd > 0)) return num_error();
  const double z = (x - mean) / sd;
  if (!cumulative) return number_result(std::exp(-z * z / 2) / 2.5066282746310002 / sd);
  const double y = std::fabs(z);
  double h = 0;  // the upper tail beyond |z|
  if (!(y > 38.6)) {
    const double m = y * 0.7071067811865476;
    if (m < 0.5) {
      h = (1 - central_erf(m)) * 0.5;
    } else if (y < 3) {
      const double a = horner({0.0352624965998911, 0.700383064443688, 6.37396220353165, 33.912866078383,
                               112.079291497871, 221.213596169931, 220.206867912376},
                              y);
      const double b = horner({0.0883883476483184, 1.75566716318264, 16.064177579207, 86.7807322029461,
                               296.564248779674, 637.333633378831, 793.826512519948, 440.413735824752},
                              y);
      h = std::exp(-y * y / 2) * a / b;
    } else {
      h = erfc_positive_tail(m) * 0.5;
    }
  }
  return number_result(z > 0 ? 1 - h : h);
}

std::optional<double> normal_inverse_number(double p, double mean, double sd) {
  if (!(p > 0 && p < 1) || !(sd > 0)) return std::nullopt;
  constexpr double kSqrt2 = 1.4142135623730951;
  const double f = 2 * (p - 0.5);
  const double g = std::fabs(f);
  double z = 0;
  if (g <= 0.7071067811865476) {
    const double u = f * f;
    const double num = horner({-0.0004330290706835211, 0.027356373384411086, -0.3322941145347177, 1.6281100544846556,
                               -3.9757965734067304, 5.1435404286931545, -3.3766357514145087, 0.886226925452758},
                              u);
    const double den = horner({-0.002646479498649158, 0.07626943316586525, -0.6700174948333386, 2.7010353983086173,
                               -5.758642552888369, 6.7259595602369355, -4.0719248245651825, 1.0},
                              u);
    z = f * num / den * kSqrt2;
  } else if (p >= 0.075 && p <= 0.9375) {
    const double s = std::sqrt(-std::log1p(-g));
    if (g <= 0.85) {
      const double w = f * f;
      const double m = w * horner({0.25847255069830466, -2.3976335414463774, -3.0532108554060295, 30.976557991052122,
                                   -39.367053299570436, 5.408036523806584, 7.990196417932504},
                                  w);
      const double l = w * horner({-13.421522241839597, 47.829918125451506, -43.13381861299162, -6.567659888139633,
                                   14.39632192561636},
                                  w);
      z = s * (0.275023361607254 + m) / (1 + l);
    } else {
      const double w = g - 0.87890625;
      const double m = w * horner({-2268.4679387671704, 3792.9191227856427, 7896.77800715066, -7373.827195352679,
                                   -2404.4850291650655, 3986.6800664834323, -1516.411994362311, 266.5928863464388,
                                   -22.671853278015895},
                                  w);
      const double l =
          w * horner({-2326.6036307843597, 830.4309565647657, 11958.593279730147, -5599.514967112206, -7097.07852248484,
                      6685.428862859329, -2257.3172698821236, 374.84477038951684, -30.785006938269603},
                     w);
      z = s * (0.7544123359505395 + m) / (1 + l);
    }
    z *= kSqrt2;
    if (f < 0) z = -z;
  } else {
    // The tails of Wichura's algorithm AS 241.
    double r = std::sqrt(-std::log(p < 0.5 ? p : 1 - p));
    if (r <= 5) {
      r -= 1.6;
      z = horner({7.7454501427834140764e-4, .0227238449892691845833, .24178072517745061177, 1.27045825245236838258,
                  3.64784832476320460504, 5.7694972214606914055, 4.6303378461565452959, 1.42343711074968357734},
                 r) /
          horner({1.05075007164441684324e-9, 5.475938084995344946e-4, .0151986665636164571966, .14810397642748007459,
                  .68976733498510000455, 1.6763848301838038494, 2.05319162663775882187, 1.},
                 r);
    } else {
      r -= 5;
      z = horner({2.01033439929228813265e-7, 2.71155556874348757815e-5, .0012426609473880784386, .026532189526576123093,
                  .29656057182850489123, 1.7848265399172913358, 5.4637849111641143699, 6.6579046435011037772},
                 r) /
          horner({2.04426310338993978564e-15, 1.4215117583164458887e-7, 1.8463183175100546818e-5,
                  7.868691311456132591e-4, .0148753612908506148525, .13692988092273580531, .59983220655588793769, 1.},
                 r);
    }
    if (p < 0.5) z = -z;
  }
  return mean + sd * z;
}

Value normal_inverse(double p, double mean, double sd) {
  const auto x = normal_inverse_number(p, mean, sd);
  if (!x) return num_error();
  return number_result(*x);
}

}  // namespace calc::stats
