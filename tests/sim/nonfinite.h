#pragma once
// The non-finite doubles that the tests feed in and expect back.

#include <limits>

namespace sim::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace sim::testing
