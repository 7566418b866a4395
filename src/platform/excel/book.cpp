/*
 * Answers what a workbook cell shows by layering three sources: the cells read from the file, the
 * session's edits and the values of the last recalculation. Reading the file gives cells whose
 * address parses a numeric place and builds a sorted index of them, and later lookups turn an
 * address into a place and search that index. An edit hides the file's cell, and a computed value
 * takes precedence over the file's cached one for a formula. Computed values are held by file cell
 * index where there is one and by place otherwise. For the length of one computation the cells can
 * be patched in place, and restore must follow to bring the read state back.
 */
#include "platform/excel/book.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

#include "engine_core/reference/a1.h"
#include "engine_core/reference/reference.h"
#include "app/wire/wire.h"
#include "workbook/source.h"

namespace vantrio::platform::excel {
namespace {

// Folds a-z to upper case byte by byte, independent of locale. Other bytes must match exactly, so
// accented letters that differ in case count as different.
bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Types the text of a constant. The whole text must parse as a number: "1e3" becomes 1000, while
// "12abc", "+5" and " 5" stay text, as does a number too large for a double. TRUE and FALSE are
// taken in any ASCII case.
Scalar constant(std::string_view text) {
  if (text.empty()) return Scalar::empty();
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size()) return Scalar::number(v);
  if (same_ascii(text, "TRUE") || same_ascii(text, "FALSE")) return Scalar::boolean(same_ascii(text, "TRUE"));
  return Scalar::text(std::string(text));
}

// A sheet name as a formula writes it before "!": quoted when it needs to be.
std::string unquoted(std::string_view s) {
  // Strips the outer quotes, then turns each doubled quote into one: 'It''s' gives It's. A name
  // without both outer quotes is returned as it is.
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    std::string out;
    s = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(s);
}

}  // namespace

// Compares row before column although the fields are declared column first. Every sorted list and
// binary search here relies on this one order.
bool in_order(const Place& a, const Place& b) { return std::tie(a.sheet, a.row, a.col) < std::tie(b.sheet, b.row, b.col); }

// Brings the entries to one per place in sorted order, which find needs for its binary search.
// Input already in order skips the sort, and input without duplicates skips the compaction.
Values::Values(std::vector<Entry> entries) : entries_(std::move(entries)) {
  const auto less = [](const Entry& a, const Entry& b) { return in_order(a.first, b.first); };
  // Stable, so that of a place's values the last given is the last of its run.
  if (!std::is_sorted(entries_.begin(), entries_.end(), less)) std::stable_sort(entries_.begin(), entries_.end(), less);
  const auto same = [](const Entry& a, const Entry& b) { return a.first == b.first; };
  if (std::adjacent_find(entries_.begin(), entries_.end(), same) == entries_.end()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // An entry followed by another of the same place is dropped, so the last of the run survives.
    // Values 1 and 3 for one place, given in that order, leave 3.
    if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) continue;
    // Compacts in place; the test avoids moving an entry onto itself.
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
}

// The pointer leads into the list itself, so it holds only while this object lives and its entries
// stay unchanged. A place without a value gives null.
const Scalar* Values::find(const Place& place) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), place,
                                   [](const Entry& e, const Place& p) { return in_order(e.first, p); });
  return it != entries_.end() && it->first == place ? &it->second : nullptr;
}

// Rows are counted from zero inside and from one in the text, so row 3 is written as 4.
std::string Address::a1() const { return engine_core::reference::index_to_col(col) + std::to_string(row + 1); }
std::string Address::key() const { return sheet + "!" + a1(); }

// Works on each piece between colons by itself: "B2:D5" becomes "$B$2:$D$5". A piece that does not
// parse as a cell is copied unchanged.
std::string absolute(std::string_view range) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto colon = range.find(':', start);
    const std::string_view part = range.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (const auto at = engine_core::a1::parse(part))
      out.append("$").append(engine_core::reference::index_to_col(at->first)).append("$").append(std::to_string(at->second + 1));
    else
      out += part;
    if (colon == std::string_view::npos) return out;
    out += ':';
    start = colon + 1;
  }
}

