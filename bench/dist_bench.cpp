// Nanoseconds per quantile for every distribution kind: the cost of one assumption's draw
// in one trial. Each benchmark walks a fixed set of uniform numbers, tails included.

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sim/dist.h"

namespace {

using sim::dist::Dist;

const char* const CASES[][2] = {
    {"Triangular", "min=0, likely=5, max=10"},
    {"BetaPERT", "min=0, likely=2, max=10"},
    {"Lognormal", "mean=10, sd=2"},
    {"Normal", "mean=0, sd=1"},
    {"Uniform", "min=2, max=4"},
    {"Discrete", "1:0.1, 2:0.2, 3:0.3, 4:0.25, 5:0.15"},
    {"Bernoulli", "p=0.3"},
    {"Beta", "alpha=2, beta=5"},
    {"Exponential", "rate=1"},
    {"Gamma", "shape=4.5, scale=0.5"},
    {"Gamma", "shape=400, scale=1"},
    {"Weibull", "shape=1.5, scale=2"},
    {"Rayleigh", "scale=2"},
    {"Frechet", "shape=3, scale=2"},
    {"Logistic", "mean=0, scale=1"},
    {"StudentT", "mid=0, scale=1, df=3.5"},
    {"GumbelMax", "mode=0, scale=1"},
    {"Poisson", "rate=3"},
    {"Poisson", "rate=5000"},
    {"Binomial", "n=1000, p=0.3"},
    {"Geometric", "p=0.3"},
    {"Hypergeometric", "population=1000, successes=500, draws=100"},
    {"Hypergeometric", "population=100000, successes=50000, draws=50000"},
    {"Hypergeometric", "population=1000000000, successes=500000000, draws=500000000"},
    {"ModifiedPERT", "min=0, likely=2, max=10, gamma=4"},
    {"Trapezoidal", "min=0, a=2, b=5, max=10"},
    {"Cosine", "min=0, max=10"},
    {"PowerFunction", "shape=2, min=0, max=1"},
    {"Reciprocal", "min=1, max=100"},
    {"Erlang", "k=3, scale=2"},
    {"ChiSquared", "df=5"},
    {"F", "df1=5, df2=10"},
    {"Pareto", "xmin=1, shape=2"},
    {"LogLogistic", "scale=2, shape=3"},
    {"InverseGaussian", "mean=1, shape=1"},
    {"InverseGamma", "shape=3, scale=2"},
    {"Laplace", "mean=0, scale=1"},
    {"Cauchy", "mid=0, scale=1"},
    {"GumbelMin", "mode=0, scale=1"},
    {"NegativeBinomial", "r=5, p=0.5"},
    {"DiscreteUniform", "min=1, max=6"},
    {"BetaBinomial", "n=10, alpha=2, beta=3"},
    {"BetaBinomial", "n=10000, alpha=2, beta=3"},
    {"BetaBinomial", "n=1000000, alpha=0.5, beta=0.5"},
    {"Logarithmic", "p=0.5"},
    {"Histogram", "min=0, max=10, weights=1;0;3;2;5;1;1;2"},
    {"Cumulative", "-1:0, 0:0.1, 0.5:0.1, 2:0.7, 3:1"},
    {"Resample", "values=3;1;4;1;5;9;2;6;5;3;5;8;9;7;9"},
    {"Normal", "mean=0, sd=1, trunc_min=-1, trunc_max=2"},
    {"Gamma", "shape=2, scale=1, trunc_pmin=0.05, trunc_pmax=0.9"},
};

const std::vector<double>& uniforms() {
  static const std::vector<double> u = [] {
    std::mt19937_64 gen(20260802);
    std::vector<double> out(4096);
    for (double& p : out) p = (static_cast<double>(gen() >> 11) + 0.5) * 0x1p-53;
    return out;
  }();
  return u;
}

void quantile(benchmark::State& state, const Dist& d) {
  const auto& u = uniforms();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.quantile(u[i]));
    i = (i + 1) & (u.size() - 1);
  }
}

const bool registered = [] {
  for (const auto& [kind, params] : CASES) {
    auto d = Dist::parse(kind, params);
    if (!d) continue;
    std::string name = std::string("quantile/") + kind + "(" + params + ")";
    std::erase(name, ' ');
    benchmark::RegisterBenchmark(name.c_str(), [dist = *d](benchmark::State& s) { quantile(s, dist); });
  }
  return true;
}();

}  // namespace
