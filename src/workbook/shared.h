#pragma once
// Shared formulas of an .xlsx worksheet: the anchor of a group stores the formula text once,
// and every other member stores only the group's index. Each member gets the anchor's shared
// formula with its own position, from which its formula is derived by moving the anchor's
// relative references.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_core/text/formula_text.h"
#include "xlsx/records.h"

namespace workbook::shared {

using engine_core::formula_text::FormulaText;

// The shared-formula groups of one sheet's cells, from their anchors, for their members.
class Groups {
 public:
  Groups();
  ~Groups();
  Groups(const Groups&) = delete;
  Groups& operator=(const Groups&) = delete;
  // Takes `cell` as its group's anchor when it is one (a later anchor of the same sheet and
  // index replaces an earlier one).
  void add(const xlsx::FormulaCell& cell);
  // The formula of a member of a group: the anchor's shared formula at the member's position.
  // Nothing for a cell that is no member, and for a member without a usable anchor, which
  // then adds one to `orphans`.
  std::optional<FormulaText> member_text(const xlsx::FormulaCell& cell, std::uint64_t& orphans) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Each formula cell, in input order, with its formula: its own text, or for a member of a
// shared-formula group the group's anchor formula and the member's position. A member that
// finds no usable anchor on its sheet (no index, no anchor of that index, an anchor whose
// address does not read, or an address of its own that does not read) keeps its empty text
// and adds one to `orphans`. A member may come before its anchor; where two anchors share a
// sheet and index, the later one serves every member.
std::vector<std::pair<xlsx::FormulaCell, FormulaText>> source_formulas(std::vector<xlsx::FormulaCell> cells,
                                                                       std::uint64_t& orphans);

// The same formulas, one per cell of `cells` and in its order, without moving the cells: each
// formula of its own takes over its cell's text, which is left empty.
std::vector<FormulaText> formula_texts(std::vector<xlsx::FormulaCell>& cells, std::uint64_t& orphans);

// A plain A1 address ("B7", "xfd1048576") as zero-based (column, row); nothing for absolute
// markers, row 0, rows past 32 bits or columns past XFD.
std::optional<std::pair<std::uint32_t, std::uint32_t>> split_ref(std::string_view text);

}  // namespace workbook::shared
