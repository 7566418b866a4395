#pragma once
// The workbook set of a model: every workbook's sheets in order, its defined names already
// parsed and its settings, with the lookups that formulas need by name, and the location
// (`At`) from which a formula's sheets and names resolve.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_core/ast.h"
#include "engine_core/books.h"
#include "engine_core/merge.h"
#include "engine_core/reference.h"

namespace engine_core::books {

struct Book {
  std::string name;
  std::vector<std::string> sheets;
  // Upper-cased name → definition.
  std::map<std::string, ast::Expr> names;
  // (upper-cased sheet, upper-cased name) → definition.
  std::map<std::pair<std::string, std::string>, ast::Expr> scoped;
  merge::WorkbookSettings settings;
};

// A defined name as found: the defining workbook, its definition, and the sheet of a
// sheet-scoped definition.
struct Found {
  std::string book;
  const ast::Expr* tree = nullptr;
  std::optional<std::string> sheet;
};

struct Books {
  std::vector<Book> books;

  // By exact name, else by the last path component compared without regard to ASCII case.
  const Book* book(std::string_view name) const;
  // The interned key of a workbook's sheet with its stored spelling (apostrophes stripped,
  // ASCII case ignored).
  std::optional<SheetKey> key(std::string_view book, std::string_view sheet) const;
  // A defined name: sheet-scoped on `sheet` first, then workbook-scoped.
  std::optional<Found> name(std::string_view book, std::optional<std::string_view> sheet, std::string_view name) const;
  // (1-based position of the sheet in its workbook, number of sheets).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position(const SheetKey& key) const;
  // The sheet a reference names, seen from a workbook.
  std::optional<SheetKey> sheet_of(std::string_view book, const reference::SheetRef& ref) const;
  // A found definition as it reads from the place of use `place`.
  ast::Expr inlined(const SheetKey& place, const Found& found) const;
};

// The location a formula resolves from: its sheet and the cell where its tree was read.
struct At {
  const Books& books;
  SheetKey key;
  std::uint32_t origin_col = 0;
  std::uint32_t origin_row = 0;

  // The sheet a reference names (the formula's own sheet when none is written).
  std::optional<SheetKey> sheet(const std::optional<reference::SheetRef>& ref) const;
  // A defined name's definition, placed for this location.
  std::optional<ast::Expr> name(const ast::NameRef& ref) const;
  // The definition of a name in another workbook.
  std::optional<ast::Expr> external_name(const ast::External& ref) const;
};

}  // namespace engine_core::books