// The kind is a view of a literal, so it outlives the value. A value of none of the four kinds
// tested is typed "z" with empty text.
std::pair<std::string_view, std::string> typed(const Scalar& value) {
  if (const auto* n = value.as<Scalar::Number>()) {
    char digits[16];
    wire::put_hex_f64(n->value, digits);
    return {"n", std::string(digits, 16)};
  }
  if (const auto* t = value.as<Scalar::Text>()) return {"t", t->value};
  if (const auto* b = value.as<Scalar::Bool>()) return {"b", b->value ? "1" : "0"};
  if (const auto* e = value.as<Scalar::Error>()) return {"e", e->text};
  return {"z", ""};
}

// Reads back what typed wrote. Number digits that do not read and unknown kinds both give an empty
// value, and a "b" text other than "1" is false.
Scalar scalar_of(std::string_view kind, std::string_view text) {
  if (kind == "n") {
    const auto n = wire::hex_f64(text);
    return n ? Scalar::number(*n) : Scalar::empty();
  }
  if (kind == "t") return Scalar::text(std::string(text));
  if (kind == "b") return Scalar::boolean(text == "1");
  if (kind == "e") return Scalar::error(std::string(text));
  return Scalar::empty();
}

tl::expected<Book, std::string> Book::read(const fs::path& path) {
  auto read = workbook::source::from_file(path);
  if (!read) return tl::make_unexpected(read.error().text());
  Book book;
  book.source_ = std::move(*read);
  // The workbook's own sheets go in first, so their ids equal their positions in the file; sheets
  // named only by a cell or an edit are appended after them.
  book.sheets_ = book.source_.sheets;
  // Marks where the file's cells end. patch appends beyond this index and restore cuts back to it.
  book.read_cells_ = book.source_.cells.size();
  const std::size_t n = book.source_.cells.size();
  // Cell indexes are kept in 32 bits with the largest value reserved for "none", so the count has
  // to stay below it.
  if (n >= kNone) return tl::make_unexpected(std::string("The workbook holds more cells than the add-in can keep."));
  book.places_.reserve(n);
  book.order_.reserve(n);
  bool sorted = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = book.source_.cells[i];
    const auto at = engine_core::a1::parse(c.cell);
    if (!at) {
      // places_ must stay parallel to the source's cells, so an unreadable address still takes an
      // entry. It is left out of order_, so no lookup by place finds it.
      book.places_.push_back(Place{kUnread, 0, 0});
      continue;
    }
    const Place place{book.sheet_id_or_add(c.sheet), at->first, at->second};
    book.places_.push_back(place);
    // Compares with the last readable cell. An equal place does not count as out of order, since
    // duplicates are removed further down.
    if (!book.order_.empty() && in_order(place, book.places_[book.order_.back()])) sorted = false;
    book.order_.push_back(static_cast<std::uint32_t>(i));
  }
  const auto less = [&](std::uint32_t a, std::uint32_t b) { return in_order(book.places_[a], book.places_[b]); };
  if (!sorted) {
    // A reader gives each sheet's formulas, then its values, each list in order: merge the
    // runs two by two rather than sort them afresh. Stable, so the first of a place's cells
    // stays first.
    std::vector<std::size_t> runs{0};
    // A run begins wherever a cell sorts before its predecessor. With the end appended,
    // neighbouring entries bound one run: places ranked 1, 5, 9, 2, 6 give 0, 3, 5.
    for (std::size_t i = 1; i < book.order_.size(); ++i)
      if (less(book.order_[i], book.order_[i - 1])) runs.push_back(i);
    runs.push_back(book.order_.size());
    const auto at = [&](std::size_t i) { return book.order_.begin() + static_cast<std::ptrdiff_t>(i); };
    // Two entries left mean a single run covering the whole list.
    while (runs.size() > 2) {
      std::vector<std::size_t> merged{0};
      for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
        // An odd run at the end has no partner and is carried over unmerged. Bounds 0, 3, 5, 9
        // become 0, 5, 9 after one pass and 0, 9 after the next.
        const std::size_t end = r + 2 < runs.size() ? runs[r + 2] : runs[r + 1];
        if (r + 2 < runs.size()) std::inplace_merge(at(runs[r]), at(runs[r + 1]), at(end), less);
        merged.push_back(end);
      }
      runs = std::move(merged);
    }
  }
  // The first cell at a place stands for it.
  book.order_.erase(std::unique(book.order_.begin(), book.order_.end(),
                                [&](std::uint32_t a, std::uint32_t b) { return book.places_[a] == book.places_[b]; }),
                    book.order_.end());
  // Has to come after the duplicates are gone, because the index stores positions within order_.
  book.index_rows();
  return book;
}

