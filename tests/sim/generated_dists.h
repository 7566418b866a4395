/*
 * Draws random numbers, shapes them into parameters that mostly meet a kind's constraints by
 * construction, and lets the distribution's own check decide. The small helpers turn the
 * generator's output into signed, scaled or whole numbers, and the switch combines them for the
 * requested kind. The generator passed by reference is the only state, and it advances with each
 * draw, so the same starting state and sequence of calls give the same distributions.
 */
#pragma once
// Valid distributions of every kind drawn from a generator, with many-digit parameters, for
// the round-trip tests of the formula and form writers.

#include <algorithm>
#include <cmath>
#include <optional>

#include "sim/dist.h"
#include "sim/rng.h"

namespace sim::testing {

using namespace sim::dist;

// A number with many digits, of either sign, sometimes whole.
inline double any(sim::rng::Rng& rng, double scale) {
  // The result lies within half of scale on either side of zero: with scale 100, u = 0.73 gives
  // 23.
  const double u = rng.uniform();
  if (rng.next() % 4 == 0) return std::round((u - 0.5) * scale);
  return (u - 0.5) * scale;
}
inline double positive(sim::rng::Rng& rng, double scale) { return rng.uniform() * scale; }
// Runs from 1 to top inclusive, as a remainder of 49 with top 50 gives 50; top must be above zero,
// being the divisor.
inline double whole(sim::rng::Rng& rng, int top) { return static_cast<double>(1 + rng.next() % static_cast<unsigned>(top)); }

// A valid distribution of the kind drawn from the generator.
inline Dist generated(Kind kind, sim::rng::Rng& rng) {
  for (;;) {
    // Drawn on every pass, even for kinds that use none of them; adding or removing a draw here
    // shifts the parameters of every kind for a given seed.
    const double a = any(rng, 100), b = any(rng, 100), c = any(rng, 100), e = any(rng, 100);
    // Sorts three draws without a sort: 7, -3 and 2 give lo -3, hi 7 and mid 6 + 3 - 7 = 2.
    // Rounding can leave mid a few last digits away from the number drawn.
    const double lo = std::min({a, b, c}), hi = std::max({a, b, c}), mid = a + b + c - lo - hi;
    const double p = rng.uniform();
    std::optional<Dist> d;
    switch (kind) {
      case Kind::Triangular: d = Triangular{lo, mid, hi}; break;
      case Kind::BetaPert: d = BetaPert{lo, mid, hi}; break;
      case Kind::Lognormal: d = Lognormal{positive(rng, 10), positive(rng, 3)}; break;
      case Kind::Normal: d = Normal{a, positive(rng, 5)}; break;
      case Kind::Uniform: d = Uniform{lo, hi}; break;
      case Kind::Discrete: {
        // The weights add up to 1 whatever w is: 0.2 gives 0.2, 0.3 and 0.5.
        const double w = rng.uniform() * 0.5;
        d = Dist::discrete({{a, w}, {b, 0.5 - w}, {c, 0.5}});
        break;
      }
      case Kind::Bernoulli: d = Bernoulli{p}; break;
      case Kind::Beta: d = Beta{positive(rng, 4), positive(rng, 4), lo, hi}; break;
      case Kind::Exponential: d = Exponential{positive(rng, 3)}; break;
      case Kind::Gamma: d = Gamma{positive(rng, 5), positive(rng, 5)}; break;
      case Kind::Weibull: d = Weibull{positive(rng, 5), positive(rng, 5)}; break;
      case Kind::Rayleigh: d = Rayleigh{positive(rng, 5)}; break;
      case Kind::Frechet: d = Frechet{positive(rng, 5), positive(rng, 5)}; break;
      case Kind::Logistic: d = Logistic{a, positive(rng, 5)}; break;
      case Kind::StudentT: d = StudentT{a, positive(rng, 5), positive(rng, 30)}; break;
      case Kind::GumbelMax: d = GumbelMax{a, positive(rng, 5)}; break;
      case Kind::Poisson: d = Poisson{positive(rng, 30)}; break;
      case Kind::Binomial: d = Binomial{whole(rng, 50), p}; break;
      case Kind::Geometric: d = Geometric{p}; break;
      case Kind::Hypergeometric: {
        const double pop = whole(rng, 60);
        // Both counts are whole and no larger than pop: 40 * 0.37 = 14.8 becomes 14.
        d = Hypergeometric{pop, std::floor(pop * rng.uniform()), std::floor(pop * rng.uniform())};
        break;
      }
      case Kind::ModifiedPert: d = ModifiedPert{lo, mid, hi, positive(rng, 8)}; break;
      case Kind::Trapezoidal: {
        // The fourth draw can only widen the outer bounds, so the order bottom, lo, mid, top holds
        // wherever e falls.
        const double top = std::max(hi, e), bottom = std::min(lo, e);
        d = Trapezoidal{bottom, lo == bottom ? lo : lo, mid, top};
        break;
      }
      case Kind::Cosine: d = Cosine{lo, hi}; break;
      case Kind::PowerFunction: d = PowerFunction{positive(rng, 4), lo, hi}; break;
      // The absolute value plus 0.5 keeps both bounds above zero, and the second starts from the
      // first: lo = -3 gives 3.5 and 3.5 plus a draw.
      case Kind::Reciprocal: d = Reciprocal{std::fabs(lo) + 0.5, std::fabs(lo) + 0.5 + positive(rng, 50)}; break;
      case Kind::Erlang: d = Erlang{whole(rng, 9), positive(rng, 4)}; break;
      case Kind::ChiSquared: d = ChiSquared{positive(rng, 20)}; break;
      case Kind::F: d = F{positive(rng, 20), positive(rng, 20)}; break;
      case Kind::Pareto: d = Pareto{positive(rng, 10), positive(rng, 5)}; break;
      case Kind::LogLogistic: d = LogLogistic{positive(rng, 10), positive(rng, 5)}; break;
      case Kind::InverseGaussian: d = InverseGaussian{positive(rng, 10), positive(rng, 5)}; break;
      case Kind::InverseGamma: d = InverseGamma{positive(rng, 5), positive(rng, 5)}; break;
      case Kind::Laplace: d = Laplace{a, positive(rng, 5)}; break;
      case Kind::Cauchy: d = Cauchy{a, positive(rng, 5)}; break;
      case Kind::GumbelMin: d = GumbelMin{a, positive(rng, 5)}; break;
      case Kind::NegativeBinomial: d = NegativeBinomial{whole(rng, 20), p}; break;
      case Kind::DiscreteUniform: d = DiscreteUniform{std::round(lo), std::round(hi)}; break;
      case Kind::BetaBinomial: d = BetaBinomial{whole(rng, 40), positive(rng, 4), positive(rng, 4)}; break;
      case Kind::Logarithmic: d = Logarithmic{p}; break;
      case Kind::Histogram: d = Histogram{lo, hi, {positive(rng, 3), 0, positive(rng, 3)}}; break;
      case Kind::Cumulative: d = Dist::cumulative({{lo, 0}, {mid, p}, {hi, 1}}); break;
      case Kind::Resample: d = Dist::resample({a, b, c, e}); break;
      // Leaves d empty, so no pass can return; callers must not ask for this kind.
      case Kind::Truncated: break;
    }
    // A rejected draw is discarded and the loop goes round with the generator already advanced, so
    // the next pass tries fresh numbers.
    if (d && d->validate()) return *d;
  }
}

}  // namespace sim::testing
