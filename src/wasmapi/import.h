#pragma once
// A Crystal Ball report read for an import: the file's bytes to the report's definitions.

#include <string>

#include <tl/expected.hpp>

#include "workbook/cbreport.h"

namespace wasmapi::import {

// The report the bytes hold, or why they hold none: a package that cannot be read gives
// "could not read that file: {}", a package without assumptions the report reader's refusal.
tl::expected<workbook::cbreport::Spec, std::string> parse_cb_report_inner(std::string bytes);

}  // namespace wasmapi::import
