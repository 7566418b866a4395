#pragma once
// One open workbook of the stand-in: the cells read from its file with the application's own
// readers, seen through the session's overlay of edits.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "engine_core/model/source.h"
#include "engine_core/reference/value.h"
#include "platform/excel/session.h"

namespace vantrio::platform::excel {

using engine_core::value::Scalar;

// A cell as Excel's object model shows it.
struct Shown {
  std::string formula;  // Excel's formula text: "=…" for a formula, the constant, "" when empty
  bool has_formula = false;
  Scalar value;  // the value Excel last computed (the file's cached value)
  // The cell as the file holds it when the cell shows the file's content (not edited); null
  // otherwise.
  const engine_core::merge::Cell* file = nullptr;
};

struct Address {
  std::string sheet;  // the sheet's name as the workbook spells it
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  std::string key() const;  // "Sheet1!B4": the overlay's key
  std::string a1() const;   // "B4"
};

// A cell's place in one workbook: its sheet's position among the sheets the book knows (the
// workbook's own first, in order), its column and row. Cheap to hash: the indexes of a book
// of a million cells look cells up by place, never by text.
struct Place {
  std::uint32_t sheet = 0;
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

struct PlaceHash {
  std::size_t operator()(const Place& p) const noexcept {
    // The finish of splitmix64 over row, column and sheet.
    std::uint64_t x = (static_cast<std::uint64_t>(p.row) << 32 | p.col) ^ (static_cast<std::uint64_t>(p.sheet) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(x ^ (x >> 29));
  }
};

// The order Excel shows cells in: sheets, then rows, then columns.
bool in_order(const Place& a, const Place& b);

// Values by cell, as a recalculation computed them: one a place, in the order Excel shows
// cells. A recalculation of a big workbook gives half a million of them, in its cells' order,
// which is that order already: a sorted list costs neither a hash nor a node per value, and
// the books that take them over find their cells in order.
class Values {
 public:
  using Entry = std::pair<Place, Scalar>;
  Values() = default;
  // The values given, where the last of a place's values stands.
  explicit Values(std::vector<Entry> entries);

  const Scalar* find(const Place& place) const;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

class Book {
 public:
  // Reads a workbook file; failures are the reader's message and causes.
  static tl::expected<Book, std::string> read(const fs::path& path);

  const engine_core::merge::Source& source() const { return source_; }

  // The sheet named `name` (compared ignoring ASCII case), as the workbook spells it.
  std::optional<std::string> sheet(std::string_view name) const;

  // Resolves a sheet name and a cell address, or says in a plain sentence why not.
  tl::expected<Address, std::string> address(std::string_view sheet, std::string_view cell) const;

  // The place of an address (its sheet spelt as the book spells it); nothing for a sheet the
  // book has never seen. And back.
  std::optional<Place> place(const Address& at) const;
  Address address(const Place& at) const;
  // The place a sheet name (as the book spells it) and an "A1" address read as.
  std::optional<Place> place(std::string_view sheet, std::string_view a1) const;

  // The overlay's edits of this workbook ("Sheet!A1" → {"formula", "what"}), indexed by cell;
  // set when the book is read, and one by one as the add-in writes them.
  void set_edits(const json& edits);
  void edit(const Address& at, std::string formula, std::string what);
  // Every edited cell, in the order the overlay holds the edits.
  void each_edit(const std::function<void(const Address&, const Place&)>& visit) const;

  // The cell now: the overlay's edit or the file's.
  Shown shown(const Address& at) const;

  // Every cell holding something now, file cells and edits alike, with what it shows: sheets
  // in workbook order, then rows, then columns. Each cell is shown once.
  void each(const std::function<void(const Address&, const Shown&)>& visit) const;

  // The cell as the file holds it, or null.
  const engine_core::merge::Cell* file_cell(const Address& at) const;

  // The values of formula cells as the last recalculation computed them; cells it left out
  // show the file's value.
  void set_computed(Values values);
  // The same, read back from the session's file.
  void set_computed(std::vector<SheetValues> by_sheet);
  // Appends `values` to the session's file as `Session::computed` reads them back: the JSON
  // members "sheet": [col, row, "kind+text", …], one a sheet, without the braces.
  void computed_text(std::string& out, const Values& values) const;

  // Whether the add-in has the cell marked as a definition.
  bool marked(const Address& at) const;

  // A defined name that refers exactly to the cell.
  std::optional<std::string> name_of(const Address& at) const;
  // The nearest cell holding text to the left in the row, and above in the column.
  std::optional<std::string> label_left(const Address& at) const;
  std::optional<std::string> label_above(const Address& at) const;

  // One computation's changes to the cells as read (the edits, formulas replaced for the
  // moment), made in place so that no computation copies the workbook; `restore` puts every
  // cell back as the file holds it.
  void patch(const Place& at, engine_core::merge::Cell cell);
  engine_core::merge::Cell* patched_cell(const Place& at);
  void set_file(std::string file);
  void restore();
  // The places of the cells read, in the source's order (`kUnread` as the sheet of a cell
  // whose address does not read).
  const std::vector<Place>& places() const { return places_; }
  static constexpr std::uint32_t kUnread = static_cast<std::uint32_t>(-1);

 private:
  struct Edit {
    std::string formula;
    bool marked = false;  // the add-in wrote what the cell defines
  };
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  std::optional<std::uint32_t> sheet_id(std::string_view name) const;
  std::uint32_t sheet_id_or_add(const std::string& name);
  // The first file cell at a place, or `kNone`.
  std::uint32_t file_index(const Place& place) const;
  Shown shown(const Place& place) const;
  Shown shown(const Place& place, std::uint32_t index) const;
  const Scalar* computed_at(const Place& place, std::uint32_t index) const;
  void keep_computed(const Place& place, Scalar value);
  void clear_computed();
  void index_rows();

  engine_core::merge::Source source_;
  std::vector<std::string> sheets_;  // the workbook's sheets, then any other a cell names
  std::vector<Place> places_;
  // The first file cell at each place, in the order the workbook shows them: sheets, then
  // rows, then columns (cell indexes).
  std::vector<std::uint32_t> order_;
  // Where each sheet's cells begin in `order_` (one more for the end), and each of its rows
  // (empty for a sheet whose rows are too sparse to list): a cell is found without a hash.
  std::vector<std::uint32_t> sheet_starts_;
  std::vector<std::vector<std::uint32_t>> row_starts_;
  std::unordered_map<Place, Edit, PlaceHash> edits_;
  std::vector<Place> edit_order_;
  // The last recalculation's values: of file cells by their index (a slot in `computed_values_`,
  // kNone for none), of any other cell by place.
  std::vector<std::uint32_t> computed_slots_;
  std::vector<Scalar> computed_values_;
  std::unordered_map<Place, Scalar, PlaceHash> computed_other_;
  // What `patch` changed: cells replaced (index, the file's cell), cells added, the file's name.
  std::vector<std::pair<std::size_t, engine_core::merge::Cell>> replaced_;
  std::size_t read_cells_ = 0;
  std::unordered_map<Place, std::size_t, PlaceHash> added_;
  std::optional<std::string> file_;
};

// A value as the add-in types it and the session keeps it: a kind letter ("n", "t", "b", "e",
// "z") and the value's text, numbers as the wire's hex digits; and back.
std::pair<std::string_view, std::string> typed(const Scalar& value);
Scalar scalar_of(std::string_view kind, std::string_view text);

// An A1 address with its "$" marks as Excel writes a selection: "$B$2:$D$5", "$A$1".
std::string absolute(std::string_view range);

}  // namespace vantrio::platform::excel
