#include "calc/sheet/sheet.h"

#include <algorithm>
#include <array>

#include "calc/sheet/borrowed.h"
#include "calc/value/stop.h"
#include "engine_core/reference/cell.h"
#include "engine_core/reference/unicode.h"

namespace calc::sheet {

using value::Area;
using value::CellId;
using value::Flow;
using value::Value;

namespace {

const Value& empty_value() {
  static const Value kEmpty;
  return kEmpty;
}

// The (absent) Books of a table built without a workbook set.
const engine_core::books::Books& no_books() {
  static const engine_core::books::Books kNone;
  return kNone;
}

// The workbook name exactly, then the sheet name in ASCII upper case; 0xFF never occurs in
// UTF-8 text, so it separates the two.
std::string folded_name(const SheetKey& key) {
  std::string s = key.book();
  s += '\xFF';
  s += engine_core::unicode::ascii_upper(key.sheet());
  return s;
}

std::uint64_t row_key(SheetId sheet, std::uint32_t row) { return (std::uint64_t{sheet} << 32) | row; }

// An area this many times larger than what its sheet holds (plus a little) is read by the
// cells held rather than address by address.
constexpr std::uint64_t kSparseFactor = 4;
constexpr std::uint64_t kSparseSlack = 256;

}  // namespace

// ---- SheetNames -------------------------------------------------------------------------

SheetNames SheetNames::with_books(std::shared_ptr<const engine_core::books::Books> books) {
  SheetNames names(std::move(books));
  for (const auto& book : names.books_->books)
    for (const auto& sheet : book.sheets) names.intern(SheetKey::make(book.name, sheet));
  return names;
}

std::optional<SheetId> SheetNames::id(const SheetKey& key) const {
  if (const auto it = by_identity_.find(key.id()); it != by_identity_.end() && keys_[it->second] == key)
    return it->second;
  if (const auto it = by_folded_name_.find(folded_name(key)); it != by_folded_name_.end()) return it->second;
  return std::nullopt;
}

SheetId SheetNames::intern(const SheetKey& key) {
  if (const auto known = id(key)) return *known;
  if (keys_.size() >= kNoSheet) return kNoSheet;
  const auto next = static_cast<SheetId>(keys_.size());
  engine_core::merge::WorkbookSettings settings;
  if (books_)
    if (const auto* book = books_->book(key.book())) settings = book->settings;
  keys_.push_back(key);
  settings_.push_back(settings);
  by_identity_.emplace(key.id(), next);
  by_folded_name_.emplace(folded_name(key), next);
  return next;
}

std::optional<SheetId> SheetNames::id_in(SheetId from, const engine_core::reference::SheetRef& ref) const {
  if (from >= keys_.size()) return std::nullopt;
  const auto& books = books_ ? *books_ : no_books();
  const auto key = books.sheet_of(keys_[from].book(), ref);
  if (!key) return std::nullopt;
  return id(*key);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> SheetNames::position(SheetId id) const {
  if (id >= keys_.size()) return std::nullopt;
  if (books_)
    if (const auto p = books_->position(keys_[id])) return p;
  std::uint32_t index = 0, count = 0;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].book() != keys_[id].book()) continue;
    ++count;
    if (i == id) index = count;
  }
  return std::pair{index, count};
}

void SheetNames::set_lotus(std::span<const SheetKey> keys) {
  std::unordered_set<SheetId> ids;
  for (const auto& k : keys)
    if (const SheetId id = intern(k); id != kNoSheet) ids.insert(id);
  lotus_ = std::move(ids);
}

