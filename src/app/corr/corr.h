#pragma once
// Correlation groups live only in their members' MC_ formulas: "corr_regroup" rewrites one
// assumption's group argument through the add-in, keeping everything else of the formula.

#include <string_view>

#include <tl/expected.hpp>

#include "app/excel/requests.h"

namespace vantrio::corr {

// Moves the assumption `name` at book/sheet/cell into the group of `tag` ("" for none,
// "Costs", "Costs=0.4"). Blocking: talks to Excel.
tl::expected<void, std::string> corr_regroup(std::string_view book, std::string_view sheet, std::string_view cell,
                                             std::string_view name, std::string_view tag,
                                             const excel::Runner& runner = excel::system_runner());

}  // namespace vantrio::corr
