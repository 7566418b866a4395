#pragma once
// What the pages learn about the application and the Excel beside it. Neither answer ever
// fails: a missing answer from Excel is an empty text or null.

#include <functional>
#include <optional>
#include <string>

namespace vantrio::hub {

// {"excel", "release", "version"} in that order: Excel's version (empty when Excel does not
// answer), always true, and this application's version. Blocking.
std::string app_info(const std::function<std::optional<std::string>()>& excel_version);
// Excel's decimal separator as a JSON text, or null. Blocking.
std::string excel_decimal_separator(const std::function<std::optional<std::string>()>& separator);

}  // namespace vantrio::hub