std::optional<engine_core::ast::Expr> SheetNames::named_reference(SheetId id,
                                                                  const engine_core::ast::Expr& tree) const {
  namespace ast = engine_core::ast;
  if (id >= keys_.size()) return std::nullopt;
  const engine_core::books::At at{books_ ? *books_ : no_books(), keys_[id], 0, 0};
  constexpr int kMaxSteps = 8;
  ast::Expr current = tree;
  for (int step = 0;; ++step) {
    if (current.is<ast::Cell>() || current.is<ast::Range>()) return current;
    if (step == kMaxSteps) return std::nullopt;
    std::optional<ast::Expr> next;
    if (const auto* name = current.as<ast::Name>()) {
      next = at.name(name->ref);
    } else if (const auto* ext = current.as<ast::External>()) {
      next = at.external_name(*ext);
    } else if (const auto* group = current.as<ast::Group>()) {
      next = *group->inner;
    }
    if (!next) return std::nullopt;
    current = std::move(*next);
  }
}

// ---- Sheet ------------------------------------------------------------------------------

Sheet::Slots Sheet::Slots::in_order(std::vector<CellId> cells) {
  Slots out;
  out.cells = std::move(cells);
  out.index_ = CellIndex::of_sorted(out.cells);
  return out;
}

std::uint32_t Sheet::Slots::add(const CellId& cell) {
  if (const auto s = find(cell)) return *s;
  const auto s = static_cast<std::uint32_t>(cells.size());
  cells.push_back(cell);
  index_.insert(cell, s);
  return s;
}

void Sheet::use_slots(std::shared_ptr<const Slots> slots) {
  if (slots == slots_) return;  // a copy of a store that uses them already
  // Values in slots go back to the map first, so that a second call loses nothing.
  if (slots_)
    for (std::uint32_t s = 0; s < tag_.size(); ++s)
      if (tag_[s] != kUnset) cells_.insert_or_assign(slots_->cells[s], slot_value(s));
  slots_ = std::move(slots);
  const std::size_t n = slots_ ? slots_->cells.size() : 0;
  auto order = std::make_shared<std::vector<SheetSlots>>();
  if (slots_) {
    std::vector<std::uint32_t> by_place(n);
    for (std::uint32_t s = 0; s < n; ++s) by_place[s] = s;
    const auto& cells = slots_->cells;
    // Slots made in cell order are sorted already; those added later are not.
    if (!std::is_sorted(cells.begin(), cells.end(), cell_order))
      std::sort(by_place.begin(), by_place.end(),
                [&](std::uint32_t a, std::uint32_t b) { return cell_order(cells[a], cells[b]); });
    for (const std::uint32_t s : by_place) {
      const CellId& c = cells[s];
      if (c.sheet >= order->size()) order->resize(std::size_t{c.sheet} + 1);
      SheetSlots& at = (*order)[c.sheet];
      if (at.cols.empty() || at.cols.back() != c.col) {
        at.cols.push_back(c.col);
        at.starts.push_back(static_cast<std::uint32_t>(at.slots.size()));
      }
      at.slots.push_back(s);
      at.rows.push_back(c.row);
    }
    for (SheetSlots& at : *order) at.starts.push_back(static_cast<std::uint32_t>(at.slots.size()));
  }
  slot_order_ = std::move(order);
  num_.assign(n, 0);
  tag_.assign(n, kUnset);
  odd_ = n;
  other_.clear();
  for (std::uint32_t s = 0; s < n; ++s) {
    const auto it = cells_.find(slots_->cells[s]);
    if (it == cells_.end()) continue;
    Value v = std::move(it->second);
    cells_.erase(it);
    tag_[s] = kOther;  // written: the extent already counts it
    set_slot(s, std::move(v));
  }
  in_map_.clear();
  for (const auto& entry : cells_) list_in_map(entry.first);
}

void Sheet::list_in_map(const CellId& cell) {
  if (cell.sheet >= in_map_.size()) in_map_.resize(std::size_t{cell.sheet} + 1);
  in_map_[cell.sheet].push_back(cell);
}

const Value& Sheet::held_value(const HeldCell& cell, Value& number) const {
  if (cell.value) return *cell.value;
  if (tag_[cell.slot] != kNumber) return other_.at(cell.slot);
  assign_number(number, num_[cell.slot]);
  return number;
}

