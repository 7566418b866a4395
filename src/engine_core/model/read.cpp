#include "engine_core/model/read.h"

#include <algorithm>

#include "engine_core/model/debug_fields.h"
#include "engine_core/reference/unicode.h"

namespace engine_core::read {

std::string_view name(ReadKind kind) {
  switch (kind) {
    case ReadKind::Cells: return "Cells";
    case ReadKind::Arrays: return "Arrays";
    case ReadKind::Names: return "Names";
    case ReadKind::Tables: return "Tables";
    case ReadKind::Settings: return "Settings";
    case ReadKind::HiddenRows: return "HiddenRows";
    case ReadKind::Correlations: return "Correlations";
  }
  return "Cells";
}

std::string ReadFailure::debug() const {
  return debug_text::Fields("ReadFailure")
      .raw("kind", read::name(kind))
      .optional_text("sheet", sheet)
      .optional_text("range", range)
      .optional_text("name", name)
      .text("reason", reason)
      .finish();
}

Gap Gap::make(std::size_t index, std::string_view workbook, const ReadFailure& failure) {
  Gap gap{std::string(workbook), failure, index, std::nullopt};
  if (failure.range) {
    const std::string_view text = *failure.range;
    const std::size_t colon = text.find(':');
    const std::string_view first = colon == std::string_view::npos ? text : text.substr(0, colon);
    const std::string_view second = colon == std::string_view::npos ? text : text.substr(colon + 1);
    const auto a = reference::parse_a1(first);
    const auto b = reference::parse_a1(second);
    if (a && b) {
      gap.area = reference::Rect{std::min(a->col, b->col), std::min(a->row, b->row), std::max(a->col, b->col),
                                 std::max(a->row, b->row)};
    }
  }
  return gap;
}

bool Gap::concerns(const books::SheetKey& key) const {
  return unicode::ascii_iequal(key.book(), workbook) &&
         (!failure.sheet || unicode::ascii_iequal(*failure.sheet, key.sheet()));
}

bool Gap::holds_cell(const graph::CellId& cell) const {
  if (failure.kind != ReadKind::Cells && failure.kind != ReadKind::Arrays) return false;
  if (!concerns(cell.sheet)) return false;
  return !area || (cell.col >= area->first_col && cell.col <= area->last_col && cell.row >= area->first_row &&
                   cell.row <= area->last_row);
}

bool Gap::holds_name(std::string_view book, std::string_view sheet, std::string_view defined) const {
  if (failure.kind != ReadKind::Names) return false;
  if (!unicode::ascii_iequal(book, workbook)) return false;
  if (failure.sheet && !unicode::ascii_iequal(*failure.sheet, sheet)) return false;
  return !failure.name || unicode::ascii_iequal(*failure.name, defined);
}

bool Gap::meets_area(const graph::Area& other) const {
  if (failure.kind != ReadKind::Cells && failure.kind != ReadKind::Arrays) return false;
  if (!concerns(other.sheet)) return false;
  return !area || (area->last_col >= other.first_col && other.last_col >= area->first_col &&
                   area->last_row >= other.first_row && other.last_row >= area->first_row);
}

std::string Gap::location() const {
  const std::optional<std::string>& place = failure.range ? failure.range : failure.name;
  if (failure.sheet && place) return " (" + *failure.sheet + "!" + *place + ")";
  if (place) return " (" + *place + ")";
  if (failure.sheet) return " (" + *failure.sheet + ")";
  return {};
}

std::string Gap::debug() const {
  std::string rect = "None";
  if (area) {
    rect = debug_text::Fields("Rect")
               .number("first_col", area->first_col)
               .number("first_row", area->first_row)
               .number("last_col", area->last_col)
               .number("last_row", area->last_row)
               .finish();
    rect = "Some(" + rect + ")";
  }
  return debug_text::Fields("Gap")
      .text("workbook", workbook)
      .raw("failure", failure.debug())
      .number("index", index)
      .raw("area", rect)
      .finish();
}

}  // namespace engine_core::read
