#pragma once
// The formula cells of a model and their displayed texts, which ISFORMULA and FORMULATEXT
// answer from. Built when the model is compiled and carried by every worker's volatile
// environment; it sits below the function families so that they can read it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine_core/graph/slot_table.h"
#include "engine_core/reference/cell.h"

namespace calc::model::spill {

using engine_core::graph::CellHash;
using engine_core::graph::CellId;

// A set of cells kept flat: the cells in one list and an open-addressing table of their
// places in it, so that a big model's formula cells cost no heap node each.
class FormulaCells {
 public:
  FormulaCells() = default;
  FormulaCells(std::initializer_list<CellId> cells) {
    reserve(cells.size());
    for (const CellId& c : cells) insert(c);
  }

  void reserve(std::size_t count) {
    cells_.reserve(count);
    table_.reserve(count, cells_);
  }
  // Adds the cell; false when it was there already.
  bool insert(const CellId& cell) {
    if (contains(cell)) return false;
    cells_.push_back(cell);
    table_.insert(static_cast<std::uint32_t>(cells_.size() - 1), cells_);
    return true;
  }
  bool contains(const CellId& cell) const { return table_.find(cell, cells_).has_value(); }
  std::size_t size() const { return cells_.size(); }

 private:
  std::vector<CellId> cells_;
  engine_core::detail::SlotTable<CellId, CellHash> table_;
};

// The formula cells and displayed texts of a model, shared read-only by every worker.
class FormulaMetadata {
 public:
  FormulaMetadata() = default;
  FormulaMetadata(FormulaCells cells, std::unordered_map<CellId, std::string, CellHash> texts)
      : cells_(std::move(cells)), texts_(std::move(texts)) {}

  bool is_formula(const CellId& cell) const { return cells_.contains(cell); }
  // The displayed formula text of the cell, when texts were kept.
  std::optional<std::string_view> text(const CellId& cell) const {
    const auto it = texts_.find(cell);
    if (it == texts_.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  std::size_t size() const { return cells_.size(); }

 private:
  FormulaCells cells_;
  std::unordered_map<CellId, std::string, CellHash> texts_;
};

}  // namespace calc::model::spill
