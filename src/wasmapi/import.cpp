// Reading an import's report; see import.h.

#include "wasmapi/import.h"

#include <fmt/format.h>

namespace wasmapi::import {

tl::expected<workbook::cbreport::Spec, std::string> parse_cb_report_inner(std::string bytes) {
  auto cells = workbook::cbreport::cells_from_bytes(std::move(bytes));
  if (!cells) return tl::unexpected(fmt::format("could not read that file: {}", cells.error()));
  return workbook::cbreport::parse(*cells);
}

}  // namespace wasmapi::import
