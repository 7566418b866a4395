#include "app/dialogs/cell.h"

#include <cmath>
#include <string>

namespace vantrio::dialogs {

wasmapi::form::CellRead cell_read(const excel::Described& described, std::string_view sheet, std::string_view cell) {
  wasmapi::form::CellRead read;
  if (described.number && std::isfinite(*described.number)) read.value = described.number;
  read.sheet = std::string(sheet);
  read.cell = std::string(cell);
  read.name = wasmapi::form::default_name(sheet, cell, described.name, described.label.value_or(""),
                                          described.other_label.value_or(""));
  if (described.has_formula) read.formula = described.formula;
  read.text = described.text;
  return read;
}

}  // namespace vantrio::dialogs
