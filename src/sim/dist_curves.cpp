// Curves, means, supports and shown values of every kind.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "sim/dist.h"
#include "sim/dist_detail.h"
#include "sim/dist_table.h"
#include "sim/special.h"

namespace sim::dist {

namespace sp = sim::special;
using detail::TINY;
using table::is_whole;

namespace {

constexpr double EULER_GAMMA = 0.5772156649015329;
using Opt = std::optional<double>;

// --- density shape (x finite) ---

// max(cdf(k) − cdf(k − 1), 0) with k = x rounded half away from zero.
Opt mass_at(const Dist& d, double x) {
  const double k = std::round(x);
  return std::max(d.cdf(k) - d.cdf(k - 1), 0.0);
}

// Curve shapes are defined up to a factor of the parameters. The defining formulas of some
// kinds leave the range of a double for large shapes (Gamma(400) peaks near e^1990, a
// Beta(2000, 2000) stays below e^-2700): there the curve is scaled so that its peak is 1.
// `log_peak` is the formula's logarithm at its mode; within ±700 the formula stands as
// defined.
double scaled_exp(double log_value, double log_peak) {
  return std::exp(std::fabs(log_peak) > 700 ? log_value - log_peak : log_value);
}

// ln of t^(k−1)·e^(−t) at its mode, t = k − 1 (for k > 1; the curve falls from 0 otherwise).
double gamma_log_peak(double k) { return k > 1 ? (k - 1) * (std::log(k - 1) - 1) : 0.0; }

// u^(a−1)·(1 − u)^(b−1) in logarithms, at u and at its mode (when it has an inner one).
double beta_shape(double a, double b, double min, double max, double x) {
  if (!(min < x && x < max)) return 0;
  const double u = (x - min) / (max - min);
  const double log_value = (a - 1) * std::log(u) + (b - 1) * std::log1p(-u);
  double log_peak = 0;
  if (a > 1 && b > 1) {
    const double m = (a - 1) / (a + b - 2);
    log_peak = (a - 1) * std::log(m) + (b - 1) * std::log1p(-m);
  }
  return scaled_exp(log_value, log_peak);
}

double gamma_shape(double k, double t) {
  return t <= 0 ? 0.0 : scaled_exp((k - 1) * std::log(t) - t, gamma_log_peak(k));
}

template <class D>
Opt density_of(const Dist& whole, const D& d, double x) {
  using T = D;
  if constexpr (std::is_same_v<T, Triangular>) {
    if (x < d.min || x > d.max) return 0.0;
    if (x < d.likely) return (x - d.min) / std::max(d.likely - d.min, TINY);
    return (d.max - x) / std::max(d.max - d.likely, TINY);
  } else if constexpr (std::is_same_v<T, BetaPert>) {
    const auto [a, b] = Dist::pert_shape(d.min, d.likely, d.max);
    return beta_shape(a, b, d.min, d.max, x);
  } else if constexpr (std::is_same_v<T, ModifiedPert>) {
    const auto [a, b] = detail::mod_pert_shape(d);
    return beta_shape(a, b, d.min, d.max, x);
  } else if constexpr (std::is_same_v<T, Beta>) {
    return beta_shape(d.alpha, d.beta, d.min, d.max, x);
  } else if constexpr (std::is_same_v<T, Lognormal>) {
    if (x <= 0) return 0.0;
    const auto [mu, sigma] = detail::lognormal_params(d);
    const double t = (std::log(x) - mu) / sigma;
    return std::exp(-t * t / 2) / x;
  } else if constexpr (std::is_same_v<T, Normal>) {
    const double t = (x - d.mean) / d.sd;
    return std::exp(-t * t / 2);
  } else if constexpr (std::is_same_v<T, Uniform>) {
    return (d.min <= x && x <= d.max) ? 1.0 : 0.0;
  } else if constexpr (std::is_same_v<T, Reciprocal>) {
    return (d.min <= x && x <= d.max) ? 1 / x : 0.0;
  } else if constexpr (std::is_same_v<T, Exponential>) {
    return x < 0 ? 0.0 : std::exp(-d.rate * x);
  } else if constexpr (std::is_same_v<T, Gamma> || std::is_same_v<T, Erlang>) {
    double shape = 0;
    if constexpr (std::is_same_v<T, Gamma>) {
      shape = d.shape;
    } else {
      shape = d.k;
    }
    return gamma_shape(shape, x / d.scale);
  } else if constexpr (std::is_same_v<T, ChiSquared>) {
    return gamma_shape(d.df / 2, x / 2);
  } else if constexpr (std::is_same_v<T, InverseGamma>) {
    if (x <= 0) return 0.0;
    // x^(−shape−1)·e^(−scale/x), whose mode is scale/(shape + 1).
    const double a1 = d.shape + 1;
    return scaled_exp(-a1 * std::log(x) - d.scale / x, -a1 * (std::log(d.scale / a1) + 1));
  } else if constexpr (std::is_same_v<T, Weibull>) {
    return x <= 0 ? 0.0 : std::pow(x / d.scale, d.shape - 1) * std::exp(-std::pow(x / d.scale, d.shape));
  } else if constexpr (std::is_same_v<T, Rayleigh>) {
    return x <= 0 ? 0.0 : x * std::exp(-x * x / (2 * d.scale * d.scale));
  } else if constexpr (std::is_same_v<T, Frechet>) {
    return x <= 0 ? 0.0 : std::pow(x / d.scale, -1 - d.shape) * std::exp(-std::pow(x / d.scale, -d.shape));
  } else if constexpr (std::is_same_v<T, Logistic>) {
    const double e = std::exp(-(x - d.mean) / d.scale);
    return e / ((1 + e) * (1 + e));
  } else if constexpr (std::is_same_v<T, StudentT>) {
    const double t = (x - d.mid) / d.scale;
    return std::pow(1 + t * t / d.df, -(d.df + 1) / 2);
  } else if constexpr (std::is_same_v<T, GumbelMax> || std::is_same_v<T, GumbelMin>) {
    double t = (x - d.mode) / d.scale;
    if constexpr (std::is_same_v<T, GumbelMax>) t = -t;
    return std::exp(t - std::exp(t));
  } else if constexpr (std::is_same_v<T, Laplace>) {
    return std::exp(-std::fabs(x - d.mean) / d.scale);
  } else if constexpr (std::is_same_v<T, Cauchy>) {
    const double t = (x - d.mid) / d.scale;
    return 1 / (1 + t * t);
  } else if constexpr (std::is_same_v<T, F>) {
    if (x <= 0) return 0.0;
    // In logarithms: the powers overflow one by one long before their quotient does.
    return std::exp(d.df1 / 2 * std::log(d.df1 * x) + d.df2 / 2 * std::log(d.df2) - std::log(x) -
                    (d.df1 + d.df2) / 2 * std::log(d.df2 + d.df1 * x));
  } else if constexpr (std::is_same_v<T, Pareto>) {
    // xmin^shape / x^(shape+1), in logarithms for the same reason.
    return x < d.xmin ? 0.0 : std::exp(d.shape * std::log(d.xmin) - (d.shape + 1) * std::log(x));
  } else if constexpr (std::is_same_v<T, LogLogistic>) {
    if (x <= 0) return 0.0;
    const double r = std::pow(x / d.scale, d.shape);
    return r / (x * (1 + r) * (1 + r));
  } else if constexpr (std::is_same_v<T, InverseGaussian>) {
    if (x <= 0) return 0.0;
    return std::sqrt(1 / (x * x * x)) * std::exp(-d.shape * (x - d.mean) * (x - d.mean) / (2 * d.mean * d.mean * x));
  } else if constexpr (std::is_same_v<T, PowerFunction>) {
    if (!(d.min < x && x <= d.max)) return 0.0;
    return std::pow((x - d.min) / (d.max - d.min), d.shape - 1);
  } else if constexpr (std::is_same_v<T, Trapezoidal>) {
    if (x < d.min || x > d.max) return 0.0;
    if (x < d.a) return d.a <= d.min ? 1.0 : (x - d.min) / (d.a - d.min);
    if (x <= d.b) return 1.0;
    return d.max <= d.b ? 1.0 : (d.max - x) / (d.max - d.b);
  } else if constexpr (std::is_same_v<T, Cosine>) {
    if (x < d.min || x > d.max) return 0.0;
    // 1 + cos(π(x − c)/h) as 2·sin²(π·r/(2h)), r the distance to the nearer end: the
    // same curve without the cancellation of 1 + cos near the ends.
    const double h = (d.max - d.min) / 2;
    const double s = std::sin(std::numbers::pi * std::min(x - d.min, d.max - x) / (2 * h));
    return 2 * s * s;
  } else if constexpr (std::is_same_v<T, Histogram>) {
    if (x < d.min || x > d.max || d.weights.empty()) return 0.0;
    const double n = static_cast<double>(d.weights.size());
    const double w = (d.max - d.min) / n;
    const double i = std::min(std::floor((x - d.min) / w), n - 1);
    return d.weights[static_cast<std::size_t>(std::max(i, 0.0))];
  } else if constexpr (std::is_same_v<T, Cumulative>) {
    const auto& pts = d.points;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const Point& a = pts[i];
      const Point& b = pts[i + 1];
      if (a.value <= x && x <= b.value) return b.value <= a.value ? 0.0 : (b.prob - a.prob) / (b.value - a.value);
    }
    return 0.0;
  } else if constexpr (std::is_same_v<T, BetaBinomial>) {
    const double k = std::round(x);
    if (k < 0 || k > d.n) return 0.0;
    return std::exp(detail::ln_choose(d.n, k) + sp::ln_gamma(k + d.alpha) + sp::ln_gamma(d.n - k + d.beta) -
                    sp::ln_gamma(d.n + d.alpha + d.beta) - detail::ln_beta(d.alpha, d.beta));
  } else if constexpr (std::is_same_v<T, Poisson> || std::is_same_v<T, Binomial> || std::is_same_v<T, Geometric> ||
                       std::is_same_v<T, Hypergeometric> || std::is_same_v<T, NegativeBinomial> ||
                       std::is_same_v<T, DiscreteUniform> || std::is_same_v<T, Logarithmic>) {
    return mass_at(whole, x);
  } else if constexpr (std::is_same_v<T, Truncated>) {
    if ((d.lo && x < *d.lo) || (d.hi && x > *d.hi)) return 0.0;
    return d.inner->density(x);
  } else {
    // Discrete, Bernoulli and Resample are drawn as bars.
    return std::nullopt;
  }
}

// --- plot domain ---

PlotDomain range(double lo, double hi) { return {PlotDomain::Range{lo, hi}}; }

// One bar per count from the 0.001 to the 0.999 quantile, or a range past 60 counts.
PlotDomain count_bars(const Dist& d) {
  const double lo = d.quantile(0.001);
  const double hi = d.quantile(0.999);
  if (!(std::floor(hi - lo) + 1 <= 60)) return range(lo, hi);
  PlotDomain::Bars bars;
  for (double k = lo; k <= hi; k += 1) bars.bars.emplace_back(k, d.cdf(k) - d.cdf(k - 1));
  return {std::move(bars)};
}

template <class T>
PlotDomain plot_of(const Dist& whole, const T& d) {
  if constexpr (std::is_same_v<T, Triangular> || std::is_same_v<T, BetaPert> || std::is_same_v<T, ModifiedPert> ||
                std::is_same_v<T, Uniform> || std::is_same_v<T, Cosine> || std::is_same_v<T, Reciprocal> ||
                std::is_same_v<T, Beta> || std::is_same_v<T, PowerFunction> || std::is_same_v<T, Trapezoidal> ||
                std::is_same_v<T, Histogram>) {
    return range(d.min, d.max);
  } else if constexpr (std::is_same_v<T, Normal>) {
    return range(d.mean - 4 * d.sd, d.mean + 4 * d.sd);
  } else if constexpr (std::is_same_v<T, Lognormal>) {
    const auto [mu, sigma] = detail::lognormal_params(d);
    return range(0, std::exp(mu + 4 * sigma));
  } else if constexpr (std::is_same_v<T, Exponential> || std::is_same_v<T, Gamma> || std::is_same_v<T, Weibull> ||
                       std::is_same_v<T, Rayleigh> || std::is_same_v<T, Frechet> || std::is_same_v<T, Erlang> ||
                       std::is_same_v<T, ChiSquared> || std::is_same_v<T, F> || std::is_same_v<T, LogLogistic> ||
                       std::is_same_v<T, InverseGaussian> || std::is_same_v<T, InverseGamma>) {
    return range(0, whole.quantile(0.999));
  } else if constexpr (std::is_same_v<T, Logistic> || std::is_same_v<T, StudentT> || std::is_same_v<T, GumbelMax> ||
                       std::is_same_v<T, Laplace> || std::is_same_v<T, GumbelMin>) {
    return range(whole.quantile(0.001), whole.quantile(0.999));
  } else if constexpr (std::is_same_v<T, Cauchy>) {
    return range(whole.quantile(0.05), whole.quantile(0.95));
  } else if constexpr (std::is_same_v<T, Pareto>) {
    return range(d.xmin, whole.quantile(0.99));
  } else if constexpr (std::is_same_v<T, Cumulative>) {
    if (d.points.empty()) return range(0, 1);
    return range(d.points.front().value, d.points.back().value);
  } else if constexpr (std::is_same_v<T, Bernoulli>) {
    return {PlotDomain::Bars{{{0.0, 1 - d.p}, {1.0, d.p}}}};
  } else if constexpr (std::is_same_v<T, Discrete>) {
    PlotDomain::Bars bars;
    for (const auto& o : d.outcomes) bars.bars.emplace_back(o.value, o.weight);
    return {std::move(bars)};
  } else if constexpr (std::is_same_v<T, Resample>) {
    PlotDomain::Bars bars;
    const double share = 1 / static_cast<double>(d.values.size());
    for (const double v : d.values) {
      if (!bars.bars.empty() && bars.bars.back().first == v) {
        bars.bars.back().second += share;
      } else {
        bars.bars.emplace_back(v, share);
      }
    }
    return {std::move(bars)};
  } else if constexpr (std::is_same_v<T, Truncated>) {
    PlotDomain inner = d.inner->plot_domain();
    auto* bars = std::get_if<PlotDomain::Bars>(&inner.shape);
    if (!bars) return range(whole.quantile(0.001), whole.quantile(0.999));
    PlotDomain::Bars kept;
    double sum = -0.0;
    for (const auto& [v, p] : bars->bars) {
      if ((d.lo && v < *d.lo) || (d.hi && v > *d.hi)) continue;
      kept.bars.emplace_back(v, p);
      sum += p;
    }
    if (sum > 0) {
      for (auto& bar : kept.bars) bar.second /= sum;
    }
    return {std::move(kept)};
  } else {
    // The integer-valued kinds.
    return count_bars(whole);
  }
}

// --- mean ---

template <class T>
Opt mean_of(const T& d) {
  if constexpr (std::is_same_v<T, Triangular>) {
    return (d.min + d.likely + d.max) / 3;
  } else if constexpr (std::is_same_v<T, BetaPert>) {
    return (d.min + 4 * d.likely + d.max) / 6;
  } else if constexpr (std::is_same_v<T, ModifiedPert>) {
    return (d.min + d.gamma * d.likely + d.max) / (d.gamma + 2);
  } else if constexpr (std::is_same_v<T, Beta>) {
    return d.min + d.alpha * (d.max - d.min) / (d.alpha + d.beta);
  } else if constexpr (std::is_same_v<T, Lognormal> || std::is_same_v<T, Normal> || std::is_same_v<T, Logistic> ||
                       std::is_same_v<T, Laplace> || std::is_same_v<T, InverseGaussian>) {
    return d.mean;
  } else if constexpr (std::is_same_v<T, Uniform> || std::is_same_v<T, Cosine> || std::is_same_v<T, DiscreteUniform>) {
    return (d.min + d.max) / 2;
  } else if constexpr (std::is_same_v<T, Exponential>) {
    return 1 / d.rate;
  } else if constexpr (std::is_same_v<T, Geometric>) {
    return 1 / d.p;
  } else if constexpr (std::is_same_v<T, Gamma>) {
    return d.shape * d.scale;
  } else if constexpr (std::is_same_v<T, Erlang>) {
    return d.k * d.scale;
  } else if constexpr (std::is_same_v<T, Poisson>) {
    return d.rate;
  } else if constexpr (std::is_same_v<T, Binomial>) {
    return d.n * d.p;
  } else if constexpr (std::is_same_v<T, ChiSquared>) {
    return d.df;
  } else if constexpr (std::is_same_v<T, Bernoulli>) {
    return d.p;
  } else if constexpr (std::is_same_v<T, NegativeBinomial>) {
    return d.r * (1 - d.p) / d.p;
  } else if constexpr (std::is_same_v<T, Hypergeometric>) {
    return d.successes * d.draws / d.population;
  } else if constexpr (std::is_same_v<T, BetaBinomial>) {
    return d.n * d.alpha / (d.alpha + d.beta);
  } else if constexpr (std::is_same_v<T, Logarithmic>) {
    return -d.p / ((1 - d.p) * detail::logarithmic_ln(d));
  } else if constexpr (std::is_same_v<T, GumbelMax>) {
    return d.mode + EULER_GAMMA * d.scale;
  } else if constexpr (std::is_same_v<T, GumbelMin>) {
    return d.mode - EULER_GAMMA * d.scale;
  } else if constexpr (std::is_same_v<T, Rayleigh>) {
    return 1.2533141373155001 * d.scale;
  } else if constexpr (std::is_same_v<T, Weibull>) {
    return d.scale * std::exp(sp::ln_gamma(1 + 1 / d.shape));
  } else if constexpr (std::is_same_v<T, Frechet>) {
    if (d.shape <= 1) return std::nullopt;
    return d.scale * std::exp(sp::ln_gamma(1 - 1 / d.shape));
  } else if constexpr (std::is_same_v<T, StudentT>) {
    if (d.df > 1) return d.mid;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, F>) {
    if (d.df2 > 2) return d.df2 / (d.df2 - 2);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Pareto>) {
    if (d.shape <= 1) return std::nullopt;
    return d.shape * d.xmin / (d.shape - 1);
  } else if constexpr (std::is_same_v<T, LogLogistic>) {
    if (d.shape <= 1) return std::nullopt;
    return (std::numbers::pi / d.shape) * d.scale / std::sin(std::numbers::pi / d.shape);
  } else if constexpr (std::is_same_v<T, InverseGamma>) {
    if (d.shape <= 1) return std::nullopt;
    return d.scale / (d.shape - 1);
  } else if constexpr (std::is_same_v<T, PowerFunction>) {
    return d.min + d.shape * (d.max - d.min) / (d.shape + 1);
  } else if constexpr (std::is_same_v<T, Reciprocal>) {
    return (d.max - d.min) / std::log(d.max / d.min);
  } else if constexpr (std::is_same_v<T, Trapezoidal>) {
    const double m = d.min;
    const double big_m = d.max;
    return ((d.a - m) * (m + 2 * d.a) / 6 + (d.b - d.a) * (d.a + d.b) / 2 + (big_m - d.b) * (big_m + 2 * d.b) / 6) /
           detail::trapezoid_area(d);
  } else if constexpr (std::is_same_v<T, Histogram>) {
    const double n = static_cast<double>(d.weights.size());
    const double w = (d.max - d.min) / n;
    double sum = -0.0;
    double total = -0.0;
    for (std::size_t i = 0; i < d.weights.size(); ++i) {
      sum += d.weights[i] * (d.min + (static_cast<double>(i) + 0.5) * w);
      total += d.weights[i];
    }
    return sum / total;
  } else if constexpr (std::is_same_v<T, Discrete>) {
    double sum = -0.0;
    for (const auto& o : d.outcomes) sum += o.value * o.weight;
    return sum;
  } else if constexpr (std::is_same_v<T, Cumulative>) {
    double sum = -0.0;
    for (std::size_t i = 0; i + 1 < d.points.size(); ++i) {
      sum += (d.points[i].value + d.points[i + 1].value) / 2 * (d.points[i + 1].prob - d.points[i].prob);
    }
    return sum;
  } else if constexpr (std::is_same_v<T, Resample>) {
    double sum = -0.0;
    for (const double v : d.values) sum += v;
    return sum / static_cast<double>(d.values.size());
  } else {
    // Cauchy has no mean; a truncation's mean is not computed.
    return std::nullopt;
  }
}

// --- support (v finite) ---

template <class T>
bool supports_of(const T& d, double v) {
  if constexpr (std::is_same_v<T, Normal> || std::is_same_v<T, Logistic> || std::is_same_v<T, StudentT> ||
                std::is_same_v<T, GumbelMax> || std::is_same_v<T, Laplace> || std::is_same_v<T, Cauchy> ||
                std::is_same_v<T, GumbelMin>) {
    return true;
  } else if constexpr (std::is_same_v<T, Lognormal> || std::is_same_v<T, Exponential> || std::is_same_v<T, Gamma> ||
                       std::is_same_v<T, Weibull> || std::is_same_v<T, Rayleigh> || std::is_same_v<T, Frechet> ||
                       std::is_same_v<T, Erlang> || std::is_same_v<T, ChiSquared> || std::is_same_v<T, F> ||
                       std::is_same_v<T, LogLogistic> || std::is_same_v<T, InverseGaussian> ||
                       std::is_same_v<T, InverseGamma>) {
    return v > 0;
  } else if constexpr (std::is_same_v<T, Triangular> || std::is_same_v<T, BetaPert> ||
                       std::is_same_v<T, ModifiedPert> || std::is_same_v<T, Uniform> || std::is_same_v<T, Beta> ||
                       std::is_same_v<T, Trapezoidal> || std::is_same_v<T, Cosine> ||
                       std::is_same_v<T, PowerFunction> || std::is_same_v<T, Reciprocal> ||
                       std::is_same_v<T, Histogram>) {
    return d.min <= v && v <= d.max;
  } else if constexpr (std::is_same_v<T, Pareto>) {
    return v >= d.xmin;
  } else if constexpr (std::is_same_v<T, Cumulative>) {
    return !d.points.empty() && d.points.front().value <= v && v <= d.points.back().value;
  } else if constexpr (std::is_same_v<T, Discrete>) {
    return std::any_of(d.outcomes.begin(), d.outcomes.end(), [v](const Outcome& o) { return o.value == v; });
  } else if constexpr (std::is_same_v<T, Resample>) {
    return std::find(d.values.begin(), d.values.end(), v) != d.values.end();
  } else if constexpr (std::is_same_v<T, Bernoulli>) {
    return v == 0 || v == 1;
  } else if constexpr (std::is_same_v<T, Poisson> || std::is_same_v<T, NegativeBinomial>) {
    return v >= 0 && is_whole(v);
  } else if constexpr (std::is_same_v<T, Geometric> || std::is_same_v<T, Logarithmic>) {
    return v >= 1 && is_whole(v);
  } else if constexpr (std::is_same_v<T, Binomial> || std::is_same_v<T, BetaBinomial>) {
    return 0 <= v && v <= d.n && is_whole(v);
  } else if constexpr (std::is_same_v<T, Hypergeometric>) {
    const auto [lo, hi] = detail::hypergeometric_range(d);
    return lo <= v && v <= hi && is_whole(v);
  } else if constexpr (std::is_same_v<T, DiscreteUniform>) {
    return d.min <= v && v <= d.max && is_whole(v);
  } else {
    static_assert(std::is_same_v<T, Truncated>);
    return (!d.lo || *d.lo <= v) && (!d.hi || v <= *d.hi) && d.inner->supports(v);
  }
}

// The kinds whose shown value is their mean (or median) as it stands, not rounded.
bool shows_mean(Kind k) {
  switch (k) {
    case Kind::Triangular:
    case Kind::BetaPert:
    case Kind::Lognormal:
    case Kind::Normal:
    case Kind::Uniform:
    case Kind::Beta:
    case Kind::Exponential:
    case Kind::Gamma:
    case Kind::Weibull:
    case Kind::Rayleigh:
    case Kind::Frechet:
    case Kind::Logistic:
    case Kind::StudentT:
    case Kind::GumbelMax:
    case Kind::ModifiedPert:
    case Kind::Trapezoidal:
    case Kind::Cosine:
    case Kind::PowerFunction:
    case Kind::Reciprocal:
    case Kind::Erlang:
    case Kind::ChiSquared:
    case Kind::F:
    case Kind::Pareto:
    case Kind::LogLogistic:
    case Kind::InverseGaussian:
    case Kind::InverseGamma:
    case Kind::Laplace:
    case Kind::Cauchy:
    case Kind::GumbelMin:
    case Kind::Histogram:
    case Kind::Cumulative: return true;
    default: return false;
  }
}

}  // namespace

