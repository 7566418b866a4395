#pragma once
// The lenient reader of plain cell addresses, as they appear in workbook files.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace engine_core::a1 {

// Trims white space, ignores "$" marks; gives (zero-based column, zero-based row).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse(std::string_view text);

}  // namespace engine_core::a1
