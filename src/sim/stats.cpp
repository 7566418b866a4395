#include "sim/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "sim/correlate.h"

namespace sim::stats {
namespace {

// The mean and the standard deviation, sums added in sorted order. Samples of very large or
// very small magnitudes are summed scaled by a power of two near their largest magnitude, so
// that squares and sums neither overflow nor vanish; a power of two scales exactly, so the
// result is the unscaled one wherever that one is representable.
struct Centre {
  double mean = 0;
  double sd = 0;
};

Centre centre(const std::vector<double>& sorted) {
  const double n = static_cast<double>(sorted.size());
  const double largest = std::max(std::fabs(sorted.front()), std::fabs(sorted.back()));
  int exponent = 0;
  std::frexp(largest, &exponent);
  const bool ordinary = largest == 0 || (exponent > -300 && exponent < 300);
  const double scale = ordinary ? 1.0 : std::ldexp(1.0, exponent - 1);  // magnitudes below 2
  double sum = 0;
  for (double x : sorted) sum += x / scale;
  const double mean = sum / n;
  double squares = 0;
  for (double x : sorted) squares += (x / scale - mean) * (x / scale - mean);
  const double sd = sorted.size() < 2 ? 0.0 : std::sqrt(squares / (n - 1));
  return Centre{mean * scale, sd * scale};
}

// (x - mean) / sd, without overflow where x and the mean lie at opposite ends of the range.
double standardised(double x, double mean, double sd) {
  const double d = x - mean;
  return std::isfinite(d) ? d / sd : x / sd - mean / sd;
}

}  // namespace

std::optional<Summary> Summary::of(std::span<const double> values) {
  if (values.size() > UINT32_MAX) {
    Summary s;
    for (double x : values)
      if (std::isfinite(x)) s.sorted.push_back(x);
    std::stable_sort(s.sorted.begin(), s.sorted.end());
    if (s.sorted.empty()) return std::nullopt;
    return std::move(s).finished();
  }
  correlate::Ascending sorter;
  (void)sorter.order(values);
  return of(values, sorter);
}

std::optional<Summary> Summary::of(std::span<const double> values, const correlate::Ascending& sorted) {
  Summary s;
  // The finite values lie together among the sorted keys: after the -infinities, before the
  // +infinities (NaNs have no key). Each is read back from its key, in order; only a zero goes
  // to its value, whose sign the shared key of 0 and -0 does not keep.
  const std::span<const std::uint64_t> keys = sorted.keys();
  const std::span<const std::uint32_t> ascending = sorted.ordered();
  std::size_t first = 0, last = keys.size();
  while (first < last && !std::isfinite(correlate::key_value(keys[first]))) ++first;
  while (last > first && !std::isfinite(correlate::key_value(keys[last - 1]))) --last;
  if (first == last) return std::nullopt;
  s.sorted.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    const double x = correlate::key_value(keys[i]);
    s.sorted.push_back(x == 0 ? values[ascending[i]] : x);
  }
  return std::move(s).finished();
}

Summary Summary::finished() && {
  count = sorted.size();
  const Centre c = centre(sorted);
  mean = c.mean;
  sd = c.sd;
  min = sorted.front();
  max = sorted.back();
  return std::move(*this);
}

double Summary::percentile(double p) const {
  if (count == 1) return sorted.front();
  if (std::isnan(p)) return p;
  p = std::clamp(p, 0.0, 1.0);
  const double h = p * static_cast<double>(count - 1);
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const auto hi = static_cast<std::size_t>(std::ceil(h));
  if (lo == hi) return sorted[lo];
  const double f = h - static_cast<double>(lo);
  return (1 - f) * sorted[lo] + f * sorted[hi];
}

// The sum of the standardised values to the third or fourth power, in sorted order.
static double standardised_powers(const Summary& s, int power) {
  double sum = 0;
  for (double x : s.sorted) {
    const double z = standardised(x, s.mean, s.sd);
    sum += power == 3 ? z * z * z : z * z * z * z;
  }
  return sum;
}

double Summary::skewness() const {
  if (count < 3 || !(sd > 0)) return 0.0;
  const double n = static_cast<double>(count);
  return n / ((n - 1) * (n - 2)) * standardised_powers(*this, 3);
}

double Summary::kurtosis() const {
  if (count < 4 || !(sd > 0)) return 0.0;
  const double n = static_cast<double>(count);
  return n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * standardised_powers(*this, 4) -
         3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
}

}  // namespace sim::stats
