#pragma once
// The engine's sheets: the table that gives every sheet of the model a small id with its
// workbook's settings, the store of cell values behind the cell-reading interface, and the
// evaluation context of one formula cell.

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calc/sheet/cell_index.h"
#include "calc/value/date_parse.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"
#include "engine_core/model/book_set.h"
#include "engine_core/reference/books.h"
#include "engine_core/model/entry.h"
#include "engine_core/model/merge.h"
#include "engine_core/reference/reference.h"

namespace calc::volatiles {
class Env;
}
namespace calc::eval_lambda {
struct Bind;
}

namespace calc::sheet {

using engine_core::books::SheetKey;

// Every sheet of the model by id, in order of first interning, with its workbook's settings.
class SheetNames {
 public:
  SheetNames() = default;
  explicit SheetNames(std::shared_ptr<const engine_core::books::Books> books) : books_(std::move(books)) {}

  // Ids for every sheet of the set, in workbook order and, within a workbook, sheet order.
  static SheetNames with_books(std::shared_ptr<const engine_core::books::Books> books);

  // The key's id: the same key, else the same workbook name (exact) and sheet name (ASCII
  // case ignored).
  std::optional<SheetId> id(const SheetKey& key) const;
  // The key's id, adding the sheet when new. kNoSheet when the table is full (65535 sheets).
  SheetId intern(const SheetKey& key);
  // The sheet a reference names, seen from the workbook of sheet `from`.
  std::optional<SheetId> id_in(SheetId from, const engine_core::reference::SheetRef& ref) const;
  // (1-based position of the sheet in its workbook, number of sheets).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position(SheetId id) const;
  // Interns the keys and makes them the set of sheets evaluated with Lotus 1-2-3 rules.
  void set_lotus(std::span<const SheetKey> keys);
  bool is_lotus(SheetId id) const { return lotus_.contains(id); }
  // The cell or range a formula tree stands for once defined names are followed (at most 8
  // steps), seen from cell A1 of sheet `id`.
  std::optional<engine_core::ast::Expr> named_reference(SheetId id, const engine_core::ast::Expr& tree) const;

  const SheetKey* key(SheetId id) const { return id < keys_.size() ? &keys_[id] : nullptr; }
  // The settings of the sheet's workbook; the defaults for an unknown id.
  engine_core::merge::WorkbookSettings settings(SheetId id) const {
    return id < settings_.size() ? settings_[id] : engine_core::merge::WorkbookSettings{};
  }
  std::size_t size() const { return keys_.size(); }
  const std::shared_ptr<const engine_core::books::Books>& books() const { return books_; }

 private:
  std::vector<SheetKey> keys_;
  std::vector<engine_core::merge::WorkbookSettings> settings_;
  std::unordered_map<std::uint64_t, SheetId> by_identity_;
  // (workbook name, sheet name in ASCII upper case) → the first id with those names.
  std::unordered_map<std::string, SheetId> by_folded_name_;
  std::unordered_set<SheetId> lotus_;
  std::shared_ptr<const engine_core::books::Books> books_;
};

// The store of cell values: literals of the model and the results of a trial. Copying it
// copies the maps; texts and arrays stay shared.
//
// Cells whose place is known when the model is built (every formula cell, and every cell a
// formula reads through a reference fixed in its text) live in dense slots, read and written
// by index without hashing; every other cell lives in a hash map. A slot holds a number as a
// plain double beside a one-byte tag; any other value (text, logical, error, a stored empty
// value) lives in a side map keyed by slot, so a numeric model costs nine bytes per slot. A
// slot not yet written reads as an empty cell, exactly as a cell the map does not hold.
class Sheet final : public value::Sheets {
 public:
  using CellHash = CellIdHash;
  // The cells with slots: built once per model, shared by every scratch. Slots numbered in
  // cell order (`in_order`) keep each column's long runs of rows as runs (see CellIndex):
  // reading a range of a big model then walks memory in order instead of hashing each cell.
  class Slots {
   public:
    // Slots numbered in the order of `cells`, which must be sorted by sheet, column, row and
    // free of duplicates.
    static Slots in_order(std::vector<value::CellId> cells);

    // The cell's slot, a new one when it has none yet.
    std::uint32_t add(const value::CellId& cell);
    std::optional<std::uint32_t> find(const value::CellId& cell) const { return index_.find(cell); }

    std::uint32_t size() const { return static_cast<std::uint32_t>(cells.size()); }
    const CellIndex& index() const { return index_; }

    std::vector<value::CellId> cells;  // per slot; filled through `add` and `in_order` only

   private:
    CellIndex index_;
  };
  // What a slot holds.
  enum Tag : std::uint8_t {
    kUnset = 0,   // never written: an empty cell
    kNumber = 1,  // the number in `numbers()`
    kError = 2,   // an error value, in the side map
    kOther = 3,   // a text, logical or stored empty value, in the side map
  };

