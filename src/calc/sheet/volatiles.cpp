/*
 * Supplies formulas with the answers that come from outside the cells and keeps the tables that
 * spare repeated work within a run. The generation number ties the tables together: start_run sets
 * it, memo entries carry the one they were stored under, and a lookup accepts an entry only when
 * the two agree. start_step must name the cell before uniform can draw, because a draw is
 * identified by cell, site and ordinal. Exact-match indexes are built only for arrays that a
 * current memo slot holds.
 */
#include "calc/sheet/volatiles.h"

#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"

namespace calc::volatiles {

namespace {

namespace unicode = engine_core::unicode;

// An empty prefix answers with the empty text, without the sheet name, which still counts as an
// answer.
std::optional<std::string> answer_of(const FileName& f, std::string_view sheet) {
  if (f.prefix.empty()) return std::string();
  std::string out = f.prefix;
  out += sheet;
  return out;
}

template <class T>
void store(std::vector<std::optional<T>>& slots, std::uint64_t slot, T item, std::size_t limit) {
  // The limit is checked on the full 64-bit number, before narrowing and before the resize, so an
  // oversized slot neither wraps nor allocates.
  if (slot >= limit) return;
  const auto i = static_cast<std::size_t>(slot);
  if (i >= slots.size()) slots.resize(i + 1);
  slots[i] = std::move(item);
}

}  // namespace

// The formula's own workbook is tried first. With no default file, an empty book name falls back
// to the first listed file; among entries with equal names the earliest wins.
std::optional<std::string> FileNames::answer(std::string_view book, std::string_view sheet) const {
  if (default_file && (book.empty() || unicode::ascii_iequal(book, default_file->book)))
    return answer_of(*default_file, sheet);
  if (book.empty()) {
    if (!files.empty()) return answer_of(files.front(), sheet);
    return std::nullopt;
  }
  for (const FileName& f : files)
    if (unicode::ascii_iequal(book, f.book)) return answer_of(f, sheet);
  return std::nullopt;
}

void Env::start_run(std::uint32_t g) {
  generation = g;
  index_cache_.clear();
}

void Env::forget_memos() {
  operand_memo_.clear();
  array_memo_.clear();
  index_cache_.clear();
}

void Env::start_step(const value::CellId& c) {
  cell = c;
  counters.clear();
  // The site of the previous cell must not carry over, or this cell's draws would be counted under
  // it.
  site = kNoSite;
}

std::optional<double> Env::uniform() {
  if (!volatiles.random || !cell) return std::nullopt;
  // Two draws at site 3 in one cell get ordinals 0 and 1. The early return above uses up no
  // ordinal.
  const Draw draw{*cell, site, counters.next(site)};
  if (record) record->push_back(draw);
  return volatiles.random->uniform(trial, draw);
}

std::optional<std::optional<value::Value>> Env::info(std::string_view key) const {
  if (!volatiles.info) return std::nullopt;
  std::string lower(key);
  for (char& ch : lower) ch = unicode::ascii_lower(ch);
  const auto it = volatiles.info->find(lower);
  // The outer optional is filled and the inner one empty: there is a snapshot, but it lacks this
  // key.
  if (it == volatiles.info->end()) return std::optional<value::Value>();
  return std::optional<value::Value>(it->second);
}

std::optional<value::Operand> Env::memo(std::uint64_t slot, std::optional<value::ExcelError>* refused) const {
  if (slot >= operand_memo_.size()) return std::nullopt;
  const auto& s = operand_memo_[static_cast<std::size_t>(slot)];
  // Stale entries stay in the table until overwritten or forgotten; this comparison alone hides
  // them.
  if (!s || s->generation != generation) return std::nullopt;
  if (refused) *refused = s->refused;
  return s->item;
}

std::optional<value::Array> Env::memo_array(std::uint64_t slot, std::optional<value::ExcelError>* refused) const {
  if (slot >= array_memo_.size()) return std::nullopt;
  const auto& s = array_memo_[static_cast<std::size_t>(slot)];
  if (!s || s->generation != generation) return std::nullopt;
  if (refused) *refused = s->refused;
  return s->item;
}

void Env::memoize(std::uint64_t slot, const value::Operand& operand, std::optional<value::ExcelError> refused) {
  store(operand_memo_, slot, Slot<value::Operand>{generation, operand, refused}, memo_slots);
}

void Env::memoize_array(std::uint64_t slot, const value::Array& array, std::optional<value::ExcelError> refused) {
  store(array_memo_, slot, Slot<value::Array>{generation, array, refused}, memo_slots);
}

std::shared_ptr<const lookup_approximate::ExactIndex> Env::exact_index(const value::Array& array, IndexBuilder build) {
  if (!array.values) return nullptr;
  // The storage address identifies the array, so copies sharing one storage share one index.
  const void* key = array.values.get();
  if (const auto it = index_cache_.find(key); it != index_cache_.end()) return it->second.index;
  bool memoised = false;
  for (const auto& s : array_memo_)
    if (s && s->generation == generation && s->item.values == array.values) memoised = true;
  for (const auto& s : operand_memo_) {
    if (memoised) break;
    if (!s || s->generation != generation) continue;
    if (const auto* a = s->item.as<value::Array>(); a && a->values == array.values) memoised = true;
  }
  // An array that no current slot holds gets no index, so the cache is not filled with temporary
  // arrays.
  if (!memoised) return nullptr;
  auto index = build(array.cells());
  index_cache_.emplace(key, IndexEntry{array.values, index});
  return index;
}

// The returned view points to a literal, so it outlives the name passed in. CELL with a missing or
// computed first argument gives nothing.
std::optional<std::string_view> session_call_with(std::string_view name, const engine_core::ast::Expr* first) {
  const std::string_view bare = engine_core::parser::strip_fn_prefixes(name);
  if (unicode::ascii_iequal(bare, "TODAY")) return "TODAY";
  if (unicode::ascii_iequal(bare, "NOW")) return "NOW";
  if (unicode::ascii_iequal(bare, "INFO")) return "INFO";
  if (unicode::ascii_iequal(bare, "CELL") && first) {
    const auto* t = first->as<engine_core::ast::Text>();
    if (t && unicode::ascii_iequal(t->value, "filename")) return "CELL";
  }
  return std::nullopt;
}

}  // namespace calc::volatiles
