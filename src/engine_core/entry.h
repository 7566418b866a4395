#pragma once
// How a formula was entered.

#include <cstdint>

namespace engine_core::entry {

// Plain: an ordinary formula; Cse: a legacy array formula; Dynamic: a dynamic-array formula.
enum class Entry : std::uint8_t { Plain = 0, Cse = 1, Dynamic = 2 };

}  // namespace engine_core::entry
