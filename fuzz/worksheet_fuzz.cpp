// Feeds arbitrary bytes to the worksheet parser, the shared-formula resolution and the cell
// records of the model behind it, and to the ISO date reader of cells of type "d": the walk
// ends, indexes stay inside their tables, valid UTF-8 stays valid, every member of a shared
// formula finds its master or is counted, and no cell is made up.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_core/reference/reference.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/reference/value.h"
#include "workbook/shared.h"
#include "workbook/source.h"
#include "xlsx/worksheet.h"

using namespace xlsx;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = engine_core::unicode::is_valid_utf8(text);

  const SheetContext context{{"zero", "one"}, {std::string("#BLOCKED!"), std::nullopt}, size % 2 == 0};
  Workbook workbook;
  parse_sheet(text, "S", context, workbook);
  check(workbook.lotus_sheets.size() <= 1);
  for (const auto& row : workbook.hidden_rows) check(row.sheet == "S" && row.row <= engine_core::reference::kLastRow);
  for (const auto& cell : workbook.value_cells) {
    check(cell.sheet == "S");
    if (utf8) check(engine_core::unicode::is_valid_utf8(cell.value));
  }
  for (const auto& cell : workbook.formula_cells) {
    if (cell.array_ref) check(cell.kind == FormulaKind::Array);
    if (utf8) check(engine_core::unicode::is_valid_utf8(cell.formula));
  }

  const std::size_t count = workbook.formula_cells.size();
  std::uint64_t orphans = 0;
  const auto formulas = workbook::shared::source_formulas(std::move(workbook.formula_cells), orphans);
  check(formulas.size() == count && orphans <= count);
  for (const auto& [cell, formula] : formulas) {
    if (formula.shared() != nullptr) (void)formula.text();
  }

  // The same cells as the model takes them: every cell is kept but array members beside their
  // anchor that hold no value.
  Workbook again;
  parse_sheet(text, "S", context, again);
  const std::size_t given = again.formula_cells.size() + again.value_cells.size();
  const auto cells = workbook::source::source_cells(std::move(again.formula_cells), std::move(again.value_cells));
  check(cells.formulas.size() + cells.values.size() <= given && cells.orphans == orphans);
  for (const auto& cell : cells.values) check(cell.cached.has_value() && !cell.formula);

  if (size <= 64) {
    if (const auto serial = engine_core::value::iso_serial(text, size % 2 == 0)) {
      check(std::isfinite(*serial) && *serial >= 0);
    }
  }
  return 0;
}
