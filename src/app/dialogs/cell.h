#pragma once
// What the define and forecast windows read from the cell they open for.

#include <string_view>

#include "app/excel/calls.h"
#include "wasmapi/form.h"

namespace vantrio::dialogs {

// The cell as Excel described it, with its default declaration name. A number that is not
// finite (the add-in's sixteen hex digits can carry one) is no number a form can start from.
wasmapi::form::CellRead cell_read(const excel::Described& described, std::string_view sheet, std::string_view cell);

}  // namespace vantrio::dialogs
