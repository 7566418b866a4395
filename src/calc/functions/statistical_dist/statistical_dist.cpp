#include "calc/functions/statistical_dist/statistical_dist.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "calc/eval/functions.h"
#include "calc/functions/beta_series.h"
#include "calc/functions/binomial_density.h"
#include "calc/functions/distribution_args.h"
#include "calc/functions/gamma_tail.h"
#include "calc/functions/gamma_beta.h"
#include "calc/functions/stats.h"

namespace calc::statistical_dist {

namespace {

using value::ErrorValue;
using value::Value;

constexpr double kTwoToThe64 = 18446744073709551616.0;
constexpr double kLogTwoPi = 1.8378770664093453;

Value num_error() { return Value::error(ErrorValue::Num); }
Value out_of_budget() { return Value::error(ErrorValue::Num, value::kNeedsInput); }
Value finished(double x) { return stats::number_result(x); }

using gamma_beta::clamp01;

using distribution_args::read_numbers;

// A truncated non-negative count as an unsigned 64-bit integer; nothing from 2^64 on.
std::optional<std::uint64_t> count_of(double truncated) {
  if (!(truncated >= 0 && truncated < kTwoToThe64)) return std::nullopt;
  return static_cast<std::uint64_t>(truncated);
}

double d(std::uint64_t v) { return static_cast<double>(v); }

using gamma_tail::stirling_whole;

// (1 − p)^n.
double none_of(std::uint64_t n, double p) {
  if (p < 0.375) return std::exp(d(n) * beta_series::log1p(-p));
  return std::exp(d(n) * std::log(1 - p));
}

// P(X ≤ s) by the incomplete beta ratio.
double cdf_at_most(std::uint64_t n, std::uint64_t s, double p) {
  if (s >= n) return 1;
  if (s == 0) return none_of(n, p);
  return gamma_beta::beta_i_impl(true, d(n - s), d(s) + 1, 1 - p, p);
}

}  // namespace

tl::expected<bool, value::ExcelError> flag(std::span<const Value> args, std::size_t index) {
  return distribution_args::flag(args, index);
}

double poisson_recurrence_mass(std::uint64_t k, double lambda) { return gamma_tail::poisson_mass(k, lambda); }

// ---- Binomial ----

double binom_pmf(std::uint64_t n, std::uint64_t k, double p) {
  if (k > n) return 0;
  if (p == 0) return k == 0 ? 1 : 0;
  if (p == 1) return k == n ? 1 : 0;
  if (k == 0) return std::exp(d(n) * std::log1p(-p));
  if (k == n) return std::exp(d(k) * std::log(p));
  return binomial_density::interior_pmf(d(n), d(k), p);
}

double binomial_recurrence_mass(std::uint64_t n, std::uint64_t k, double p) {
  if (k > n || p == 0 || p == 1 || k == 0 || k == n) return binom_pmf(n, k, p);
  using binomial_density::deviance;
  using binomial_density::DevianceSwitch;
  const double nn = d(n), kk = d(k), rest = d(n - k);
  return std::exp(stirling_whole(nn) - stirling_whole(kk) - stirling_whole(rest) -
                  deviance(kk, nn * p, DevianceSwitch::Distance) -
                  deviance(rest, nn * (1 - p), DevianceSwitch::Distance) -
                  0.5 * (std::log(kk) + kLogTwoPi + std::log(1 - kk / nn)));
}

double binom_cdf(std::uint64_t n, std::uint64_t k, double p) {
  if (k >= n || p == 0) return 1;
  if (p == 1) return 0;
  return cdf_at_most(n, k, p);
}

std::optional<double> binom_inverse_cdf(std::uint64_t n, std::uint64_t k, double p, Budget& budget) {
  if (k >= n || p == 0) return 1.0;
  if (p == 1) return 0.0;
  const double mode = std::floor((d(n) + 1) * p);
  if (d(k) < std::fmin(d(n), mode)) {
    double t = binomial_recurrence_mass(n, k, p);
    double sum = t;
    const double odds = (1 - p) / p;
    for (std::uint64_t j = k; j >= 1; --j) {
      if (!budget.spend()) return std::nullopt;
      t *= odds * (d(j) / (d(n - j) + 1));
      if (t == 0 || t <= 1e-16 * sum) break;
      sum += t;
    }
    return clamp01(sum);
  }
  double t = binomial_recurrence_mass(n, k + 1, p);
  double sum = t;
  const double odds = p / (1 - p);
  for (std::uint64_t j = k + 1; j < n; ++j) {
    if (!budget.spend()) return std::nullopt;
    t *= odds * (d(n - j) / (d(j) + 1));
    if (t == 0 || t <= 1e-16 * sum) break;
    sum += t;
  }
  return clamp01(1 - sum);
}

std::optional<std::uint64_t> binom_inverse(std::uint64_t n, double p, double alpha, Budget& budget) {
  if (n < 171) {
    double sum = 0;
    for (std::uint64_t j = 0; j <= n; ++j) {
      sum += binomial_recurrence_mass(n, j, p);
      if (alpha < sum) return j;
    }
    return n;
  }
  std::uint64_t lo = 0, hi = n;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const auto c = binom_inverse_cdf(n, mid, p, budget);
    if (!c) return std::nullopt;
    if (*c > alpha)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

double binomial_range(std::uint64_t n, std::uint64_t s1, std::uint64_t s2, double p) {
  if (s1 == s2) return binom_pmf(n, s1, p);
  if (p == 0) return s1 == 0 ? 1 : 0;
  if (p == 1) return s2 == n ? 1 : 0;
  if (s1 == 0) return clamp01(cdf_at_most(n, s2, p));
  const double below = s1 == 1 ? none_of(n, p) : gamma_beta::beta_i_impl(true, d(n - s1) + 1, d(s1), 1 - p, p);
  double difference = 0, subtrahend = 0;
  if (below > 0.9 || s1 - 1 >= n) {
    const double upper = gamma_beta::beta_i_impl(true, d(s1), d(n - s1) + 1, p, 1 - p);
    if (s2 == n) return clamp01(upper);
    subtrahend = gamma_beta::beta_i_impl(true, d(s2) + 1, d(n - s2), p, 1 - p);
    difference = upper - subtrahend;
  } else {
    subtrahend = below;
    difference = cdf_at_most(n, s2, p) - below;
  }
  if (subtrahend != 0 && difference <= 0.001 * subtrahend) {
    // The difference has cancelled: add the masses themselves.
    double sum = 0;
    const std::uint64_t last = std::min(s1 + 100, s2);
    for (std::uint64_t j = s1; j <= last; ++j) {
      const double mass = j == n ? std::pow(p, d(n)) : binomial_density::interior_pmf(d(n), d(j), p);
      const double next = sum + mass;
      if (next == sum) return clamp01(sum);
      sum = next;
    }
    if (s2 - s1 < 100) return clamp01(sum);
  }
  return clamp01(difference);
}

// ---- Negative binomial ----

double negbin_probability(bool cumulative, double f, double s, double p) {
  if (f == 0) return std::pow(p, s);
  if (cumulative) return gamma_beta::beta_i_impl(false, s, f + 1, p, 1 - p);
  return p / (f + s) * binomial_density::beta_density(s, f + 1, p);
}

// ---- Hypergeometric ----

double log_choose(double a, double b) {
  auto l = [](double z) {
    const double s = 0.9999999999998099 + 676.5203681218851 / (z + 1) - 1259.1392167224028 / (z + 2) +
                     771.3234287776531 / (z + 3) - 176.6150291621406 / (z + 4) + 12.507343278686905 / (z + 5) -
                     0.13857109526572012 / (z + 6) + 9.984369578019572e-6 / (z + 7) +
                     1.5056327351493116e-7 / (z + 8);
    return (z + 0.5) * std::log(z + 7.5) + 0.9189385332046727 - (z + 7.5) + std::log(s);
  };
  return l(a) - l(b) - l(a - b);
}

namespace {
double choose(std::uint64_t a, std::uint64_t j) {
  j = std::min(j, a - j);
  if (j == 0) return 1;
  const double aa = d(a), jj = d(j);
  double c = 1;
  for (std::uint64_t i = 1; i < j; ++i) c *= (aa - jj + d(i)) / d(i);
  return c * aa / jj;
}
}  // namespace

double hypergeom_pmf(std::uint64_t k, std::uint64_t n, std::uint64_t K, std::uint64_t N) {
  if (N > 170)
    return std::exp(log_choose(d(K), d(k)) + log_choose(d(N - K), d(n - k)) - log_choose(d(N), d(n)));
  return choose(K, k) * choose(N - K, n - k) / choose(N, n);
}

std::optional<double> hypergeom_cdf(std::uint64_t k, std::uint64_t n, std::uint64_t K, std::uint64_t N,
                                    Budget& budget) {
  const std::uint64_t top = std::min(n, K);
  if (k >= top) return 1.0;
  const std::uint64_t lo = n + K > N ? n + K - N : 0;
  double mode = std::floor((d(n) + 1) * (d(K) + 1) / (d(N) + 2));
  mode = std::clamp(mode, d(lo), d(top));
  const double nn = d(n), kk = d(K), all = d(N);
  if (d(k) < mode) {
    double t = hypergeom_pmf(k, n, K, N);
    double sum = t;
    for (std::uint64_t j = k; j > lo; --j) {
      if (!budget.spend()) return std::nullopt;
      const double jj = d(j);
      t *= (jj / (kk - jj + 1)) * ((all + jj - nn - kk) / (nn - jj + 1));
      if (t == 0 || t <= 1e-16 * sum) break;
      sum += t;
    }
    return clamp01(sum);
  }
  double t = hypergeom_pmf(k + 1, n, K, N);
  double sum = t;
  for (std::uint64_t j = k + 1; j < top; ++j) {
    if (!budget.spend()) return std::nullopt;
    const double jj = d(j);
    t *= ((kk - jj) / (jj + 1)) * ((nn - jj) / (all - kk - nn + jj + 1));
    if (t == 0 || t <= 1e-16 * sum) break;
    sum += t;
  }
  return clamp01(1 - sum);
}

// ---- Poisson ----

std::optional<double> poisson_cdf(std::uint64_t k, double lambda, Budget& budget) {
  const double kk = d(k);
  if (lambda < 700 && k <= 170 && lambda != kk) {
    double r = 1;
    for (std::uint64_t i = k; i >= 1; --i) r = 1 + lambda / d(i) * r;
    return std::exp(-lambda) * r;
  }
  if (lambda == 0) return 1.0;
  if (kk < std::floor(lambda)) {
    double t = poisson_recurrence_mass(k, lambda);
    double sum = t;
    for (std::uint64_t j = k; j >= 1; --j) {
      if (!budget.spend()) return std::nullopt;
      t *= d(j) / lambda;
      if (t == 0 || t <= 1e-16 * sum) break;
      sum += t;
    }
    return clamp01(sum);
  }
  double t = poisson_recurrence_mass(k + 1, lambda);
  double sum = t;
  for (std::uint64_t j = k + 2;; ++j) {
    if (!budget.spend()) return std::nullopt;
    t *= lambda / d(j);
    if (t == 0 || t <= 1e-16 * sum) break;
    sum += t;
  }
  return clamp01(1 - sum);
}

// ---- The dispatcher ----

namespace {

Value binomial(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  const auto cumulative = flag(values, 3);
  if (!cumulative) return Value::error(cumulative.error());
  if (!(a[0] >= 0 && a[1] >= 0)) return num_error();  // -0.5 is no count, before truncation
  const double k = std::trunc(a[0]), n = std::trunc(a[1]), p = a[2];
  if (!(k <= n && p >= 0 && p <= 1)) return num_error();
  const auto nn = count_of(n), kk = count_of(k);
  if (!nn || !kk) return num_error();
  (void)name;
  return finished(*cumulative ? binom_cdf(*nn, *kk, p) : binom_pmf(*nn, *kk, p));
}

Value binomial_range_call(std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  const auto upper = functions::optional_value_number(values, 3, ctx, a[2]);
  if (!upper) return Value::error(upper.error());
  const double n = a[0], p = a[1], s1 = a[2], s2 = *upper;
  constexpr double limit = 2147483647;
  if (!(n >= 0 && s1 >= 0 && s2 >= 0 && n < limit && s1 < limit && s2 < limit)) return num_error();
  if (!(std::trunc(s1) <= std::trunc(s2) && std::trunc(s2) <= std::trunc(n) && p >= 0 && p <= 1))
    return num_error();
  return finished(binomial_range(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(s1),
                                 static_cast<std::uint64_t>(s2), p));
}

Value binomial_inverse_call(std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  // alpha lies strictly inside (0, 1): at 0 or 1 the smallest count is no answer. A success
  // probability of 1 is #NUM! in Excel too (not the trials' count), 0 is not.
  const double n = std::trunc(a[0]), p = a[1], alpha = a[2];
  if (!(a[0] >= 0 && p >= 0 && p < 1 && alpha > 0 && alpha < 1)) return num_error();
  const auto nn = count_of(n);
  if (!nn) return num_error();
  Budget budget;
  const auto k = binom_inverse(*nn, p, alpha, budget);
  if (!k) return out_of_budget();
  return finished(d(*k));
}

Value hypergeometric(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[4];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  bool cumulative = false;
  if (name == "HYPGEOM.DIST") {
    const auto f = flag(values, 4);
    if (!f) return Value::error(f.error());
    cumulative = *f;
  }
  if (!(a[0] >= 0 && a[1] >= 0 && a[2] >= 0 && a[3] >= 0)) return num_error();  // before truncation
  const double k = std::trunc(a[0]), n = std::trunc(a[1]), big_k = std::trunc(a[2]), big_n = std::trunc(a[3]);
  if (!(k >= 0 && k <= n && k <= big_k && big_k >= 0 && big_k <= big_n && n <= big_n && big_n >= 1 &&
        n - k <= big_n - big_k))
    return num_error();
  const auto ck = count_of(k), cn = count_of(n), cK = count_of(big_k), cN = count_of(big_n);
  if (!ck || !cn || !cK || !cN) return num_error();
  if (!cumulative) return finished(hypergeom_pmf(*ck, *cn, *cK, *cN));
  if (*cN < 171) {
    double sum = 0;
    const std::uint64_t lo = *cn + *cK > *cN ? *cn + *cK - *cN : 0;
    for (std::uint64_t i = lo; i <= *ck; ++i) sum += hypergeom_pmf(i, *cn, *cK, *cN);
    return finished(sum);
  }
  Budget budget;
  const auto c = hypergeom_cdf(*ck, *cn, *cK, *cN, budget);
  if (!c) return out_of_budget();
  return finished(*c);
}

Value negative_binomial(std::string_view name, std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  bool cumulative = false;
  if (name == "NEGBINOM.DIST") {
    const auto f = flag(values, 3);
    if (!f) return Value::error(f.error());
    cumulative = *f;
  }
  const double f = std::trunc(a[0]), s = std::trunc(a[1]), p = a[2];
  if (!(a[0] >= 0 && s >= 1 && p > 0 && p < 1)) return num_error();  // f checked before truncation
  return finished(negbin_probability(cumulative, f, s, p));
}

Value poisson(std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[2];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  const auto cumulative = flag(values, 2);
  if (!cumulative) return Value::error(cumulative.error());
  // The count is checked before it is truncated: -1e-6 is no count of events.
  const double k = std::trunc(a[0]), lambda = a[1];
  if (!(a[0] >= 0 && lambda >= 0)) return num_error();
  const auto kk = count_of(k);
  if (!kk) return num_error();
  if (!*cumulative) {
    if (lambda == 0) return finished(k == 0 ? 1 : 0);
    if (k == 0) return finished(std::exp(-lambda));
    return finished(gamma_tail::mass(k, lambda));
  }
  if (const auto q = gamma_tail::regional_tail(k + 1, lambda, true)) return finished(*q);
  Budget budget;
  const auto c = poisson_cdf(*kk, lambda, budget);
  if (!c) return out_of_budget();
  return finished(*c);
}

Value weibull(std::span<const Value> values, const sheet::Ctx& ctx) {
  double a[3];
  if (auto e = read_numbers(values, ctx, a)) return *e;
  const auto cumulative = flag(values, 3);
  if (!cumulative) return Value::error(cumulative.error());
  const double x = a[0], alpha = a[1], beta = a[2];
  if (!(x >= 0 && alpha > 0 && beta > 0)) return num_error();
  const double s = x == 0 ? 0 : std::exp(alpha * std::log(x / beta));
  if (*cumulative) return finished(-std::expm1(-s));
  if (x == 0) return finished(0);
  return finished((alpha / std::exp(alpha * std::log(beta))) * std::exp((alpha - 1) * std::log(x)) * std::exp(-s));
}

}  // namespace

Value dispatch(std::string_view name, std::span<const value::Operand>, std::span<const Value> values,
               const sheet::Ctx& ctx) {
  if (name == "BINOMDIST" || name == "BINOM.DIST") return binomial(name, values, ctx);
  if (name == "BINOM.DIST.RANGE") return binomial_range_call(values, ctx);
  if (name == "BINOM.INV" || name == "CRITBINOM") return binomial_inverse_call(values, ctx);
  if (name == "HYPGEOMDIST" || name == "HYPGEOM.DIST") return hypergeometric(name, values, ctx);
  if (name == "NEGBINOMDIST" || name == "NEGBINOM.DIST") return negative_binomial(name, values, ctx);
  if (name == "POISSON" || name == "POISSON.DIST") return poisson(values, ctx);
  if (name == "WEIBULL" || name == "WEIBULL.DIST") return weibull(values, ctx);
  throw std::logic_error("the discrete distributions have no function " + std::string(name));
}

}  // namespace calc::statistical_dist
