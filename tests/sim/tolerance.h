#pragma once
// The error bounds the distribution tests share (see dist_reference_test.cpp for why).

#include <algorithm>
#include <cmath>

#include "sim/dist.h"

namespace sim::testing {

using sim::dist::Dist;
using sim::dist::Kind;

inline constexpr double EPS = 0x1p-52;

inline const Dist* innermost(const Dist& d) {
  const Dist* x = &d;
  while (const auto* t = x->as<sim::dist::Truncated>()) x = &t->inner.get();
  return x;
}

// The largest shape or count behind a kind's incomplete gamma or beta, or 0 for the kinds
// that use neither.
inline double shape_size(const Dist& whole) {
  const Dist& d = *innermost(whole);
  using namespace sim::dist;
  if (const auto* g = d.as<Gamma>()) return g->shape;
  if (const auto* g = d.as<Erlang>()) return g->k;
  if (const auto* g = d.as<ChiSquared>()) return g->df / 2;
  if (const auto* g = d.as<InverseGamma>()) return g->shape;
  if (const auto* b = d.as<Beta>()) return b->alpha + b->beta;
  if (d.as<BetaPert>() || d.as<ModifiedPert>()) return 20;
  if (const auto* t = d.as<StudentT>()) return t->df + 1;
  if (const auto* f = d.as<F>()) return (f->df1 + f->df2) / 2;
  if (const auto* p = d.as<Poisson>()) return p->rate;
  if (const auto* b = d.as<Binomial>()) return b->n;
  if (const auto* b = d.as<NegativeBinomial>()) return b->r / b->p;
  if (const auto* h = d.as<Hypergeometric>()) return h->population;
  if (const auto* b = d.as<BetaBinomial>()) return b->n + b->alpha + b->beta;
  if (d.as<Normal>() || d.as<Lognormal>() || d.as<InverseGaussian>()) return 1;
  return 0;
}

// The integer-valued kinds whose quantile is a counting search.
inline bool is_counting(Kind k) {
  switch (k) {
    case Kind::Poisson:
    case Kind::Binomial:
    case Kind::NegativeBinomial:
    case Kind::Geometric:
    case Kind::Hypergeometric:
    case Kind::DiscreteUniform:
    case Kind::BetaBinomial:
    case Kind::Logarithmic: return true;
    default: return false;
  }
}

inline double relative_bound(const Dist& d, bool tail) {
  const double s = shape_size(d);
  const double special = s > 0 ? 1e-13 + 2 * EPS * s * (1 + std::log(std::max(s, 1.0))) : 1e-13;
  return std::max(special, tail ? 1e-11 : 1e-13);
}

}  // namespace sim::testing
