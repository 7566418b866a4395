// A trial's draw allocates nothing: quantile, cdf and cdf_below of every kind, truncation
// included, and the implicit draws of RAND-like cells run without touching the heap.

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "sim/dist.h"
#include "sim/implicit.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// The replacements below pair malloc with free; once inlined, g++ cannot see that the
// operator delete it checks belongs to this operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every plain form of new and delete goes to malloc and free, counting allocations.
namespace {
void* counted(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* counted_or_throw(std::size_t size) {
  if (void* p = counted(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_or_throw(size); }
void* operator new[](std::size_t size) { return counted_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using sim::dist::Dist;

TEST(DistAllocation, DrawsAllocateNothing) {
  const char* cases[][2] = {
      {"Normal", "mean=0, sd=1, trunc_min=-1, trunc_max=2"},
      {"Gamma", "shape=2, scale=1, trunc_pmin=0.05"},
      {"BetaPERT", "min=0, likely=2, max=10"},
      {"StudentT", "mid=0, scale=1, df=3"},
      {"InverseGaussian", "mean=1, shape=2"},
      {"Cosine", "min=0, max=1"},
      {"Poisson", "rate=40"},
      {"Hypergeometric", "population=1000, successes=300, draws=50"},
      {"BetaBinomial", "n=50, alpha=0.5, beta=2"},
      {"Geometric", "p=0.01"},
      {"Discrete", "1:0.5, 2:0.5, trunc_max=1.5"},
      {"Resample", "values=1;2;3;4, trunc_min=2"},
      {"Histogram", "min=0, max=1, weights=1;2"},
      {"Cumulative", "0:0, 1:1"},
  };
  for (const auto& [kind, params] : cases) {
    const auto d = Dist::parse(kind, params);
    ASSERT_TRUE(d) << kind;
    const long before = allocations.load();
    double sum = 0;
    for (const double p : {1e-9, 0.2, 0.5, 0.8, 1 - 1e-9}) {
      const double x = d->quantile(p);
      sum += x + d->cdf(x) + d->cdf_below(x);
    }
    EXPECT_EQ(allocations.load(), before) << kind;
    EXPECT_TRUE(sum == sum) << kind;
  }
  // The counter sees the heap: copying a truncation copies its boxed inner distribution.
  const auto cut = Dist::parse("Normal", "mean=0, sd=1, trunc_min=0");
  const long before = allocations.load();
  const Dist copy = *cut;
  EXPECT_GT(allocations.load(), before);
  EXPECT_EQ(copy, *cut);
}

TEST(DistAllocation, ImplicitDrawsAllocateNothing) {
  sim::implicit::Layout layout;
  for (std::uint32_t k = 0; k < 100; ++k) {
    layout.draws.push_back({calc::value::CellId{0, k, 1}, 0, 0});
    layout.cells.emplace_back();
  }
  auto columns = sim::pipeline::implicit_draws(layout, 64, 3, sim::pipeline::Sampling::LatinHypercubeRandom, 0);
  ASSERT_TRUE(columns);
  const sim::implicit::Source source(3, layout, std::move(*columns));
  const long before = allocations.load();
  double sum = 0;
  for (std::uint64_t t = 0; t < 100; ++t)
    for (std::uint32_t k = 0; k < 200; ++k) sum += source.uniform(t, {calc::value::CellId{0, k, 1}, 0, 0});
  EXPECT_EQ(allocations.load(), before);
  EXPECT_GT(sum, 0);
}

}  // namespace