std::size_t Sheet::held_on(SheetId sheet) const {
  std::size_t n = sheet < in_map_.size() ? in_map_[sheet].size() : 0;
  if (slot_order_ && sheet < slot_order_->size()) n += (*slot_order_)[sheet].slots.size();
  return n;
}

void Sheet::gather(const Area& part, std::vector<HeldCell>& out) const {
  out.clear();
  if (slot_order_ && part.sheet < slot_order_->size()) {
    const SheetSlots& at = (*slot_order_)[part.sheet];
    auto col = std::lower_bound(at.cols.begin(), at.cols.end(), part.first_col);
    for (; col != at.cols.end() && *col <= part.last_col; ++col) {
      const auto k = static_cast<std::size_t>(col - at.cols.begin());
      const auto first = at.rows.begin() + at.starts[k], last = at.rows.begin() + at.starts[k + 1];
      for (auto r = std::lower_bound(first, last, part.first_row); r != last && *r <= part.last_row; ++r) {
        const std::uint32_t slot = at.slots[static_cast<std::size_t>(r - at.rows.begin())];
        if (tag_[slot] != kUnset) out.push_back(HeldCell{*r, *col, slot, nullptr});
      }
    }
  }
  if (part.sheet < in_map_.size())
    for (const CellId& c : in_map_[part.sheet])
      if (part.contains(c.col, c.row)) out.push_back(HeldCell{c.row, c.col, 0, &cells_.find(c)->second});
  std::sort(out.begin(), out.end(), [](const HeldCell& a, const HeldCell& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
}

Value Sheet::slot_value(std::uint32_t s) const {
  switch (tag_[s]) {
    case kUnset: return Value();
    case kNumber: return Value::number(num_[s]);
    default: return other_.at(s);
  }
}

void Sheet::set_slot(std::uint32_t s, Value v) {
  if (const double* x = v.as<double>()) return set_slot_number(s, *x);
  if (tag_[s] == kUnset) grow_to(s);
  if (tag_[s] == kNumber && plain(num_[s])) ++odd_;
  tag_[s] = v.is_error() ? kError : kOther;
  other_.insert_or_assign(s, std::move(v));
}

const Value* Sheet::find(SheetId sheet, std::uint32_t col, std::uint32_t row, Value& scratch) const {
  const CellId cell{col, row, sheet};
  if (slots_) {
    if (const auto found = slots_->find(cell)) {
      const std::uint32_t s = *found;
      switch (tag_[s]) {
        case kUnset: return nullptr;
        case kNumber: scratch = Value::number(num_[s]); return &scratch;
        default: return &other_.at(s);
      }
    }
  }
  if (cells_.empty()) return nullptr;
  const auto it = cells_.find(cell);
  return it == cells_.end() ? nullptr : &it->second;
}

void Sheet::grow_to(std::uint32_t s) {
  const CellId& c = slots_->cells[s];
  grow(c.sheet, c.col, c.row);
}

void Sheet::grow(SheetId sheet, std::uint32_t col, std::uint32_t row) {
  if (sheet >= extents_.size()) extents_.resize(std::size_t{sheet} + 1);
  auto& ext = extents_[sheet];
  if (!ext) {
    ext.emplace(col, row);
    return;
  }
  ext->first = std::max(ext->first, col);
  ext->second = std::max(ext->second, row);
}

Value Sheet::get(SheetId sheet, std::uint32_t col, std::uint32_t row) const {
  Value held;
  const Value* v = find(sheet, col, row, held);
  if (!v) return Value();
  note_read(*v);
  return *v;
}

Value Sheet::stored(SheetId sheet, std::uint32_t col, std::uint32_t row) const {
  Value held;
  const Value* v = find(sheet, col, row, held);
  return v ? *v : Value();
}

void Sheet::set(SheetId sheet, std::uint32_t col, std::uint32_t row, Value v) {
  const CellId cell{col, row, sheet};
  if (slots_) {
    if (const auto s = slots_->find(cell)) return set_slot(*s, std::move(v));
  }
  const auto [it, inserted] = cells_.insert_or_assign(cell, std::move(v));
  if (inserted) {
    grow(sheet, col, row);
    list_in_map(cell);
  }
}

bool Sheet::forget(SheetId sheet, std::uint32_t col, std::uint32_t row) {
  const CellId cell{col, row, sheet};
  if (slots_) {
    if (const auto found = slots_->find(cell)) {
      const std::uint32_t s = *found;
      if (tag_[s] == kUnset || (tag_[s] != kNumber && other_.at(s).is_empty_kind())) return false;
      set_slot(s, Value());
      return true;
    }
  }
  const auto it = cells_.find(cell);
  if (it == cells_.end() || it->second.is_empty_kind()) return false;
  it->second = Value();
  return true;
}

void Sheet::hide_row(SheetId sheet, std::uint32_t row, value::RowHidden kind) { hidden_[row_key(sheet, row)] = kind; }

void Sheet::mark_aggregate_formula(const CellId& cell) { aggregate_.insert(cell); }

Area Sheet::readable(const Area& area) const {
  // A reference keeps its whole shape; only reading stops at the last row or column ever
  // written, so that a range running to the grid's last row or column (A:A, and A2:A1048576
  // alike) costs what the sheet holds. At least its first row or column is read, so the part
  // is never empty; the callers pad the rest of the shape with empty cells.
  const auto* ext = extent_of(area.sheet);
  const std::uint32_t max_col = ext ? ext->first : 0;
  const std::uint32_t max_row = ext ? ext->second : 0;
  Area a = area;
  if (a.last_row == engine_core::reference::kLastRow) a.last_row = std::max(a.first_row, max_row);
  if (a.last_col == engine_core::reference::kLastCol) a.last_col = std::max(a.first_col, max_col);
  return a;
}

bool Sheet::visit_cells(const Area& whole, value::FnRef<Flow(const CellId&, const Value&)> visitor) const {
  const Area area = readable(whole);
  // Beyond the sheet's extent nothing was ever written: those cells need no lookup.
  const auto* ext = extent_of(area.sheet);
  const bool any = ext != nullptr;
  const std::uint32_t max_col = any ? ext->first : 0;
  const std::uint32_t max_row = any ? ext->second : 0;
  Value held;
  // A tall area of a few columns over slots, as a big model's ranges are: each column's slots
  // are followed down its runs, one look-up per run instead of one per cell. The cells are
  // visited in the same order, row by row, and read as `find` reads them.
  constexpr std::uint64_t kColumns = 16;
  const std::uint64_t columns = std::uint64_t{area.last_col} - area.first_col + 1;
  if (slots_ && any && columns <= kColumns && std::uint64_t{area.last_row} - area.first_row + 1 >= CellIndex::kRunRows) {
    struct Cursor {
      std::uint32_t until = 0;  // the rows before it are answered by this cursor
      bool in_run = false;
      std::uint32_t first = 0;  // in a run: the slot of row `from`, then every step further
      std::uint32_t step = 0;
      const std::uint32_t* listed = nullptr;
      std::uint32_t from = 0;
    };
    std::array<Cursor, kColumns> cursors{};
    const CellIndex& index = slots_->index();
    value::StopCheck stop;
    for (std::uint64_t r = area.first_row; r <= area.last_row; ++r) {
      const auto row = static_cast<std::uint32_t>(r);
      stop.pass();
      for (std::uint64_t c = area.first_col; c <= area.last_col; ++c) {
        const auto col = static_cast<std::uint32_t>(c);
        const Value* v = nullptr;
        if (row <= max_row && col <= max_col) {
          Cursor& k = cursors[c - area.first_col];
          if (row >= k.until) {
            const auto at = index.stretch(CellId{col, row, area.sheet});
            k.in_run = at.rows > 0;
            k.from = row;
            k.first = at.first;
            k.step = at.step;
            k.listed = at.listed;
            k.until = at.rows > 0 ? row + at.rows : at.next;
          }
          if (k.in_run) {
            const std::uint32_t n = row - k.from;
            const std::uint32_t s = k.listed ? k.listed[n] : k.first + n * k.step;
            switch (tag_[s]) {
              case kUnset: break;
              case kNumber:
                assign_number(held, num_[s]);
                v = &held;
                break;
              default: v = &other_.at(s);
            }
          } else {
            v = find(area.sheet, col, row, held);
          }
        }
        if (v) note_read(*v);
        if (visitor(CellId{col, row, area.sheet}, v ? *v : empty_value()) == Flow::Stop) return false;
      }
    }
    return true;
  }
  value::StopCheck stop;
  for (std::uint64_t r = area.first_row; r <= area.last_row; ++r) {
    const auto row = static_cast<std::uint32_t>(r);
    for (std::uint64_t c = area.first_col; c <= area.last_col; ++c) {
      stop.pass();
      const auto col = static_cast<std::uint32_t>(c);
      const Value* v = (any && row <= max_row && col <= max_col) ? find(area.sheet, col, row, held) : nullptr;
      if (v) note_read(*v);
      if (visitor(CellId{col, row, area.sheet}, v ? *v : empty_value()) == Flow::Stop) return false;
    }
  }
  return true;
}

std::optional<Area> Sheet::held_bounds(const Area& area) const {
  std::optional<Area> box;
  // The store's own order is not the reading order, and differs between a new store and one
  // that held the cells before: the refusal noted is the one a walk row by row meets first,
  // else which refused cell a step names would depend on the store's history.
  std::optional<std::pair<CellId, value::ExcelError>> refused;
  const auto take = [&](const CellId& c, const Value& v) {
    if (c.sheet != area.sheet || v.is_empty_kind() || !area.contains(c.col, c.row)) return;
    if (value::is_refusal(v) &&
        (!refused || c.row < refused->first.row || (c.row == refused->first.row && c.col < refused->first.col)))
      refused.emplace(c, *v.as<value::ExcelError>());
    if (!box) {
      box = Area{c.col, c.row, c.col, c.row, area.sheet};
      return;
    }
    box->first_col = std::min(box->first_col, c.col);
    box->last_col = std::max(box->last_col, c.col);
    box->first_row = std::min(box->first_row, c.row);
    box->last_row = std::max(box->last_row, c.row);
  };
  // An area not much larger than what its sheet holds is cheaper to walk cell by cell.
  const std::uint64_t held = kSparseFactor * held_on(area.sheet) + kSparseSlack;
  const Area part = readable(area);
  const auto* ext = extent_of(area.sheet);
  if (!ext) return std::nullopt;
  if (part.first_col > ext->first || part.first_row > ext->second) return std::nullopt;
  const Area clipped{part.first_col, part.first_row, std::min(part.last_col, ext->first),
                     std::min(part.last_row, ext->second), area.sheet};
  if (clipped.size() <= held) {
    visit_cells(clipped, [&](const CellId& c, const Value& v) {
      take(c, v);
      return Flow::Continue;
    });
    return box;
  }
  Borrowed<HeldCell> cells;
  gather(clipped, *cells);
  Value number;
  for (const HeldCell& h : *cells) take(CellId{h.col, h.row, area.sheet}, held_value(h, number));
  if (refused) note_read(Value::error(refused->second));
  return box;
}

bool Sheet::visit_held(const Area& area, value::FnRef<Flow(const CellId&, const Value&, std::uint64_t)> visitor) const {
  const auto* ext = extent_of(area.sheet);
  if (!ext || area.first_col > ext->first || area.first_row > ext->second)
    return visitor(CellId{area.first_col, area.first_row, area.sheet}, empty_value(), area.size()) == Flow::Continue;
  // Nothing lies past the last column and row ever written: only this part holds anything.
  const Area part{area.first_col, area.first_row, std::min(area.last_col, ext->first),
                  std::min(area.last_row, ext->second), area.sheet};
  const std::uint64_t columns = area.columns();
  // The cells from position `from` (row-major in the area) up to `to`, all empty, as one run.
  const auto gap = [&](std::uint64_t from, std::uint64_t to) {
    if (to <= from) return true;
    const CellId first{area.first_col + static_cast<std::uint32_t>(from % columns),
                       area.first_row + static_cast<std::uint32_t>(from / columns), area.sheet};
    return visitor(first, empty_value(), to - from) == Flow::Continue;
  };
  const auto position = [&](std::uint32_t col, std::uint32_t row) {
    return std::uint64_t{row - area.first_row} * columns + (col - area.first_col);
  };
  if (part.size() <= kSparseFactor * held_on(area.sheet) + kSparseSlack) {
    // Small enough to read address by address, the rest of each row of the area after the
    // part's last column and the rows below its last row told as runs.
    const bool to_row_end = part.last_col == area.last_col;
    const bool on = visit_cells(part, [&](const CellId& c, const Value& v) {
      if (visitor(c, v, 1) == Flow::Stop) return Flow::Stop;
      if (to_row_end || c.col != part.last_col) return Flow::Continue;
      return gap(position(c.col, c.row) + 1, position(area.first_col, c.row) + columns) ? Flow::Continue
                                                                                         : Flow::Stop;
    });
    return on && gap(position(area.first_col, part.last_row) + columns, area.size());
  }
  Borrowed<HeldCell> held;
  gather(part, *held);
  std::uint64_t next = 0;
  Value number;
  value::StopCheck stop;
  for (const HeldCell& h : *held) {
    stop.pass();
    const std::uint64_t at = position(h.col, h.row);
    if (!gap(next, at)) return false;
    next = at + 1;
    const Value& v = held_value(h, number);
    note_read(v);
    if (visitor(CellId{h.col, h.row, area.sheet}, v, 1) == Flow::Stop) return false;
  }
  return gap(next, area.size());
}

bool Sheet::visit(const Area& area, value::FnRef<Flow(const Value&)> visitor) const {
  return visit_cells(area, [&](const CellId&, const Value& v) { return visitor(v); });
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Sheet::extent(SheetId sheet) const {
  const auto* ext = extent_of(sheet);
  if (!ext) return std::nullopt;
  return *ext;
}

std::optional<value::RowHidden> Sheet::row_hidden(SheetId sheet, std::uint32_t row) const {
  const auto it = hidden_.find(row_key(sheet, row));
  if (it == hidden_.end()) return std::nullopt;
  return it->second;
}

bool Sheet::is_aggregate_formula(const CellId& cell) const { return aggregate_.contains(cell); }

Value Sheet::read_one(const Area& area) const { return get(area.sheet, area.first_col, area.first_row); }

value::Array Sheet::read(const Area& whole) const {
  const Area area = readable(whole);
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(area.size()));
  visit(area, [&](const Value& v) {
    values.push_back(v);
    return Flow::Continue;
  });
  return value::Array::make(static_cast<std::size_t>(area.rows()), static_cast<std::size_t>(area.columns()),
                            std::move(values));
}

// ---- Ctx --------------------------------------------------------------------------------

Ctx Ctx::for_cell(const value::Sheets& cells, const SheetNames& names, SheetId sheet, value::CellPos cell,
                  std::optional<double> now) {
  Ctx c;
  c.now = now;
  c.cells = &cells;
  c.names = &names;
  c.cell = cell;
  c.sheet = sheet;
  const auto settings = names.settings(sheet);
  c.date1904 = settings.date1904;
  c.text_counting = settings.text_counting;
  return c;
}

}  // namespace calc::sheet
