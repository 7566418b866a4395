#pragma once
// The further financial functions.

#include <string_view>

namespace calc::financial_extra {

// DOLLARDE or DOLLARFR, without regard to ASCII case: the array evaluation treats their
// two-argument calls specially.
bool is_dollar(std::string_view name);

}  // namespace calc::financial_extra
