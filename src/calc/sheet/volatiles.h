#pragma once
// The volatile environment of a worker's scratch: what RAND-like functions draw from, the
// run's clock, the snapshot of Excel's session that INFO and CELL("filename") answer from,
// the bookkeeping that names every random draw the same way in every trial, and the per-run
// tables (memo slots, exact-match indexes) that make repeated work cheap.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calc/value/value.h"
#include "engine_core/text/ast.h"

namespace calc::lookup_approximate {
class ExactIndex;
}
namespace calc::model::spill {
class FormulaMetadata;
}

namespace calc::volatiles {

// The name of one random draw: the formula cell, the call site the lowering numbered, and
// how many draws that site made earlier in the same evaluation of the cell.
struct Draw {
  value::CellId cell;
  std::uint32_t site = 0xFFFFFFFF;
  std::uint32_t ordinal = 0;
  friend bool operator==(const Draw&, const Draw&) = default;
};

// Where the model's random functions get their uniform numbers; supplied by the simulation
// and called from several threads at once.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number in [0, 1) that depends only on the trial and the draw.
  virtual double uniform(std::uint64_t trial, const Draw& draw) const = 0;
};

// One workbook's CELL("filename") answer parts.
struct FileName {
  std::string prefix;  // folder and bracketed file name, as Excel writes them before the sheet
  std::string book;    // the workbook name a reference is matched against
  std::optional<std::string> extra;
};

struct FileNames {
  std::vector<FileName> files;
  std::optional<FileName> default_file;  // the formula's own workbook

  // CELL("filename") for a cell of `sheet` in workbook `book` (empty: the formula's own
  // workbook): the entry's prefix followed by the sheet name, the empty text for an entry
  // without prefix, nothing when no entry names the workbook.
  std::optional<std::string> answer(std::string_view book, std::string_view sheet) const;
};

// The inputs a run takes from outside. Copies share the random source.
struct Volatiles {
  std::optional<double> clock;                              // the run-start snapshot
  std::optional<std::map<std::string, value::Value>> info;  // INFO answers by lower-case key
  std::optional<FileNames> file_names;                      // CELL("filename") answers
  std::shared_ptr<const RandomSource> random;               // shared by every worker of a run

  Volatiles clone() const { return *this; }
};

// Draws made per call site while one cell is evaluated: a handful of sites at most, kept in
// a flat list that clearing leaves allocated, so that drawing allocates nothing per trial.
class DrawCounters {
 public:
  void clear() { counts_.clear(); }
  bool empty() const { return counts_.empty(); }
  // The site's next ordinal, counted from 0.
  std::uint32_t next(std::uint32_t site) {
    for (auto& [s, n] : counts_)
      if (s == site) return n++;
    counts_.emplace_back(site, 1);
    return 0;
  }

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counts_;
};

// One per scratch, used by one thread at a time. The tables change while formulas are
// evaluated through the context's pointer to it.
class Env {
 public:
  static constexpr std::uint32_t kNoSite = 0xFFFFFFFF;

  Volatiles volatiles;
  std::uint64_t trial = 0;                                    // written by the simulation before each run
  std::optional<value::CellId> cell;                          // the formula cell being evaluated
  std::uint32_t site = kNoSite;                               // the random call site about to draw
  DrawCounters counters;                                      // draws made per site in this cell
  std::optional<std::vector<Draw>> record;                    // draws, while they are recorded
  std::uint32_t generation = 0;                               // the run generation of the scratch
  // How many memo slots the model's compiler handed out. A slot at or beyond it is never
  // stored: slot numbers written in workbook text cannot make the tables grow.
  std::size_t memo_slots = 0;
  // The model's formula texts, for ISFORMULA and FORMULATEXT.
  std::shared_ptr<const model::spill::FormulaMetadata> metadata;
  // The extent (rows, columns) of every formula cell of the model, for ANCHORARRAY of a
  // reference computed while the model runs: the spill the file recorded, 1 × 1 without
  // one, 0 × 0 for a spill recorded as blocked. Absent when no formula needs it.
  using FormulaExtents = std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>;
  std::shared_ptr<const FormulaExtents> formula_extents;
  static std::uint64_t extent_key(const value::CellId& c) {
    return (std::uint64_t{c.sheet} << 48) ^ (std::uint64_t{c.col} << 24) ^ c.row;
  }

