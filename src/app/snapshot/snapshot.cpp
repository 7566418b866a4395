/*
 * Turns the add-in's record text into one `Source` per workbook. `read_folder` loads the text and
 * checks its encoding, then `read` counts the cells of each workbook, makes room for them and
 * sends every record by its one-letter tag into the `Book` named in its second field. Once the
 * records are used up, each `Book` puts its cells in order and gives up its source, in the order
 * the workbooks first appeared. A malformed record ends the whole reading with its number, while a
 * value that cannot be read is noted on its cell and the reading goes on.
 */
#include "app/snapshot/snapshot.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "app/files/files.h"
#include "app/wire/wire.h"
#include "engine_core/reference/books.h"
#include "engine_core/reference/unicode.h"

namespace vantrio::snapshot {
namespace {

using engine_core::merge::Cell;
using engine_core::merge::Source;
using engine_core::read::ReadFailure;
using engine_core::read::ReadKind;
using engine_core::value::Scalar;

// A workbook being read. Its cells are the formula cells in the order they come, then the value
// cells in theirs; with the counts found beforehand each cell goes straight to its place.
struct Book {
  // While records are read, `source.cells` holds `formula_slots` places for formulas followed by
  // `value_slots` places for values, some perhaps still unfilled. It is in its final form only
  // after `finish`.
  Source source;
  std::size_t formula_slots = 0, value_slots = 0;  // places made for each kind
  std::size_t formulas = 0, values = 0;            // places filled
  std::vector<Cell> more_formulas, more_values;    // cells beyond the places made

  // The place of the next cell of its kind, which the caller fills in: a cell is built where it
  // stays instead of being built apart and moved there.
  Cell& next(bool formula) {
    if (formula && formulas < formula_slots) return source.cells[formulas++];
    // Value places start right after the formula places: with 3 formula slots, the first value
    // goes to index 3 and the second to index 4.
    if (!formula && values < value_slots) return source.cells[formula_slots + values++];
    // A later call may grow this vector and move its cells, so the caller must be done with the
    // reference before asking for the next cell.
    return (formula ? more_formulas : more_values).emplace_back();
  }

