#pragma once
// Cell and range references as formula trees carry them, the sheet grid, and the
// conversions between those records and A1 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine_core/reference/books.h"

namespace engine_core::reference {

inline constexpr std::uint32_t kColumns = 16384;
inline constexpr std::uint32_t kRows = 1048576;
inline constexpr std::uint32_t kLastCol = kColumns - 1;
inline constexpr std::uint32_t kLastRow = kRows - 1;

// A sheet written in a formula (`Named`) or resolved to an interned key (`Key`).
class SheetRef {
 public:
  using Named = std::string;
  using Key = books::SheetKey;

  static SheetRef named(std::string name) { return SheetRef(std::move(name)); }
  static SheetRef key(books::SheetKey key) { return SheetRef(std::move(key)); }

  bool is_named() const { return std::holds_alternative<Named>(v_); }
  bool is_key() const { return std::holds_alternative<Key>(v_); }
  const std::string* name() const { return std::get_if<Named>(&v_); }
  const books::SheetKey* sheet_key() const { return std::get_if<Key>(&v_); }

  // Structural equality: same variant; names byte-equal; keys equal.
  friend bool operator==(const SheetRef&, const SheetRef&) = default;

  // Sheet sameness: both absent, or names equal with A-Z folded, or keys equal.
  static bool same(const std::optional<SheetRef>& a, const std::optional<SheetRef>& b);

  // The text that stands before "!".
  std::string text() const;

 private:
  explicit SheetRef(std::variant<Named, Key> v) : v_(std::move(v)) {}
  std::variant<Named, Key> v_;
};

struct CellRef {
  std::optional<SheetRef> sheet;
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  bool abs_col = false;
  bool abs_row = false;

  friend bool operator==(const CellRef&, const CellRef&) = default;
  // "Sheet!$A$1"
  std::string text() const;
  // The address without the sheet.
  std::string address() const;
};

// A rectangle given by two corners, stored as written (not normalised).
struct RangeRef {
  CellRef start;
  CellRef end;

  friend bool operator==(const RangeRef&, const RangeRef&) = default;
  // The start's text, ":", the end's text without its sheet.
  std::string text() const;
};

// A normalised rectangle: first column, first row, last column, last row.
struct Rect {
  std::uint32_t first_col = 0;
  std::uint32_t first_row = 0;
  std::uint32_t last_col = 0;
  std::uint32_t last_row = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The offset between two cells: column offset, then row offset.
struct Delta {
  std::int32_t cols = 0;
  std::int32_t rows = 0;
  friend bool operator==(const Delta&, const Delta&) = default;

  // The rectangle of `range` moved by this offset (absolute coordinates stay), or nothing
  // when a moved corner leaves the grid.
  std::optional<Rect> rect(const RangeRef& range) const;
};

struct Column {
  std::uint32_t col;
  bool abs;
  friend bool operator==(const Column&, const Column&) = default;
};
struct Row {
  std::uint32_t row;
  bool abs;
  friend bool operator==(const Row&, const Row&) = default;
};

// Column letters (1 to 3 ASCII letters, any case) to a zero-based column in the grid.
std::optional<std::uint32_t> col_to_index(std::string_view letters);
// Zero-based column to letters; no upper bound (16384 gives "XFE").
std::string index_to_col(std::uint32_t col);
// "$B" / "b": one side of a whole-column range.
std::optional<Column> parse_column(std::string_view text);
// "$3" / "3": one side of a whole-row range.
std::optional<Row> parse_row(std::string_view text);
// The two sides of a ":" as whole columns (A:C) or whole rows (3:5).
std::optional<RangeRef> whole_range(std::string_view left, std::string_view right);
// Strict A1 reader: "$A$1", "a1"; no sheet, no spaces.
std::optional<CellRef> parse_a1(std::string_view text);

// A sheet name as it must stand before "!": unchanged when it reads as a plain name that
// cannot be mistaken for anything else, otherwise quoted with inner quotes doubled.
std::string quote_sheet_if_needed(std::string_view name);

}  // namespace engine_core::reference
