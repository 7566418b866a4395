#pragma once
// How a formula was entered.

#include <cstdint>
#include <string_view>

namespace engine_core::entry {

// Plain: an ordinary formula; Cse: a legacy array formula entered over a range; Dynamic: a
// dynamic-array formula that may spill.
enum class Entry : std::uint8_t { Plain = 0, Cse = 1, Dynamic = 2 };

// The kind's name, the diagnostic form.
constexpr std::string_view name(Entry e) {
  switch (e) {
    case Entry::Plain: return "Plain";
    case Entry::Cse: return "Cse";
    case Entry::Dynamic: return "Dynamic";
  }
  return "Plain";
}

}  // namespace engine_core::entry
