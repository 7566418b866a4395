#pragma once
// Version texts of the application: dotted unsigned numbers ("0.3.11").

#include <string_view>

namespace vantrio {

// The running application's version; the greeting, the hub's answer and the reopen check use it.
inline constexpr std::string_view kVersion = "0.3.11";

// True only when `a` is strictly newer than `b`, comparing the dotted parts as numbers from
// the first; a longer list with equal leading parts is newer. Each part is an optional "+"
// then decimal digits up to 18446744073709551615; a text with any other part gives false.
bool newer(std::string_view a, std::string_view b);

}  // namespace vantrio
