#pragma once
// Cell writes and descriptions sent to the add-in in batches. Every request is one osascript
// run, and an argument past 128 KiB cannot be handed to a program at all, so thousands of
// edits go as several batches in plan order, each within a budget well below that limit. The
// add-in applies one batch all or nothing; cells that must land together (a correlation
// group's members and its block) never straddle two batches.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "app/excel/calls.h"
#include "wasmapi/importplan.h"

namespace vantrio::convert {

// The bytes one batch may take on the wire: below the 128 KiB a single argument may hold,
// with room for the script and what the add-in adds.
inline constexpr std::size_t kBatchBytes = std::size_t{96} << 10;

// The edits of `writes` for `book`, in order, cut into batches of at most `budget` bytes; each
// run of `together` (first index, count) stays whole, alone in a batch of its own when it is
// larger than the budget.
std::vector<std::vector<excel::Edit>> batches(std::string_view book, const std::vector<wasmapi::importplan::Write>& writes,
                                              std::span<const std::pair<std::size_t, std::size_t>> together = {},
                                              std::size_t budget = kBatchBytes);

// Sends the batches one after another. A failure after some were written says how many cells
// had been written (each batch is whole or nothing, so doing it all again is safe); a failure
// of the first batch is the add-in's message unchanged.
tl::expected<void, std::string> apply_all(const std::vector<std::vector<excel::Edit>>& batches,
                                          const excel::Runner& runner = excel::system_runner());

// The descriptions of `cells` of `book`, asked in batches within the budget, in order.
tl::expected<std::vector<tl::expected<excel::Described, std::string>>, std::string> describe_all(
    std::string_view book, const std::vector<std::pair<std::string, std::string>>& cells,
    const excel::Runner& runner = excel::system_runner(), std::size_t budget = kBatchBytes);

// The model check after a conversion or an import has written: the run folder it checked.
tl::expected<std::filesystem::path, std::string> recheck();

}  // namespace vantrio::convert
