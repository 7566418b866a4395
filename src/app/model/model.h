#pragma once
// The model the main window shows: the last published model check, "model.json" in the hub
// folder, and the commands that read it, refresh it, select one of its cells in Excel and
// remove a definition from it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/excel/requests.h"

namespace vantrio::model {

// The published model as JSON text, or nothing when the file is missing, unreadable or not one
// JSON value. Reads the file anew every call; never fails, never logs.
std::optional<std::string> model_get();

// "model_check": the add-in dumps the open workbooks, the model is checked and published, and
// the fresh model is answered. A failure of the check is logged as "check: {}" and answered
// unchanged. Blocking.
tl::expected<std::string, std::string> model_check(const excel::Runner& runner = excel::system_runner());
// The same around a given check (answering the run folder, or the failure).
using Check = std::function<tl::expected<std::string, std::string>()>;
tl::expected<std::string, std::string> model_check_with(const Check& check);

// "model_goto": selects the cell in Excel. Blocking.
tl::expected<void, std::string> model_goto(std::string_view book, std::string_view sheet, std::string_view cell,
                                           const excel::Runner& runner = excel::system_runner());

// "model_undefine": clears the cell's definition. Blocking.
tl::expected<void, std::string> model_undefine(std::string_view book, std::string_view sheet, std::string_view cell,
                                               const excel::Runner& runner = excel::system_runner());

}  // namespace vantrio::model
