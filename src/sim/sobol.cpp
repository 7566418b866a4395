#include "sim/sobol.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace sim::sobol {
namespace {

struct DirectionRow {
  std::uint8_t s;                   // degree of the primitive polynomial
  std::uint32_t a;                  // its inner coefficients, the highest power's in the top bit
  std::array<std::uint32_t, 13> m;  // initial direction numbers m1..ms, the rest zero
};

#include "sim/sobol_directions.inc"

static_assert(kRows + 1 == kDimensions);

}  // namespace

std::array<std::uint32_t, 32> directions(std::uint32_t dimension) noexcept {
  std::array<std::uint32_t, 32> v{};
  if (dimension >= kDimensions) return v;
  if (dimension == 0) {
    // Base-2 van der Corput.
    for (int k = 0; k < 32; ++k) v[k] = std::uint32_t{1} << (31 - k);
    return v;
  }
  const DirectionRow& row = kDirectionRows[dimension - 1];
  const int s = row.s;
  for (int k = 0; k < s; ++k) v[k] = row.m[k] << (31 - k);
  for (int k = s; k < 32; ++k) {
    std::uint32_t x = v[k - s] ^ (v[k - s] >> s);
    for (int j = 1; j < s; ++j) {
      if ((row.a >> (s - 1 - j)) & 1u) x ^= v[k - j];
    }
    v[k] = x;
  }
  return v;
}

void fill(std::span<double> out, std::uint32_t dimension, std::uint32_t scramble) noexcept {
  if (out.empty()) return;
  if (dimension >= kDimensions) {
    // Outside the table: no sequence to give, and a number would pass for a valid draw.
    std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
    return;
  }
  const std::array<std::uint32_t, 32> v = directions(dimension);
  // Gray-code order: point i differs from point i-1 by the direction number of i's lowest set
  // bit, so each point costs one XOR.
  std::uint32_t x = scramble;
  out[0] = (static_cast<double>(x) + 0.5) * 0x1p-32;
  const std::size_t n = out.size();
  for (std::size_t i = 1; i < n; ++i) {
    x ^= v[std::countr_zero(static_cast<std::uint64_t>(i)) & 31];
    out[i] = (static_cast<double>(x) + 0.5) * 0x1p-32;
  }
}

std::vector<double> column(std::uint64_t n, std::uint32_t dimension, std::uint32_t scramble) {
  std::vector<double> out(static_cast<std::size_t>(n));
  fill(out, dimension, scramble);
  return out;
}

}  // namespace sim::sobol
