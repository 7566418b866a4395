#pragma once

// Randomly shifted Sobol low-discrepancy columns for quasi-Monte Carlo sampling. One column is
// one dimension of the sequence, computed for all trials at once; XOR-ing every point with the
// same 32-bit scramble keeps the column's stratification while making columns of different
// seeds differ.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::sobol {

// Dimensions 0 to kDimensions - 1 are available.
inline constexpr std::uint32_t kDimensions = 1024;

// The 32 direction numbers of a dimension (below kDimensions; all zero above): V[k] has its
// lowest set bit at position 31 - k.
[[nodiscard]] std::array<std::uint32_t, 32> directions(std::uint32_t dimension) noexcept;

// Fills `out` with the first out.size() points of the dimension, in point order, as uniform
// numbers ((X XOR scramble) + 0.5) * 2^-32, all strictly between 0 and 1. The caller keeps the
// dimension below kDimensions (a larger one gives NaN throughout) and the count at most 2^32.
void fill(std::span<double> out, std::uint32_t dimension, std::uint32_t scramble) noexcept;

// The first n points of the dimension as a new list; see `fill`.
[[nodiscard]] std::vector<double> column(std::uint64_t n, std::uint32_t dimension, std::uint32_t scramble);

}  // namespace sim::sobol
