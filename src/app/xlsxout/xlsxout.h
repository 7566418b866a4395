#pragma once
// The report and data workbooks, written with libxlsxwriter. The layouts decide every text,
// number, range and colour; this room decides how they map onto worksheet formats, row and
// column sizes and chart settings.
//
// A workbook is assembled in a temporary file beside its target (a dot name ending ".tmp", so
// the sweep of old result files never takes it), finished there, and then linked to its
// target name, which must not exist yet: a written file never replaces another one, and a
// failure leaves neither a torn workbook nor the temporary behind.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "wasmapi/sheets.h"

// libxlsxwriter's own types, kept out of this header.
struct lxw_worksheet;
struct lxw_format;

namespace vantrio::xlsxout {

// A cell of the worksheet, zero-based.
struct Address {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  friend bool operator==(const Address&, const Address&) = default;
};

// A rectangle of cells, first (top left) and last.
struct Range {
  Address first;
  Address last;
  friend bool operator==(const Range&, const Range&) = default;
};

inline constexpr std::uint32_t kRows = 1048576;
inline constexpr std::uint32_t kColumns = 16384;

// How a workbook is written.
struct Options {
  // The creation time the package records; none: now. A fixed time makes the same layout give
  // the same parts byte for byte.
  std::optional<std::time_t> created;
  // Where the writer keeps its row files in constant-memory mode; empty: the system's.
  std::filesystem::path scratch;
  // When the target exists: take the first free "stem (n).xlsx" name (true), or fail.
  bool next_free = true;
};

// An A1 address: ASCII letters (either case), an optional "+", decimal digits, nothing else.
// Columns past XFD, row 0 and rows past the sheet fail with "not a cell address: {}" (the
// text in quoted form).
tl::expected<Address, std::string> a1(std::string_view text);

// "B3:C40", or one address for a one-cell range. A range whose last cell lies above or left
// of its first fails like a bad address, naming the whole text.
tl::expected<Range, std::string> range(std::string_view text);

// "writing the workbook: {}" with the writer's own description of its error code.
std::string why(int error);

// One cell: a finite number or a non-empty text with the format; anything else writes
// nothing. The failure is `why` of the writer's error.
tl::expected<void, std::string> write_cell(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t col,
                                           const wasmapi::sheets::CellIn& cell, lxw_format* format);

// The report workbook of one sheet with its charts; answers the path written.
tl::expected<std::filesystem::path, std::string> write_report(const std::filesystem::path& path,
                                             const wasmapi::sheets::ReportSheetIn& report, const Options& options = {});

// The data workbook, written row by row in the writer's constant-memory mode; answers the
// path written.
tl::expected<std::filesystem::path, std::string> write_extract(const std::filesystem::path& path,
                                              const wasmapi::sheets::ExtractSheetIn& data, const Options& options = {});

// Lengths of the layouts: points to pixels, round(points × 4 / 3) half away from zero,
// within [low, high]; a length that is not a number gives `low`.
std::uint32_t pixels(double points, std::uint32_t low, std::uint32_t high);

}  // namespace vantrio::xlsxout