std::optional<double> Dist::density(double x) const {
  if (!std::isfinite(x)) {
    // No curve at all for the kinds drawn as bars; elsewhere nothing lies at the infinities.
    const Dist* d = this;
    while (const auto* t = d->as<Truncated>()) d = &t->inner.get();
    const Kind k = d->kind();
    if (k == Kind::Discrete || k == Kind::Bernoulli || k == Kind::Resample) return std::nullopt;
    return 0.0;
  }
  return std::visit([&](const auto& d) { return density_of(*this, d, x); }, v_);
}

PlotDomain Dist::plot_domain() const {
  return std::visit([&](const auto& d) { return plot_of(*this, d); }, v_);
}

std::optional<double> Dist::theoretical_mean() const {
  return std::visit([](const auto& d) { return mean_of(d); }, v_);
}

bool Dist::supports(double v) const {
  if (!std::isfinite(v)) return false;
  return std::visit([v](const auto& d) { return supports_of(d, v); }, v_);
}

double Dist::representative() const {
  if (const auto* d = as<Discrete>()) {
    if (d->outcomes.empty()) return 0;
    const Outcome* best = &d->outcomes.front();
    for (const auto& o : d->outcomes) {
      // The last of equal largest weights, in the IEEE total order.
      if (detail::total_order_key(o.weight) >= detail::total_order_key(best->weight)) best = &o;
    }
    return best->value;
  }
  if (const auto* b = as<Bernoulli>()) return b->p < 0.5 ? 0 : 1;
  if (kind() == Kind::Resample) return quantile(0.5);
  const Dist* inner = this;
  while (const auto* t = inner->as<Truncated>()) inner = &t->inner.get();
  const std::optional<double> mean = theoretical_mean();
  if (shows_mean(inner->kind())) {
    if (mean && std::isfinite(*mean)) return *mean;
    return quantile(0.5);
  }
  const double r = mean ? std::round(*mean) : 0.0;
  return supports(r) ? r : quantile(0.5);
}

double Dist::static_for(std::optional<double> given) const {
  if (given && supports(*given)) return *given;
  return representative();
}

}  // namespace sim::dist