// Walks order_ once, sheet by sheet. This relies on order_ being sorted and on each sheet id in it
// being below the size of sheets_.
void Book::index_rows() {
  sheet_starts_.assign(sheets_.size() + 1, 0);
  row_starts_.assign(sheets_.size(), {});
  std::size_t k = 0;
  for (std::uint32_t s = 0; s < sheets_.size(); ++s) {
    sheet_starts_[s] = static_cast<std::uint32_t>(k);
    const std::size_t first = k;
    while (k < order_.size() && places_[order_[k]].sheet == s) ++k;
    // A sheet without cells keeps a start equal to the next sheet's, which reads as an empty
    // range, and no row list.
    if (k == first) continue;
    // A sheet's rows from its first to its last: where each begins among the sheet's cells. A
    // sheet of a few cells far down keeps none, and is searched instead.
    const std::uint64_t last_row = places_[order_[k - 1]].row;
    // Bounds the row list by the cell count. Ten cells allow 1064 entries, so a last row of 1062
    // is listed and one of 1063 is not.
    if (last_row + 2 > 4 * (k - first) + 1024) continue;
    auto& rows = row_starts_[s];
    // One entry more than there are rows, so that the end of the last row can be read as the start
    // of the next.
    rows.resize(static_cast<std::size_t>(last_row) + 2);
    std::size_t at = first;
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
      while (at < k && places_[order_[at]].row < r) ++at;
      // A row without cells gets the position of the next cell after it, so its range is empty.
      rows[r] = static_cast<std::uint32_t>(at);
    }
  }
  sheet_starts_[sheets_.size()] = static_cast<std::uint32_t>(k);
}

// Narrows the search to the place's sheet, then to its row if the sheet has a row list, and
// finishes with a binary search. Cells added by patch are not in this index and give kNone.
std::uint32_t Book::file_index(const Place& place) const {
  // A sheet first named by an edit gets its id after the index was built, so it has no range here
  // and no file cells.
  if (static_cast<std::size_t>(place.sheet) + 1 >= sheet_starts_.size()) return kNone;
  std::size_t lo = sheet_starts_[place.sheet], hi = sheet_starts_[place.sheet + 1];
  if (const auto& rows = row_starts_[place.sheet]; !rows.empty()) {
    // Rows beyond the sheet's last one have no entry, and the next line but one reads the entry
    // after the row's own.
    if (static_cast<std::size_t>(place.row) + 1 >= rows.size()) return kNone;
    lo = rows[place.row];
    hi = rows[place.row + 1];
  }
  const auto first = order_.begin() + static_cast<std::ptrdiff_t>(lo);
  const auto last = order_.begin() + static_cast<std::ptrdiff_t>(hi);
  const auto it = std::lower_bound(first, last, place, [&](std::uint32_t i, const Place& p) { return in_order(places_[i], p); });
  return it != last && places_[*it] == place ? *it : kNone;
}