  Sheet() = default;
  static Sheet make() { return Sheet(); }

  // Gives the cells of `slots` their dense places, taking over the values they hold now.
  void use_slots(std::shared_ptr<const Slots> slots);
  // The slots this store uses, if any.
  const Slots* slots() const { return slots_.get(); }
  // Per slot: its tag, and its number when the tag is kNumber. Fast readers read cells only
  // here and through `find`.
  const std::uint8_t* tags() const { return tag_.data(); }
  const double* numbers() const { return num_.data(); }
  // Writable numbers: a writer may overwrite the number of a slot tagged kNumber in place;
  // any other write goes through `set_slot_number` or `set_slot`, which keep the tags.
  double* numbers() { return num_.data(); }
  // A number is plain when it is 0 or at least 2^-969 in magnitude (infinities and NaN
  // included): a sum of plain numbers never passes through a subnormal value, since every
  // partial sum is a multiple of 2^-1021, the unit in the last place of 2^-969.
  static bool plain(double x) {
    return (std::bit_cast<std::uint64_t>(x) & 0x7FFFFFFFFFFFFFFF) - 1 >= std::bit_cast<std::uint64_t>(0x1p-969) - 1;
  }
  // Whether every slot holds a plain number, so that a reader of slots need not look at the
  // tags, and a sum of slots need not look for a subnormal partial sum.
  bool all_plain() const { return odd_ == 0; }
  // The value in a slot (empty when it was never written).
  value::Value slot_value(std::uint32_t s) const;
  // `set` of the slot's cell.
  void set_slot(std::uint32_t s, value::Value v);
  void set_slot_number(std::uint32_t s, double x) {
    const bool was_odd = tag_[s] != kNumber || !plain(num_[s]);
    if (tag_[s] == kUnset) grow_to(s);
    tag_[s] = kNumber;
    num_[s] = x;
    odd_ = odd_ + (plain(x) ? 0 : 1) - (was_odd ? 1 : 0);
  }
  // Makes `v` the number x, in place when it holds a number already (no variant is destroyed
  // and built again).
  static void assign_number(value::Value& v, double x) {
    if (const double* held = v.as<double>())
      *const_cast<double*>(held) = x;  // `v` itself is not const
    else
      v = value::Value::number(x);
  }

  value::Value get(SheetId sheet, std::uint32_t col, std::uint32_t row) const;
  // `get` for the engine's own bookkeeping: the read is not a formula's, so it notes no refusal.
  value::Value stored(SheetId sheet, std::uint32_t col, std::uint32_t row) const;
  // Stores the value, replacing what the cell held; the sheet's extent grows to the cell.
  void set(SheetId sheet, std::uint32_t col, std::uint32_t row, value::Value v);
  // Empties a cell that holds a value; true when it held one.
  bool forget(SheetId sheet, std::uint32_t col, std::uint32_t row);
  void hide_row(SheetId sheet, std::uint32_t row, value::RowHidden kind);
  // Counts the cell towards its sheet's extent without writing it: a cell that a formula will
  // fill belongs to the used range before its first run, as it does after.
  void reach(SheetId sheet, std::uint32_t col, std::uint32_t row) { grow(sheet, col, row); }
  // Remembers that the cell holds a SUBTOTAL or AGGREGATE formula, which those skip.
  void mark_aggregate_formula(const value::CellId& cell);

  bool visit(const value::Area& area, value::FnRef<value::Flow(const value::Value&)> visitor) const override;
  std::optional<value::Area> held_bounds(const value::Area& area) const override;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> extent(SheetId sheet) const override;
  std::optional<value::RowHidden> row_hidden(SheetId sheet, std::uint32_t row) const override;
  bool is_aggregate_formula(const value::CellId& cell) const override;
  bool visit_cells(const value::Area& area,
                   value::FnRef<value::Flow(const value::CellId&, const value::Value&)> visitor) const override;
  bool visit_held(const value::Area& area,
                  value::FnRef<value::Flow(const value::CellId&, const value::Value&, std::uint64_t)> visitor)
      const override;
  value::Value read_one(const value::Area& area) const override;
  value::Array read(const value::Area& area) const override;
  // The part of an area that reading visits: whole columns end at the sheet's last used
  // row, whole rows at its last used column (the first row or column on an empty sheet).
  value::Area readable(const value::Area& area) const override;

