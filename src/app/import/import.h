#pragma once
// The import window's commands: a Crystal Ball report read, its cells described through the
// add-in and checked against the active workbook, the planned writes kept in a process-wide
// slot until the user confirms, then written through the add-in and checked again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "app/convert/convert.h"
#include "wasmapi/importplan.h"
#include "workbook/cbreport.h"

namespace vantrio::import {

struct Prepared {
  workbook::cbreport::Spec report;
  wasmapi::importplan::Plan plan;
  std::uint64_t planned_ms = 0;
  std::string book;
  std::size_t targets = 0;
};

struct Slot {
  std::mutex mutex;
  std::optional<Prepared> value;
};
inline Slot PREPARED;

// The whole report file, refused past the reader's size limit before it is read; the failure
// is the system's error text or the limit's sentence.
tl::expected<std::string, std::string> read_report(const std::filesystem::path& path);

// Reads the report, describes its cells in the active workbook and plans the writes.
tl::expected<Prepared, std::string> prepare(std::string bytes);
// Writes the plan, checks the model again and composes the closing text and whether the
// import was complete.
tl::expected<std::pair<std::string, bool>, std::string> write(const Prepared& prepared);

// The file picker: the chosen path, or none when the user cancels.
using Pick = std::function<std::optional<std::filesystem::path>(std::string_view message)>;
// Posts the picker's warm-up to the main thread; false when it could not be posted.
using Warm = std::function<bool()>;

inline constexpr std::string_view kPickMessage =
    "Choose the Crystal Ball report (Create Report \u203a Full, saved as .xlsx).";

void import_open(const Warm& warm, const convert::Show& show);
// The reply for the chosen report, null when the user cancels.
tl::expected<nlohmann::ordered_json, std::string> import_pick(const Pick& pick);
tl::expected<nlohmann::ordered_json, std::string> import_report();

}  // namespace vantrio::import