std::optional<std::uint32_t> Book::sheet_id(std::string_view name) const {
  // The last of equal names, as the workbook's order places them.
  for (std::size_t i = sheets_.size(); i-- > 0;)
    if (sheets_[i] == name) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// Ids are positions in sheets_, so names are only appended; moving or removing one would break the
// places already stored.
std::uint32_t Book::sheet_id_or_add(const std::string& name) {
  if (const auto id = sheet_id(name)) return *id;
  sheets_.push_back(name);
  return static_cast<std::uint32_t>(sheets_.size() - 1);
}

// The sheet name must match exactly, including case. Names typed by a user go through address
// first, which returns the workbook's spelling.
std::optional<Place> Book::place(const Address& at) const {
  const auto id = sheet_id(at.sheet);
  if (!id) return std::nullopt;
  return Place{*id, at.col, at.row};
}

std::optional<Place> Book::place(std::string_view sheet, std::string_view a1) const {
  const auto id = sheet_id(sheet);
  const auto at = engine_core::a1::parse(a1);
  if (!id || !at) return std::nullopt;
  return Place{*id, at->first, at->second};
}

// Throws std::out_of_range for a sheet id the book does not hold, kUnread among them.
Address Book::address(const Place& at) const { return Address{sheets_.at(at.sheet), at.col, at.row}; }

// Searches the workbook's own sheets, not those added for a cell or an edit.
std::optional<std::string> Book::sheet(std::string_view name) const {
  for (const auto& s : source_.sheets)
    if (same_ascii(s, name)) return s;
  return std::nullopt;
}

tl::expected<Address, std::string> Book::address(std::string_view sheet_name, std::string_view cell) const {
  const auto found = sheet(sheet_name);
  if (!found) return tl::make_unexpected(fmt::format("The workbook has no sheet named {}.", sheet_name));
  const auto at = engine_core::a1::parse(cell);
  // The colon is tested separately so that a range is refused whatever the parser makes of it.
  if (!at || cell.find(':') != std::string_view::npos)
    return tl::make_unexpected(fmt::format("{} is not a cell address.", cell));
  return Address{*found, at->first, at->second};
}

// Replaces the whole overlay; anything but a JSON object leaves it empty. Members with a malformed
// key or a value that is not an object are skipped.
void Book::set_edits(const json& edits) {
  edits_.clear();
  edit_order_.clear();
  if (!edits.is_object()) return;
  for (const auto& [key, e] : edits.items()) {
    // The last "!" is the separator, because a sheet name may itself contain one.
    const auto bang = key.rfind('!');
    if (bang == std::string::npos || !e.is_object()) continue;
    const std::string sheet = key.substr(0, bang);
    const auto at = engine_core::a1::parse(std::string_view(key).substr(bang + 1));
    // Only the key the add-in writes for the cell ("Sheet!B4") stands for it.
    if (!at || Address{sheet, at->first, at->second}.key() != key) continue;
    const Place place{sheet_id_or_add(sheet), at->first, at->second};
    if (!edits_.contains(place)) edit_order_.push_back(place);
    edits_[place] = Edit{e.value("formula", ""), !e.value("what", "").empty()};
  }
}

// A cell edited again takes the new content but keeps its first position in the edit order.
void Book::edit(const Address& at, std::string formula, std::string what) {
  const Place place{sheet_id_or_add(at.sheet), at.col, at.row};
  if (!edits_.contains(place)) edit_order_.push_back(place);
  edits_[place] = Edit{std::move(formula), !what.empty()};
}

// The callback must not add edits to this book, since growing edit_order_ would invalidate the
// running loop.
void Book::each_edit(const std::function<void(const Address&, const Place&)>& visit) const {
  for (const auto& place : edit_order_) visit(address(place), place);
}

Shown Book::shown(const Address& at) const {
  const auto p = place(at);
  if (!p) return Shown{};
  return shown(*p);
}

Shown Book::shown(const Place& place) const { return shown(place, file_index(place)); }

// The slot table stays empty until a file cell gets a computed value. The pointer may dangle after
// the next keep_computed, which can grow the list it leads into.
const Scalar* Book::computed_at(const Place& place, std::uint32_t index) const {
  if (index != kNone && index < computed_slots_.size()) {
    const std::uint32_t slot = computed_slots_[index];
    return slot != kNone ? &computed_values_[slot] : nullptr;
  }
  if (computed_other_.empty()) return nullptr;
  const auto found = computed_other_.find(place);
  return found != computed_other_.end() ? &found->second : nullptr;
}

// The index must be the one file_index gives for the place, or kNone; passing it in spares callers
// that already know it a second search.
Shown Book::shown(const Place& place, std::uint32_t index) const {
  const Scalar* computed = computed_at(place, index);
  if (!edits_.empty())
    if (const auto e = edits_.find(place); e != edits_.end()) {
      const std::string& formula = e->second.formula;
      const bool is_formula = formula.starts_with('=');
      // An edited formula not yet recalculated shows an empty value, not the file's cached one,
      // which belonged to the old content. An edited constant is typed from its text and ignores
      // computed values.
      Scalar value = !is_formula ? constant(formula) : computed != nullptr ? *computed : Scalar::empty();
      return Shown{formula, is_formula, std::move(value)};
    }
  if (index == kNone) return Shown{};
  const auto& c = source_.cells[index];
  Shown s;
  s.file = &c;
  if (c.formula) {
    // The file's formula text comes without the equals sign, which is added here to match the form
    // edits use.
    s.formula.assign("=").append(c.formula->text().view());
    s.has_formula = true;
    s.value = computed != nullptr ? *computed : c.cached.value_or(Scalar::empty());
  } else {
    s.value = c.cached.value_or(Scalar::empty());
    // A constant has no formula, so the text of its value stands in for one.
    s.formula = s.value.text();
  }
  return s;
}

const engine_core::merge::Cell* Book::file_cell(const Address& at) const {
  const auto p = place(at);
  if (!p) return nullptr;
  const std::uint32_t i = file_index(*p);
  // Edits are not consulted here, unlike in shown.
  return i == kNone || i >= read_cells_ ? nullptr : &source_.cells[i];
}

// Merges two sorted lists: file cells in rows 0 and 4 of a column and edits alone in rows 2 and 9
// are visited as 0, 2, 4, 9.
void Book::each(const std::function<void(const Address&, const Shown&)>& visit) const {
  // The file's cells are in order already; the cells only the overlay holds join them.
  std::vector<Place> only_edited;
  // Edits over file cells are left out, because the walk over order_ shows them through shown;
  // listing them here would visit them twice.
  for (const auto& [place, e] : edits_)
    if (file_index(place) == kNone) only_edited.push_back(place);
  std::sort(only_edited.begin(), only_edited.end(), in_order);
  const auto show = [&](const Place& place, std::uint32_t index) {
    const Shown s = shown(place, index);
    // A cell blanked by an edit has neither formula nor value and is skipped.
    if (!s.formula.empty() || !s.value.is_empty()) visit(Address{sheets_[place.sheet], place.col, place.row}, s);
  };
  auto edited = only_edited.begin();
  for (const std::uint32_t i : order_) {
    const Place& place = places_[i];
    for (; edited != only_edited.end() && in_order(*edited, place); ++edited) show(*edited, kNone);
    show(place, i);
  }
  for (; edited != only_edited.end(); ++edited) show(*edited, kNone);
}

// Overwrites a value already kept for the place, so with repeated places the last call stands.
void Book::keep_computed(const Place& place, Scalar value) {
  const std::uint32_t i = file_index(place);
  if (i == kNone || i >= read_cells_) {
    computed_other_.insert_or_assign(place, std::move(value));
    return;
  }
  if (computed_slots_.empty()) computed_slots_.assign(read_cells_, kNone);
  std::uint32_t& slot = computed_slots_[i];
  if (slot != kNone) {
    computed_values_[slot] = std::move(value);
    return;
  }
  // The slot is the position the value is about to take, so it must be read before the push.
  slot = static_cast<std::uint32_t>(computed_values_.size());
  computed_values_.push_back(std::move(value));
}

// Slots index into the value list, so the two must be emptied together.
void Book::clear_computed() {
  computed_slots_.clear();
  computed_values_.clear();
  computed_other_.clear();
}

// Places carry this book's sheet ids, so values built against another book would land on the wrong
// sheets.
void Book::set_computed(Values values) {
  clear_computed();
  computed_values_.reserve(values.size());
  for (auto& [place, value] : values) keep_computed(place, std::move(value));
}

void Book::set_computed(std::vector<SheetValues> by_sheet) {
  clear_computed();
  for (auto& sheet : by_sheet) {
    const auto id = sheet_id(sheet.sheet);
    // Values of a sheet the book does not know are dropped; no sheet is added for them.
    if (!id) continue;
    // The first of a place's values stands, as a map of them would keep it.
    for (auto& cell : sheet.cells) {
      const Place place{*id, cell.col, cell.row};
      // keep_computed would overwrite, so the test is what lets the first value stand.
      if (computed_at(place, file_index(place)) == nullptr) keep_computed(place, std::move(cell.value));
    }
  }
}

// Builds one list per sheet, then joins the lists in sheet order. True in column 1, row 3 of
// Sheet1 comes out as "Sheet1":[1,3,"b1"], with both indexes counted from zero.
void Book::computed_text(std::string& out, const Values& values) const {
  // A sheet's triples, in the order the values come.
  std::vector<std::string> by_sheet(sheets_.size());
  for (const auto& [place, value] : values) {
    if (place.sheet >= sheets_.size()) continue;
    std::string& list = by_sheet[place.sheet];
    // An empty list has no opening bracket yet, so the first value writes it and later ones write
    // a comma.
    list += list.empty() ? '[' : ',';
    for (const std::uint32_t n : {place.col, place.row}) {
      char digits[16];
      // Sixteen characters are ample, as a 32-bit number has at most ten digits.
      list.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
      list += ',';
    }
    if (const auto* n = value.as<Scalar::Number>()) {
      char digits[16];
      wire::put_hex_f64(n->value, digits);
      // Same form as typed gives, written directly because hex digits need no JSON escaping.
      list.append("\"n").append(digits, 16).append("\"");
    } else {
      const auto [kind, text] = typed(value);
      // The replace handler swaps invalid UTF-8 for the replacement character; the default one
      // would throw.
      list += nlohmann::json(std::string(kind) + text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  bool first = true;
  for (std::size_t i = 0; i < by_sheet.size(); ++i) {
    // Sheets without values are left out, so no values at all append nothing.
    if (by_sheet[i].empty()) continue;
    if (!first) out += ',';
    first = false;
    out += nlohmann::json(sheets_[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ':';
    out += by_sheet[i];
    out += ']';
  }
}

// An edit decides by its own flag, even when that is false; the formula text is looked at only for
// cells without one.
bool Book::marked(const Address& at) const {
  if (const auto p = place(at))
    if (const auto e = edits_.find(*p); e != edits_.end()) return e->second.marked;
  // A definition written before the session began carries the add-in's colour.
  const std::string formula = shown(at).formula;
  return formula.find("MC_") != std::string::npos || formula.find("mc_") != std::string::npos;
}

// A file cell is saved before being replaced, while an added cell is simply overwritten, since
// restore drops it anyway.
void Book::patch(const Place& at, engine_core::merge::Cell cell) {
  if (const std::uint32_t i = file_index(at); i != kNone && i < read_cells_) {
    replaced_.emplace_back(i, std::move(source_.cells[i]));
    source_.cells[i] = std::move(cell);
    return;
  }
  if (const auto a = added_.find(at); a != added_.end()) {
    source_.cells[a->second] = std::move(cell);
    return;
  }
  // Records the index the cell is about to get, so it must precede the push. The push may move the
  // cells and invalidate pointers from patched_cell.
  added_.emplace(at, source_.cells.size());
  source_.cells.push_back(std::move(cell));
}

// Changes made through the pointer are not recorded. restore brings back a file cell only if patch
// replaced it first.
engine_core::merge::Cell* Book::patched_cell(const Place& at) {
  if (const std::uint32_t i = file_index(at); i != kNone) return &source_.cells[i];
  if (const auto a = added_.find(at); a != added_.end()) return &source_.cells[a->second];
  return nullptr;
}

void Book::set_file(std::string file) {
  // Keeps the name from before the first call, so repeated calls still restore the file's own.
  if (!file_) file_ = source_.file;
  source_.file = std::move(file);
}

// If a cell was patched with X and then Y, the saved pairs are the file's cell and then X. Going
// backwards puts X in first and the file's cell over it.
void Book::restore() {
  // In reverse, so that a cell patched twice gets the file's cell back last.
  for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) source_.cells[it->first] = std::move(it->second);
  replaced_.clear();
  // Cuts off the cells patch appended, which makes the indexes in added_ stale, so that map is
  // cleared as well.
  source_.cells.resize(read_cells_);
  added_.clear();
  if (file_) source_.file = std::move(*file_);
  // A moved-from optional still counts as set, so without the reset the next set_file would not
  // save the name.
  file_.reset();
}

// Returns the first match in the order the definitions are held. Definitions without a sheet part
// and those that refer to a range are passed over.
std::optional<std::string> Book::name_of(const Address& at) const {
  for (const auto& [name, definition] : source_.defined_names) {
    std::string_view d = definition;
    if (d.starts_with('=')) d.remove_prefix(1);
    const auto bang = d.rfind('!');
    if (bang == std::string_view::npos) continue;
    const auto cell = engine_core::a1::parse(d.substr(bang + 1));
    if (!cell || d.substr(bang + 1).find(':') != std::string_view::npos) continue;
    // The definition's sheet may be quoted and in another case, so it is unquoted and compared
    // ignoring ASCII case.
    if (same_ascii(unquoted(d.substr(0, bang)), at.sheet) && cell->first == at.col && cell->second == at.row)
      return name;
  }
  return std::nullopt;
}

namespace {

// Numbers, booleans, errors and empty text do not count as labels.
std::optional<std::string> text_of(const Shown& s) {
  if (const auto* t = s.value.as<Scalar::Text>(); t && !t->value.empty()) return t->value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Book::label_left(const Address& at) const {
  // Testing before the decrement keeps the unsigned column from wrapping: column 0 makes no pass,
  // column 3 looks at 2, 1, 0. Cells without text are passed over.
  for (std::uint32_t c = at.col; c-- > 0;)
    if (auto t = text_of(shown(Address{at.sheet, c, at.row}))) return t;
  return std::nullopt;
}

std::optional<std::string> Book::label_above(const Address& at) const {
  // Walk only the rows that hold something: the file's cells and the overlay's.
  const auto here = place(at);
  if (!here) return std::nullopt;
  std::optional<std::uint32_t> best;
  // Keeps the greatest row above that holds text, since edits come in no fixed order. The cheap
  // position tests run first so that shown is called for few cells, and a cell both in the file
  // and edited is harmlessly considered twice.
  const auto consider = [&](const Place& p) {
    if (p.sheet == here->sheet && p.col == here->col && p.row < here->row && (!best || p.row > *best) &&
        text_of(shown(p)))
      best = p.row;
  };
  for (const std::uint32_t i : order_) consider(places_[i]);
  for (const auto& [p, e] : edits_) consider(p);
  if (!best) return std::nullopt;
  return text_of(shown(Place{here->sheet, here->col, *best}));
}

}  // namespace vantrio::platform::excel