 private:
  // The value at the cell, nullptr when nothing was written there; a number held in a slot
  // is handed out through `scratch`.
  const value::Value* find(SheetId sheet, std::uint32_t col, std::uint32_t row, value::Value& scratch) const;
  void grow(SheetId sheet, std::uint32_t col, std::uint32_t row);
  // The first write of a slot: it counts towards the sheet's extent from now on.
  void grow_to(std::uint32_t s);
  // A cell the store holds inside an area: its slot, or its value in the map.
  struct HeldCell {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    std::uint32_t slot = 0;
    const value::Value* value = nullptr;  // set for a cell of the map
  };
  // The cells of `part` (within its sheet's extent) the store holds, a slot never written
  // left out, sorted by row, then column; the cost is that of the cells held on the sheet.
  void gather(const value::Area& part, std::vector<HeldCell>& out) const;
  // The value of a gathered cell; a number in a slot is handed out through `number`.
  const value::Value& held_value(const HeldCell& cell, value::Value& number) const;
  // The cells the store holds on the sheet, written or not: what gathering them costs.
  std::size_t held_on(SheetId sheet) const;
  // Per sheet id: the cells of `cells_` on that sheet (in the order added; never removed but
  // by `use_slots`, which lists them again).
  void list_in_map(const value::CellId& cell);

  std::unordered_map<value::CellId, value::Value, CellHash> cells_;
  std::shared_ptr<const Slots> slots_;
  // The slots of each sheet by column, then row: where an area's held cells are found
  // without looking at every address of it. Built with the slots, shared by copies.
  struct SheetSlots {
    std::vector<std::uint32_t> cols;    // the columns holding slots, ascending
    std::vector<std::uint32_t> starts;  // per column, its first entry in `slots`; one more at the end
    std::vector<std::uint32_t> slots;   // slot numbers by column, then row
    std::vector<std::uint32_t> rows;    // per entry of `slots`, its row
  };
  std::shared_ptr<const std::vector<SheetSlots>> slot_order_;  // per sheet id
  std::vector<std::vector<value::CellId>> in_map_;              // per sheet id: the cells of `cells_`
  std::vector<double> num_;        // per slot
  std::vector<std::uint8_t> tag_;  // per slot
  std::size_t odd_ = 0;            // slots that do not hold a plain number
  // The values of slots tagged kError or kOther. An entry outlives a later number in its slot
  // (the tag decides), so that a cell moving between kinds from trial to trial allocates once.
  std::unordered_map<std::uint32_t, value::Value> other_;
  std::unordered_set<value::CellId, CellHash> aggregate_;
  // Per sheet id: the last column and row written or reached, none for a sheet never written.
  // Ids are small and dense, and the first write of every formula slot in a scratch asks here,
  // so that a plain index serves where a hash look-up cost a big model's first run dearly.
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> extents_;
  const std::pair<std::uint32_t, std::uint32_t>* extent_of(SheetId sheet) const {
    return sheet < extents_.size() && extents_[sheet] ? &*extents_[sheet] : nullptr;
  }
  std::unordered_map<std::uint64_t, value::RowHidden> hidden_;
};

// The evaluation context of one formula cell, copied and adjusted for nested evaluations.
struct Ctx {
  // The run's clock: a serial date-time in the formula workbook's date system (NOW and TODAY
  // answer from it; it completes dates written without a year).
  std::optional<double> now;
  const value::Sheets* cells = nullptr;
  const SheetNames* names = nullptr;
  // How far this cell lies from the cell its shared tree was written for.
  engine_core::reference::Delta delta;
  // The innermost LET or LAMBDA binding; none at the start of a step.
  const eval_lambda::Bind* scope = nullptr;
  volatiles::Env* env = nullptr;
  // The formula cell and its sheet.
  std::optional<value::CellPos> cell;
  SheetId sheet = kNoSheet;
  // The settings of the formula's workbook.
  bool date1904 = false;
  engine_core::merge::TextCounting text_counting = engine_core::merge::TextCounting::Utf16Units;
  engine_core::entry::Entry entry = engine_core::entry::Entry::Plain;
  // Set in copies made for array-context arguments: references read whole, no intersection.
  bool array_context = false;
  // 0 none, 1 value consumer, 2 collection.
  std::uint8_t value_consumer = 0;
  // Turns on the 255-character text check of lambda results over arrays.
  std::uint8_t lambda_array = 0;
  // The outer array-evaluation setting: unset, off or on.
  std::optional<bool> outer_array;
  // A pending evaluation-mode override; 0xFF for none.
  std::uint8_t marker = 0xFF;

  // The context of a step: the cell's sheet settings copied from the sheet-name table.
  static Ctx for_cell(const value::Sheets& cells, const SheetNames& names, SheetId sheet, value::CellPos cell,
                      std::optional<double> now);

  // A copy whose value-consumer mode is raised to at least 1.
  Ctx in_value_consumer() const {
    Ctx c = *this;
    if (c.value_consumer == 0) c.value_consumer = 1;
    return c;
  }
  // What reading a date text needs: the clock and this workbook's date system.
  date_parse::DateSettings date_settings() const { return {now, date1904}; }
  // Whether the formula's sheet is evaluated with Lotus 1-2-3 rules.
  bool is_lotus() const { return names != nullptr && names->is_lotus(sheet); }
  bool in_array_formula() const { return entry != engine_core::entry::Entry::Plain; }
};

}  // namespace calc::sheet