  // The cells in their order, once every record is read.
  void finish() {
    // When the counts were exact, the cells already stand in order with no gaps, and nothing is
    // moved.
    if (formulas == formula_slots && values == value_slots && more_formulas.empty() && more_values.empty()) return;
    std::vector<Cell> all;
    all.reserve(formulas + more_formulas.size() + values + more_values.size());
    const auto take = [&](auto first, auto last) {
      all.insert(all.end(), std::make_move_iterator(first), std::make_move_iterator(last));
    };
    auto& cells = source.cells;
    // Only filled places are taken. With 3 formula and 2 value slots but 2 formulas read, indexes
    // 0 and 1 are taken, the empty cell at 2 is left out, and the values follow from 3.
    take(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(formulas));
    take(more_formulas.begin(), more_formulas.end());
    const auto values_at = cells.begin() + static_cast<std::ptrdiff_t>(formula_slots);
    take(values_at, values_at + static_cast<std::ptrdiff_t>(values));
    take(more_values.begin(), more_values.end());
    cells = std::move(all);
  }
};

// How many formula and value cells each workbook sends, found by a quick pass over the
// records, so that each workbook's cells are allocated once at their size. Only a hint: the
// reading itself decides what each record is, and `Book` copes with any count.
struct Counts {
  std::size_t formulas = 0;
  std::size_t values = 0;
};

// The keys are views into `text`, so the map may be used only while that text lives.
std::unordered_map<std::string_view, Counts> count_cells(std::string_view text) {
  std::unordered_map<std::string_view, Counts> out;
  for (std::size_t at = 0; at < text.size();) {
    // The last record may lack a separator; find then gives npos, and the minimum makes the record
    // end with the text.
    const std::size_t end = std::min(text.find(wire::kRecord, at), text.size());
    const std::string_view record = text.substr(at, end - at);
    at = end + 1;
    // The tag must be exactly one letter, so the separator has to stand at index 1. Testing the
    // size first keeps that index in range.
    if (record.size() < 2 || record[1] != wire::kField || (record[0] != 'F' && record[0] != 'V')) continue;
    std::string_view book = record.substr(2);
    book = book.substr(0, book.find(wire::kField));
    Counts& c = out[book];
    // The conditional yields a reference to one of the two counters, and the increment applies to
    // that one.
    ++(record[0] == 'F' ? c.formulas : c.values);
  }
  return out;
}

// Names Excel keeps for itself: the file form carries them with "_xlnm.", the dump without.
constexpr std::array<std::string_view, 8> kBuiltIn = {"Extract",      "Criteria",      "Database",        "Print_Area",
                                                      "Sheet_Title",  "Print_Titles",  "_FilterDatabase", "Consolidate_Area"};

std::optional<std::string> optional(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> row_number(std::string_view s) {
  const auto v = wire::count(s);
  // Checked before the cast, which would otherwise turn 4294967296 into 0.
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

ReadKind kind_of(std::string_view word) {
  if (word == "arrays") return ReadKind::Arrays;
  if (word == "names") return ReadKind::Names;
  if (word == "tables") return ReadKind::Tables;
  if (word == "settings") return ReadKind::Settings;
  if (word == "hidden_rows") return ReadKind::HiddenRows;
  if (word == "correlations") return ReadKind::Correlations;
  // A word not listed above is filed under Cells instead of being refused, so the failure it
  // belongs to is still kept.
  return ReadKind::Cells;
}

// Sets either `cached` or `read_error`. A bad value therefore costs only itself: the cell keeps
// its sheet, address and formula.
void put_value(Cell& cell, std::string_view kind, std::string_view value) {
  auto v = typed(kind, value);
  if (v) cell.cached = std::move(*v);
  else cell.read_error = std::move(v.error());
}

}  // namespace

tl::expected<Scalar, std::string> typed(std::string_view kind, std::string_view value) {
  const auto unknown = [&] { return tl::make_unexpected(fmt::format("Excel holds a value of a kind Vantrio does not read ({})", value)); };
  if (kind.size() != 1) return unknown();
  switch (kind[0]) {
    case 'z':
      return Scalar::empty();
    case 'n':
      // An unreadable number falls through to the error return below, so it is never taken for
      // zero.
      if (const auto n = wire::hex_f64(value)) return Scalar::number(*n);
      return tl::make_unexpected(fmt::format("Excel sent a number Vantrio could not read ({})", value));
    case 't':
      return Scalar::text(std::string(value));
    case 'b':
      return Scalar::boolean(value == "1");
    case 'e':
      // Text beginning with "Error " is refused as unknown; anything else, such as "#N/A", is kept
      // as the error's own text.
      if (value.starts_with("Error "))
        return tl::make_unexpected(fmt::format("Excel shows an error value Vantrio does not know ({})", value));
      return Scalar::error(std::string(value));
    default:
      return unknown();
  }
}

tl::expected<Snapshot, std::string> read(std::string_view text) {
  // The transparent comparison lets a view be looked up without building a string.
  std::map<std::string, Book, std::less<>> books;
  // The map sorts by name, so the order of first appearance is kept here for the result.
  std::vector<std::string> order;
  Snapshot out;
  const auto counts = count_cells(text);
  std::size_t n = 0;
  for (const auto& f : wire::records(text)) {
    ++n;
    const auto malformed = [n] { return tl::make_unexpected(fmt::format("the add-in sent a malformed model (record {})", n)); };
    // Each record needs a tag in f[0] and a workbook in f[1], both of which are used below before
    // the record's own length is checked.
    if (f.size() < 2) return malformed();
    auto found = books.find(f[1]);
    if (found == books.end()) {
      found = books.emplace(std::string(f[1]), Book{}).first;
      found->second.source.file = std::string(f[1]);
      if (const auto c = counts.find(f[1]); c != counts.end()) {
        found->second.formula_slots = c->second.formulas;
        found->second.value_slots = c->second.values;
        auto& cells = found->second.source.cells;
        const std::size_t size = c->second.formulas + c->second.values;
        // The order matters: reserve obtains the memory, the page hint is given for it, and only
        // then does resize write the cells. As the size fits the reservation, resize does not move
        // the block the hint was given for.
        cells.reserve(size);
        files::prefer_large_pages(cells.data(), size * sizeof(Cell));
        cells.resize(size);
      }
      order.emplace_back(f[1]);
    }
    Book& book = found->second;
    Source& src = book.source;
    if (f[0].size() != 1) return malformed();
    // The wanted number includes the tag and the workbook, so 3 means one field of the record's
    // own.
    const auto count = [&](std::size_t want) { return f.size() == want; };
    switch (f[0][0]) {
      case 'S':
        if (!count(3)) return malformed();
        src.sheets.emplace_back(f[2]);
        break;
      case 'L':
        if (!count(3)) return malformed();
        src.links.emplace_back(f[2]);
        break;
      case 'N': {
        if (!count(5)) return malformed();
        const std::string_view name = f[3];
        // Names with these prefixes are left out of the source; the record is still accepted.
        if (name.starts_with("_xlfn.") || name.starts_with("_xlws.") || name.starts_with("_xleta.")) break;
        std::string full(name);
        // The match is exact and minds case: "Print_Area" becomes "_xlnm.Print_Area", while
        // "print_area" stays as it is.
        for (const auto b : kBuiltIn)
          if (name == b) full = "_xlnm." + full;
        // An empty sheet field means the name belongs to the whole workbook. A repeated workbook
        // name replaces the earlier formula, while sheet names are appended each time.
        if (f[2].empty()) src.defined_names[full] = std::string(f[4]);
        else src.scoped_names.push_back({std::move(full), std::string(f[2]), std::string(f[4])});
        break;
      }
      case 'T': {
        // Seven fields are fixed and the rest are column names: a record of 9 fields has two
        // columns, and one of 7 has none.
        if (f.size() < 7) return malformed();
        engine_core::merge::Table t;
        t.name = f[3];
        t.sheet = f[2];
        t.range = f[4];
        t.has_headers = f[5] == "1";
        t.has_totals = f[6] == "1";
        for (std::size_t i = 7; i < f.size(); ++i) t.columns.emplace_back(f[i]);
        src.tables.push_back(std::move(t));
        break;
      }
      case 'H': {
        if (!count(5)) return malformed();
        const auto row = row_number(f[3]);
        // Rows are sent counting from 1 and stored from 0, so 5 becomes 4. Zero is refused because
        // the unsigned subtraction would wrap to 4294967295.
        if (!row || *row == 0) return malformed();
        src.hidden_rows.push_back({std::string(f[2]), *row - 1, f[4] == "1"});
        break;
      }
      case 'W': {
        if (!count(7)) return malformed();
        src.settings.date1904 = f[2] == "1";
        if (f[3] == "1") {
          src.settings.text_counting = engine_core::merge::TextCounting::Characters;
        } else {
          // Any answer but "1" is read as UTF-16 units. An answer that is not "2" either also
          // leaves a read failure, and the reading goes on.
          src.settings.text_counting = engine_core::merge::TextCounting::Utf16Units;
          if (f[3] != "2")
            src.read_failures.push_back(ReadFailure{
                ReadKind::Settings, std::nullopt, std::nullopt, std::nullopt,
                fmt::format("Excel counts text in a way Vantrio does not know (LEN of an emoji is {})",
                            engine_core::books::quoted(f[3]))});
        }
        src.active_sheet = optional(f[4]);
        // A time that cannot be read leaves no entry for the workbook and is not an error.
        if (const auto now = wire::hex_f64(f[5])) out.now_by_book[std::string(f[1])] = *now;
        // One workbook with a pending recalculation is enough to set this for the whole snapshot;
        // no later record clears it.
        if (f[6] != "0") out.recalc_pending = true;
        break;
      }
      case 'X':
        if (!count(7)) return malformed();
        // A failure the add-in met on its side is stored as data and does not stop the reading.
        src.read_failures.push_back(
            ReadFailure{kind_of(f[2]), optional(f[3]), optional(f[4]), optional(f[5]), std::string(f[6])});
        break;
      case 'V': {
        if (!count(6)) return malformed();
        Cell& c = book.next(false);
        c.sheet = f[2];
        c.cell = f[3];
        put_value(c, f[4], f[5]);
        break;
      }
      case 'F': {
        if (!count(9)) return malformed();
        Cell& c = book.next(true);
        c.sheet = f[2];
        c.cell = f[3];
        std::string_view formula = f[4];
        // One leading "=" is removed, so "=A1+1" is stored as "A1+1".
        if (formula.starts_with('=')) formula.remove_prefix(1);
        c.formula.emplace(std::string(formula));
        put_value(c, f[5], f[6]);
        // Any mark other than "a" or "d" counts as a plain entry.
        c.entry = f[7] == "a"   ? engine_core::entry::Entry::Cse
                  : f[7] == "d" ? engine_core::entry::Entry::Dynamic
                                : engine_core::entry::Entry::Plain;
        c.spill = optional(f[8]);
        break;
      }
      default:
        return malformed();
    }
  }
  out.books.reserve(order.size());
  for (const auto& name : order) {
    // The lookup cannot miss, because a name joins `order` in the same step that creates its book.
    Book& b = books.find(name)->second;
    // Must come before the source is moved out, or unfilled places would remain and the cells
    // beyond them would be lost.
    b.finish();
    out.books.push_back(std::move(b.source));
  }
  return out;
}

tl::expected<Snapshot, std::string> read_folder(const std::filesystem::path& folder) {
  auto text = files::read(folder / "model.dat");
  if (!text) return tl::make_unexpected(fmt::format("Vantrio could not read the model: {}", text.error()));
  // Checked once for the whole text, before it is split into records.
  if (!engine_core::unicode::is_valid_utf8(*text))
    return tl::make_unexpected(std::string("Vantrio could not read the model: stream did not contain valid UTF-8"));
  return read(*text);
}

}  // namespace vantrio::snapshot
