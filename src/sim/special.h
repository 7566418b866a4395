#pragma once

// Special functions of the distributions.

namespace sim::special {

// The standard normal quantile: NaN for NaN, -inf for p <= 0, +inf for p >= 1.
[[nodiscard]] double norm_inv_cdf(double p) noexcept;

}  // namespace sim::special
