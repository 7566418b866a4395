#include "engine_core/reference/cell.h"

#include <fmt/format.h>

#include "engine_core/reference/reference.h"

namespace engine_core::graph {

std::string CellId::display() const {
  return fmt::format("{}!{}{}", sheet.display(), reference::index_to_col(col), std::uint64_t{row} + 1);
}

std::string Area::display() const {
  return fmt::format("{}!{}{}:{}{}", sheet.display(), reference::index_to_col(first_col), std::uint64_t{first_row} + 1,
                     reference::index_to_col(last_col), std::uint64_t{last_row} + 1);
}

}  // namespace engine_core::graph
