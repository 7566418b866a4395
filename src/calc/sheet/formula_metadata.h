#pragma once
// The formula cells of a model and their displayed texts, which ISFORMULA and FORMULATEXT
// answer from. Built when the model is compiled and carried by every worker's volatile
// environment; it sits below the function families so that they can read it.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine_core/reference/cell.h"

namespace calc::model::spill {

using engine_core::graph::CellHash;
using engine_core::graph::CellId;

// The formula cells and displayed texts of a model, shared read-only by every worker.
class FormulaMetadata {
 public:
  FormulaMetadata() = default;
  FormulaMetadata(std::unordered_set<CellId, CellHash> cells, std::unordered_map<CellId, std::string, CellHash> texts)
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
  std::unordered_set<CellId, CellHash> cells_;
  std::unordered_map<CellId, std::string, CellHash> texts_;
};

}  // namespace calc::model::spill
