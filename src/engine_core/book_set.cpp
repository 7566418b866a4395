/*
 * Resolves the workbook, sheet and name texts found in formulas to stored books, interned sheet
 * keys and definition trees. A lookup finds the workbook first, then the sheet or name inside it.
 * The definition found is rewritten so that it keeps its meaning at the place of use, and its
 * relative references are then shifted by the formula's origin. A Found points into the maps of
 * its Book, so the set must outlive it and keep that entry.
 */
#include "engine_core/book_set.h"

#include "engine_core/unicode.h"

namespace engine_core::books {

namespace {

// Cuts after the last slash of either kind, so "C:\data\Sales.xlsx" gives "Sales.xlsx"; a name
// without one comes back whole. The result is a view into the argument's text.
std::string_view last_component(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Whole runs of apostrophes go at both ends while inner ones stay: 'Year's end' becomes Year's
// end.
std::string_view strip_apostrophes(std::string_view s) {
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  return s;
}

std::string file_of(std::string_view book) { return std::string(last_component(book)); }

// The source carries the bare file name without its folder; the last-component match in
// Books::book can still find the workbook by it.
ast::Expr external(std::string_view book, std::optional<std::string> sheet, ast::Expr inner) {
  return ast::External{xref::XSource{xref::XSource::Workbook{std::nullopt, file_of(book)}}, std::move(sheet),
                       std::move(inner)};
}

// The sheet written on a cell or range reference (a range's first corner).
std::optional<reference::SheetRef>* sheet_slot(ast::Expr& e) {
  // The pointer leads into e itself, so writing through it edits that node. Other kinds of node
  // give null.
  if (auto* c = e.as<ast::Cell>()) return &c->ref.sheet;
  if (auto* r = e.as<ast::Range>()) return &r->ref.start.sheet;
  return nullptr;
}

bool has_relative_reference(const ast::Expr& e) {
  bool found = false;
  // The walk does not enter External or Span3D trees, so references inside them do not count here,
  // just as the transform in placed leaves them unmoved.
  e.walk([&](const ast::Expr& n) {
    if (const auto* c = n.as<ast::Cell>()) found |= !c->ref.abs_col || !c->ref.abs_row;
    if (const auto* r = n.as<ast::Range>())
      found |= !r->ref.start.abs_col || !r->ref.start.abs_row || !r->ref.end.abs_col || !r->ref.end.abs_row;
  });
  return found;
}

// Moves the relative parts of every reference by (cols, rows); nothing when one leaves the grid.
std::optional<ast::Expr> placed(const ast::Expr& e, std::uint32_t cols, std::uint32_t rows) {
  if ((cols == 0 && rows == 0) || !has_relative_reference(e)) return e;
  const reference::Delta delta{static_cast<std::int32_t>(cols), static_cast<std::int32_t>(rows)};
  bool off_grid = false;
  ast::Expr out = e.transform([&](const ast::Expr& n) -> std::optional<ast::Expr> {
    const auto* c = n.as<ast::Cell>();
    const auto* r = n.as<ast::Range>();
    if (!c && !r) return std::nullopt;
    // A lone cell is moved as a one-by-one range so that both kinds share one path. The copy keeps
    // the sheet and the absolute flags; just the coordinates are overwritten.
    reference::RangeRef range = r ? r->ref : reference::RangeRef{c->ref, c->ref};
    const auto moved = delta.rect(range);
    if (!moved) {
      off_grid = true;
      // This node is a placeholder: the flag makes the whole result be thrown away below.
      return n;
    }
    range.start.col = moved->first_col;
    range.start.row = moved->first_row;
    range.end.col = moved->last_col;
    range.end.row = moved->last_row;
    if (c) return ast::Cell{range.start};
    return ast::Range{range};
  });
  // One reference off the grid turns the whole definition into #REF!, even if its other references
  // would still fit.
  if (off_grid) return ast::Expr::error(ast::ErrorValue::Ref);
  return out;
}

}  // namespace

const Book* Books::book(std::string_view name) const {
  // The exact pass over the whole set comes first, so "/a/B.xlsx" and "/b/B.xlsx" stay distinct
  // when written in full. A bare "b.xlsx" matches neither exactly and takes the first of them in
  // the set.
  for (const auto& b : books)
    if (b.name == name) return &b;
  const std::string_view last = last_component(name);
  for (const auto& b : books)
    if (unicode::ascii_iequal(last_component(b.name), last)) return &b;
  return nullptr;
}

std::optional<SheetKey> Books::key(std::string_view book_name, std::string_view sheet) const {
  const Book* b = book(book_name);
  if (!b) return std::nullopt;
  sheet = strip_apostrophes(sheet);
  // The key is made from the stored spellings, so "sheet1" and "'Sheet1'" lead to the same key.
  for (const auto& s : b->sheets)
    if (unicode::ascii_iequal(s, sheet)) return SheetKey::make(b->name, s);
  return std::nullopt;
}

std::optional<Found> Books::name(std::string_view book_name, std::optional<std::string_view> sheet,
                                 std::string_view name) const {
  const Book* b = book(book_name);
  if (!b) return std::nullopt;
  const std::string upper = unicode::upper(name);
  if (sheet) {
    // Both parts are upper-cased with unicode::upper, not by ASCII rules, and must match how the
    // keys of the maps were made.
    const auto it = b->scoped.find({unicode::upper(strip_apostrophes(*sheet)), upper});
    if (it != b->scoped.end()) {
      Found f{b->name, &it->second, std::nullopt};
      // The map key holds just the upper-cased sheet, so the stored spelling is looked up again.
      // If no sheet matches, f.sheet stays empty.
      for (const auto& s : b->sheets)
        if (unicode::upper(s) == it->first.first) {
          f.sheet = s;
          break;
        }
      return f;
    }
  }
  // Reached without a sheet, or when that sheet has no such name: the workbook's own definition
  // then applies.
  const auto it = b->names.find(upper);
  if (it == b->names.end()) return std::nullopt;
  return Found{b->name, &it->second, std::nullopt};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Books::position(const SheetKey& key) const {
  const Book* b = book(key.book());
  if (!b) return std::nullopt;
  for (std::size_t i = 0; i < b->sheets.size(); ++i)
    if (b->sheets[i] == key.sheet())
      return std::pair{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(b->sheets.size())};
  return std::nullopt;
}

std::optional<SheetKey> Books::sheet_of(std::string_view book_name, const reference::SheetRef& ref) const {
  if (const auto* k = ref.sheet_key()) return *k;
  const std::string_view stripped = strip_apostrophes(*ref.name());
  const Book* b = book(book_name);
  // With a known sheet list the name must be in it. An unknown workbook, or one without listed
  // sheets, gets a key made unchecked from the text as given.
  if (b && !b->sheets.empty()) return key(book_name, stripped);
  return SheetKey::make(book_name, stripped);
}

ast::Expr Books::inlined(const SheetKey& place, const Found& found) const {
  const ast::Expr& tree = *found.tree;
  if (unicode::ascii_iequal(last_component(found.book), last_component(place.book()))) {
    if (!found.sheet || unicode::ascii_iequal(*found.sheet, place.sheet())) return tree;
    // A sheet-scoped definition used from another sheet: its names resolve on its own sheet.
    return tree.transform([&](const ast::Expr& n) -> std::optional<ast::Expr> {
      const auto* name = n.as<ast::Name>();
      // A name that already carries a sheet keeps it.
      if (!name || name->ref.sheet) return std::nullopt;
      return ast::Name{ast::NameRef{found.sheet, name->ref.name}};
    });
  }
  // Another workbook's definition keeps meaning that workbook's cells and names.
  const Book* defining = book(found.book);
  return tree.transform([&](const ast::Expr& n) -> std::optional<ast::Expr> {
    if (const auto* name = n.as<ast::Name>()) {
      // The name's own qualifier wins over the sheet the definition is scoped to; with neither,
      // the name is looked up in the workbook alone.
      std::optional<std::string> sheet = name->ref.sheet ? name->ref.sheet : found.sheet;
      return external(found.book, std::move(sheet), ast::Name{ast::NameRef::from(name->ref.name)});
    }
    if (n.is<ast::Structured>()) return external(found.book, std::nullopt, n);
    if (!n.is<ast::Cell>() && !n.is<ast::Range>()) return std::nullopt;
    ast::Expr copy = n;
    auto* slot = sheet_slot(copy);
    const std::optional<reference::SheetRef> own = *slot;
    // The first corner alone carries the sheet of a range, so the last corner's is dropped. The
    // original sheet was saved above, because the slot is cleared next.
    if (auto* r = copy.as<ast::Range>()) r->ref.end.sheet.reset();
    slot->reset();
    if (own && own->is_key()) {
      *slot = own;
      return copy;
    }
    const std::optional<std::string> written = own ? std::optional<std::string>(*own->name()) : found.sheet;
    // Nothing tells which sheet is meant, so the reference stays as written.
    if (!written) return n;
    const std::string_view stripped = strip_apostrophes(*written);
    if (const auto k = key(found.book, stripped)) {
      *slot = reference::SheetRef::key(*k);
      return copy;
    }
    // The workbook's sheets are known and this one is not among them, so the reference stays
    // external with its sheet text as written. Otherwise a key is made unchecked, as in sheet_of.
    if (defining && !defining->sheets.empty()) return external(found.book, *written, copy);
    *slot = reference::SheetRef::key(SheetKey::make(found.book, stripped));
    return copy;
  });
}

std::optional<SheetKey> At::sheet(const std::optional<reference::SheetRef>& ref) const {
  if (!ref) return key;
  return books.sheet_of(key.book(), *ref);
}

std::optional<ast::Expr> At::name(const ast::NameRef& ref) const {
  // An unqualified name is looked up from the formula's own sheet, so a definition scoped to that
  // sheet hides the workbook's.
  const std::string_view sheet = ref.sheet ? std::string_view(*ref.sheet) : std::string_view(key.sheet());
  const auto found = books.name(key.book(), sheet, ref.name);
  if (!found) return std::nullopt;
  // With an origin of 2 columns and 3 rows, a relative A1 in the definition becomes C4, while $A$1
  // stays.
  return placed(books.inlined(key, *found), origin_col, origin_row);
}

std::optional<ast::Expr> At::external_name(const ast::External& ref) const {
  const auto* inner = ref.inner->as<ast::Name>();
  if (!inner) return std::nullopt;
  // A link number needs the workbook's external links, which this set does not keep.
  const auto* file = ref.source.workbook();
  if (!file) return std::nullopt;
  const Book* target = books.book(file->file);
  if (!target) return std::nullopt;
  const auto found =
      books.name(target->name, ref.sheet ? std::optional<std::string_view>(*ref.sheet) : std::nullopt, inner->ref.name);
  if (!found) return std::nullopt;
  return placed(books.inlined(key, *found), origin_col, origin_row);
}

}  // namespace engine_core::books
