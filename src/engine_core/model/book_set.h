#pragma once
// The workbook set of one merge: every workbook's sheets in order, its external links, its
// tables, its defined names already parsed and normalised, and its read gaps, with the
// lookups that formulas need by name; the normalisation of formulas when they are merged;
// and the location (`At`) from which a formula's sheets and names resolve.
//
// The set is built once (`Books::of`) and read-only afterwards; any thread may read it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_core/text/ast.h"
#include "engine_core/reference/books.h"
#include "engine_core/reference/cell.h"
#include "engine_core/model/read.h"
#include "engine_core/reference/reference.h"
#include "engine_core/model/source.h"
#include "engine_core/model/tables.h"
#include "engine_core/text/xref.h"

namespace engine_core::books {

struct Book {
  std::string name;  // the source's `file`
  std::vector<std::string> sheets;
  std::vector<std::string> links;
  // Upper-cased name → definition.
  std::map<std::string, ast::Expr> names;
  // (upper-cased sheet, upper-cased name) → definition.
  std::map<std::pair<std::string, std::string>, ast::Expr> scoped;
  // Defined names whose definition did not parse: workbook-scoped ones first.
  std::vector<std::string> bad_names;
  std::vector<tables::Table> tables;
  std::vector<read::Gap> gaps;
  merge::WorkbookSettings settings;

  // The book of one source, its definitions parsed but not yet normalised, without gaps.
  static Book read(const merge::Source& source);
};

// A defined name as found: the defining workbook, its definition (borrowed from the set),
// and the sheet of a sheet-scoped definition.
struct Found {
  std::string book;
  const ast::Expr* tree = nullptr;
  std::optional<std::string> sheet;
};

// An external reference that cannot be followed: its formula text and the reason.
struct UnresolvedRef {
  std::string reference;
  std::string reason;
  friend bool operator==(const UnresolvedRef&, const UnresolvedRef&) = default;
};

// A cell position (column, row).
using Position = std::pair<std::uint32_t, std::uint32_t>;

struct Books {
  std::vector<Book> books;
  std::size_t gap_count = 0;

  // The set of the given sources, in order: gaps numbered across all of them, definitions
  // parsed once and normalised.
  static Books of(std::span<const merge::Source* const> sources);
  static Books of(const std::vector<merge::Source>& sources);

  // By exact name, else by the last path component compared without regard to ASCII case.
  const Book* book(std::string_view name) const;
  // The interned key of a workbook's sheet with its stored spelling (apostrophes stripped,
  // ASCII case ignored).
  std::optional<SheetKey> key(std::string_view book, std::string_view sheet) const;
  // A defined name: sheet-scoped on `sheet` first, then workbook-scoped.
  std::optional<Found> name(std::string_view book, std::optional<std::string_view> sheet, std::string_view name) const;
  // A table by name, ASCII case ignored.
  const tables::Table* table(std::string_view book, std::string_view name) const;
  // (1-based position of the sheet in its workbook, number of sheets).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position(const SheetKey& key) const;
  // The sheet a reference names, seen from a workbook.
  std::optional<SheetKey> sheet_of(std::string_view book, const reference::SheetRef& ref) const;

  // The numbers of the read gaps a formula at `cell` with references `refs` meets,
  // ascending, without repeats.
  std::vector<std::size_t> gaps_met(const graph::CellId& cell, const graph::Refs& refs) const;
  std::vector<std::size_t> table_gaps(std::string_view book) const;
  std::vector<std::size_t> external_gaps(std::string_view file) const;
  std::vector<std::size_t> name_gaps(std::string_view book, std::string_view sheet, std::string_view name) const;

  // A parsed formula of sheet `key` (at `position`, when its address reads) with references
  // into merged workbooks made ordinary, table names made structured references, 3-D spans
  // made unions and structured references made cell ranges.
  ast::Expr normalize(const SheetKey& key, std::optional<Position> position, const ast::Expr& tree) const;
  // A found definition as it reads from the place of use `place`: the stored tree, or a copy
  // whose references keep meaning what they meant where it was defined.
  ast::Expr inlined(const SheetKey& place, const Found& found) const;
  // The external references of a formula of workbook `book` that cannot be followed, in tree
  // order.
  std::vector<UnresolvedRef> unresolved(std::string_view book, const ast::Expr& tree) const;
  // The text of the workbook an external source means when it is missing from the set.
  std::optional<std::string> absent(std::string_view book, const xref::XSource& source) const;

 private:
  ast::Expr references(const SheetKey& key, const ast::Expr& tree) const;
  // The workbook an external source of workbook `book` targets: its text, when known.
  std::optional<std::string_view> target(std::string_view book, const xref::XSource& source) const;
};

// The tree with the sheet put on it: a cell's sheet, or a range's first corner's.
ast::Expr on_sheet(ast::Expr tree, reference::SheetRef sheet);

// The location a formula resolves from: its sheet, how far its cell lies from the cell
// where its (possibly shared) tree was read, and that cell.
//
// The formula's sheet key is the field `key` (the operation `sheet` answers for a sheet
// reference). The key is held as a handle, so a key made on the spot may be passed in.
// The last sheet a written sheet name resolved to, so that the many formulas of a filled-down
// block that all name one sheet resolve it once.
struct SheetMemo {
  std::string book;
  std::string name;
  std::optional<SheetKey> sheet;
  bool held = false;
};

struct At {
  SheetKey key;
  const Books& books;
  reference::Delta offset;
  std::uint32_t origin_col = 0;
  std::uint32_t origin_row = 0;
  // When given, name lookups append the numbers of the read gaps they touch.
  std::vector<std::size_t>* gaps = nullptr;
  // When given, sheet names are resolved through it (one builder's, on one thread).
  SheetMemo* memo = nullptr;

  At(const Books& set, SheetKey sheet_key, std::uint32_t col = 0, std::uint32_t row = 0, reference::Delta by = {},
     std::vector<std::size_t>* touched = nullptr)
      : key(std::move(sheet_key)), books(set), offset(by), origin_col(col), origin_row(row), gaps(touched) {}

  // The cell a reference lands on from the formula's own cell; nothing off the grid.
  std::optional<Position> position(const reference::CellRef& ref) const;
  // The sheet a reference names (the formula's own sheet when none is written).
  std::optional<SheetKey> sheet(const std::optional<reference::SheetRef>& ref) const;
  // A defined name's definition, placed for this location.
  std::optional<ast::Expr> name(const ast::NameRef& ref) const;
  // The definition of a name in another workbook.
  std::optional<ast::Expr> external_name(const ast::External& ref) const;
  // The definition of a name the formula calls as a function.
  std::optional<ast::Expr> callee(std::string_view name) const;

 private:
  std::optional<ast::Expr> placed(const Found& found) const;
  void touch(const std::vector<std::size_t>& numbers) const;
};

}  // namespace engine_core::books
