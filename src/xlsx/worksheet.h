#pragma once
// One worksheet part of an .xlsx package (xl/worksheets/sheet1.xml and the like), read in a
// single pass: its formula and constant cells, its hidden rows and whether it asks for Lotus
// transition evaluation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/records.h"
#include "xlsx/xml.h"

namespace xlsx {

// What every worksheet of one package is read against; shared read-only by the threads that
// read the sheets.
struct SheetContext {
  std::vector<std::string> strings;                     // the shared-string table
  std::vector<std::optional<std::string>> rich_errors;  // entry vm - 1: the error text of cells with that vm
  bool date1904 = false;                                // the date system of cells of type "d"
};

// The rows of an autoFilter's ref ("A1:D20", "$A$1:$D$20"): first and last, zero-based;
// nothing when either half has no row number.
std::optional<std::pair<std::uint32_t, std::uint32_t>> filter_rows(std::string_view ref);

// How an f element stores its formula: by its t attribute ("shared" with a ref is the master
// of a group, without one a member; "array", "dataTable"; anything else is a formula of its own).
FormulaKind formula_kind(const xml::Tag& f);

// One worksheet's cells as its reader gathers them: a record of a few bytes per cell and every
// cell's texts in one buffer, in document order. A million cells read into lists of
// `FormulaCell` and `ValueCell` would take several times the memory, all of it touched once to
// build and once more to turn into the workbook model; this list is read back one cell at a
// time into a cell the caller reuses.
class SheetCells {
 public:
  explicit SheetCells(std::string sheet = {}) : sheet_(std::move(sheet)) {}

  const std::string& sheet() const { return sheet_; }
  std::size_t size() const { return records_.size(); }
  std::size_t formulas() const { return formulas_; }
  bool is_formula(std::size_t i) const { return (records_[i].flags & kFormula) != 0; }
  // A formula cell's kind and shared index, without its texts.
  FormulaKind kind(std::size_t i) const { return records_[i].kind; }
  bool has_shared_index(std::size_t i) const { return (records_[i].flags & kSharedIndex) != 0; }
  // A formula cell's own text (empty for a member of a shared formula).
  std::string_view formula_text(std::size_t i) const;

  // Cell i, which must be a formula cell, into `out`; every field but `sheet`.
  void formula(std::size_t i, FormulaCell& out) const;
  // Cell i, which must be a value cell, into `out`; every field but `sheet`.
  void value(std::size_t i, ValueCell& out) const;

  // Room for `cells` cells and `text` bytes of their texts.
  void reserve(std::size_t cells, std::size_t text);
  void add_formula(std::string_view address, std::string_view formula, FormulaKind kind,
                   std::optional<std::uint32_t> shared_index, const std::optional<std::string>& array_ref,
                   const std::string* cached, ValueKind cached_kind, bool dynamic);
  void add_value(std::string_view address, std::string_view value, ValueKind kind);

  // Appends every cell to `workbook.formula_cells` and `workbook.value_cells`, in order.
  void append_to(Workbook& workbook) const;

 private:
  static constexpr std::uint8_t kFormula = 1, kSharedIndex = 2, kArrayRef = 4, kCached = 8, kDynamic = 16;
  // The texts of a cell stand one after another from `at`: address, formula, value, array range.
  struct Record {
    std::uint64_t at = 0;
    std::uint32_t address = 0, formula = 0, value = 0, array_ref = 0;  // their sizes
    std::uint32_t shared_index = 0;
    FormulaKind kind = FormulaKind::Normal;
    ValueKind value_kind = ValueKind::Number;
    std::uint8_t flags = 0;
  };
  std::uint32_t append(std::string_view text);
  std::string_view text(std::uint64_t at, std::uint32_t size) const { return std::string_view(text_).substr(at, size); }

  std::string sheet_;
  std::string text_;
  std::vector<Record> records_;
  std::size_t formulas_ = 0;
};

// Reads the sheet's cells into `cells` in document order, then its name into `workbook`'s
// `lotus_sheets` when its properties ask for it, then its hidden rows into `hidden_rows`; as
// `parse_sheet` below.
void parse_sheet_cells(std::string_view part, const SheetContext& context, SheetCells& cells, Workbook& workbook);

// Appends the sheet's cells to `workbook.formula_cells` and `workbook.value_cells` in document
// order, then its name to `lotus_sheets` when its properties ask for it, then its hidden rows
// to `hidden_rows`. Never fails: at a syntax error the cells completed before it stay, and the
// hidden rows are still reported.
//
// A cell or row element without its r attribute stands just after the previous one (the next
// column of the row, the next row), as the file format defines; the cell's address is then
// written out. A cell of type "d" holds an ISO 8601 date, time or duration and reads as its
// serial number in the workbook's date system.
void parse_sheet(std::string_view part, const std::string& sheet, const SheetContext& context, Workbook& workbook);

}  // namespace xlsx
