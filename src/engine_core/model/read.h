#pragma once
// Parts of a workbook that could not be read, and the gaps they leave in the model.
//
// A producer that cannot read part of a workbook reports a `ReadFailure` instead of leaving
// the part silently empty. Inside the model each failure becomes a `Gap`: tied to its
// workbook, numbered within the workbook set, with its cell range read as a rectangle, so
// that the model can say which formulas read cells, names or tables that were never read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine_core/reference/cell.h"
#include "engine_core/reference/reference.h"

namespace engine_core::read {

// What could not be read. `Correlations` concerns correlation-matrix data read elsewhere and
// never becomes a gap.
enum class ReadKind : std::uint8_t { Cells, Arrays, Names, Tables, Settings, HiddenRows, Correlations };

std::string_view name(ReadKind kind);

struct ReadFailure {
  ReadKind kind = ReadKind::Cells;
  std::optional<std::string> sheet;  // the sheet concerned, when only one
  std::optional<std::string> range;  // one A1 address, or two joined by ":"
  std::optional<std::string> name;   // the defined name or table concerned
  std::string reason;                // for the user

  friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
  std::string debug() const;
};

// A read failure placed in the model.
struct Gap {
  std::string workbook;  // the `file` of the source the failure came from
  ReadFailure failure;
  std::size_t index = 0;                // the gap's number within the workbook set
  std::optional<reference::Rect> area;  // the failure's range as cells, when it reads

  static Gap make(std::size_t index, std::string_view workbook, const ReadFailure& failure);

  // A cell of the gap's workbook (and sheet, when it names one) inside its area; only gaps
  // of cell contents and array membership hold cells.
  bool holds_cell(const graph::CellId& cell) const;
  // A defined name of the gap's workbook (and sheet, and name, when it names them).
  bool holds_name(std::string_view workbook, std::string_view sheet, std::string_view name) const;
  // Whether the area shares a cell with the gap (a gap without an area covers its sheet).
  bool meets_area(const graph::Area& area) const;
  // " (Sheet!A1:B2)", " (Rate)", " (Sheet)" or "": the gap's place, to append to a message.
  std::string location() const;

  // Whether the key's workbook is the gap's, and its sheet the gap's when it names one.
  bool concerns(const books::SheetKey& key) const;

  friend bool operator==(const Gap&, const Gap&) = default;
  std::string debug() const;
};

}  // namespace engine_core::read