  bool has_random_source() const { return volatiles.random != nullptr; }
  bool has_info_answers() const { return volatiles.info.has_value(); }
  bool has_file_names() const { return volatiles.file_names.has_value(); }

  // The start of a run: a new generation makes every memo slot stale, and the exact-match
  // indexes of the previous run are dropped.
  void start_run(std::uint32_t generation);
  // Drops every memo slot: after the run counter wraps, old generation numbers come again.
  void forget_memos();
  // The start of a step: the cell being evaluated, with fresh draw counters.
  void start_step(const value::CellId& cell);

  // The next uniform number for a random function at the current site; nothing without a
  // random source or a current cell.
  std::optional<double> uniform();
  // INFO's answer: nothing without a snapshot; otherwise the value stored under the key in
  // ASCII lower case, which may be absent.
  std::optional<std::optional<value::Value>> info(std::string_view key) const;

  // The operand or array stored in the slot in this generation; `refused` (when given) gets
  // the refusal its cell reads met, which the step handed it must meet as well.
  std::optional<value::Operand> memo(std::uint64_t slot, std::optional<value::ExcelError>* refused = nullptr) const;
  std::optional<value::Array> memo_array(std::uint64_t slot,
                                         std::optional<value::ExcelError>* refused = nullptr) const;
  // Stores a copy in the slot for this generation, with the refusal computing it read (if
  // any); a slot beyond the model's count is ignored.
  void memoize(std::uint64_t slot, const value::Operand& operand,
               std::optional<value::ExcelError> refused = std::nullopt);
  void memoize_array(std::uint64_t slot, const value::Array& array,
                     std::optional<value::ExcelError> refused = std::nullopt);

  // The exact-match index of a memoised array, built once per run by `build` (the lookup
  // functions own the index); nothing for an array that no memo slot of this generation holds.
  using IndexBuilder = std::shared_ptr<const lookup_approximate::ExactIndex> (*)(std::span<const value::Value>);
  std::shared_ptr<const lookup_approximate::ExactIndex> exact_index(const value::Array& array, IndexBuilder build);

 private:
  template <class T>
  struct Slot {
    std::uint32_t generation = 0;
    T item;
    std::optional<value::ExcelError> refused;
  };
  std::vector<std::optional<Slot<value::Operand>>> operand_memo_;
  std::vector<std::optional<Slot<value::Array>>> array_memo_;
  // By the array's storage, which the entry keeps alive: while the run lasts no other array
  // can take its address.
  struct IndexEntry {
    std::shared_ptr<const std::vector<value::Value>> storage;
    std::shared_ptr<const lookup_approximate::ExactIndex> index;
  };
  std::unordered_map<const void*, IndexEntry> index_cache_;
};

// A memoised evaluation: the slot's operand or array stored in this run, else `compute()`
// stored in the slot (`env` is null when the slot is not to be kept). The refusals the reads
// of the computation met are kept with it and noted again on `cells` by every later use, so a
// step handed the memo is refused just as the step that computed it was.
template <class Compute>
auto memoised(Env* env, std::uint64_t slot, const value::Sheets* cells, Compute&& compute) -> decltype(compute()) {
  using Item = std::decay_t<decltype(*compute())>;
  constexpr bool kArray = std::is_same_v<Item, value::Array>;
  std::optional<value::ExcelError> refused;
  if (env) {
    std::optional<Item> hit;
    if constexpr (kArray)
      hit = env->memo_array(slot, &refused);
    else
      hit = env->memo(slot, &refused);
    if (hit) {
      if (cells) cells->note_refusal(refused);
      return std::move(*hit);
    }
  }
  const auto outer = cells ? cells->take_refused_read() : std::nullopt;
  auto out = compute();
  if (cells) {
    refused = cells->take_refused_read();
    cells->note_refusal(outer);
    cells->note_refusal(refused);
  }
  if (out && env) {
    if constexpr (kArray)
      env->memoize_array(slot, *out, refused);
    else
      env->memoize(slot, *out, refused);
  }
  return out;
}

// The canonical name of a call that answers from Excel's running state: "TODAY", "NOW",
// "INFO", or "CELL" when its first argument is the text constant "filename" (any case).
std::optional<std::string_view> session_call_with(std::string_view name, const engine_core::ast::Expr* first);

}  // namespace calc::volatiles
