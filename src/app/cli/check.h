#pragma once
// The model check outside a run: the model the add-in dumped into a run folder is read, checked
// and published as "model.json" for the windows, and the application is told with
// "model-checked". The command line's "check" and the model check in Excel both use it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "app/cli/model.h"

namespace vantrio::cli {

// The model was read, published and signalled.
struct Checked {
  friend bool operator==(const Checked&, const Checked&) = default;
};

// Reads "formulas.dat" of the folder, loads the run settings, reads the model and publishes it.
// Need: the reading wrote "need.dat" (its path) and nothing was published. Failures:
// "Vantrio could not read the model: {}" (a missing or non-UTF-8 file; a refused permission
// has its own sentence), the reading's own texts, the JSON writer's and the publication's.
tl::expected<std::variant<Checked, Need>, std::string> check(const std::filesystem::path& folder);

// The cells of `book` in a formulas.dat text that call @RISK: translated on their own, those
// that become an assumption, forecast or input, or are refused naming a function. A formula
// without "risk" in any case is passed over unparsed. Records of fewer than four fields and
// those of other workbooks do not count.
std::uint64_t risk_cells(std::string_view formulas, std::string_view book);

}  // namespace vantrio::cli
