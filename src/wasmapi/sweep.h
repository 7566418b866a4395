#pragma once
// The tornado sweep: the values each assumption is tested at, and the input rows that test
// them one at a time with every other assumption at its base.

#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "sim/dist.h"

namespace wasmapi::published {

// Per assumption, its quantiles at 0.1, 0.3, 0.5, 0.7 and 0.9, as the quantile gives them.
std::vector<std::vector<double>> tornado_tests(std::span<const sim::dist::Dist> dists);

// Row 0 the base row; then per assumption i and test value v, the base row with entry i = v.
// A non-empty test list with no base value to replace fails with
// "{} test lists for {} base values".
tl::expected<std::vector<std::vector<double>>, std::string> sweep_rows(std::span<const double> base,
                                                                       std::span<const std::vector<double>> tests);

}  // namespace wasmapi::published
