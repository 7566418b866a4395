#pragma once
// The check of a base calculation against the values Excel stored: every formula cell whose
// recalculated value differs from Excel's is reported, with counts of what was compared and
// what was passed over, and the rule that decides whether two values agree.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "engine_core/reference/cell_set.h"
#include "engine_core/reference/cell.h"
#include "engine_core/model/merge.h"
#include "engine_core/model/state.h"
#include "engine_core/reference/value.h"

namespace engine_core::preflight {

// The engine's value of one cell as the comparison sees it: the kinds of a stored value.
using Observed = value::Scalar;

struct Report {
  std::vector<state::Divergence> divergences;  // in the order of the merged cells
  std::size_t compared = 0;
  std::size_t held = 0;      // cells holding a value, not a formula
  std::size_t uncached = 0;  // no stored value, or an add-in function the engine cannot name
  std::size_t excepted = 0;  // cells the caller asked not to compare
  friend bool operator==(const Report&, const Report&) = default;
};

// What the comparison needs of the base calculation.
class Engine {
 public:
  virtual ~Engine() = default;
  // Whether the formula at the cell calls a function whose name the test accepts.
  virtual bool calls(const graph::CellId& cell, bool (*test)(std::string_view name)) const = 0;
  // The engine's value of the cell, or why it has none (a refusal, an address that does not
  // read).
  virtual tl::expected<Observed, std::string> value(const merge::MergedCell& cell) const = 0;
};

// Compares every formula cell that has a stored value and is not excepted.
Report compare_except(std::span<const merge::MergedCell> cells, const std::set<graph::CellId>& except,
                      const Engine& engine);
Report compare_except(std::span<const merge::MergedCell> cells, const graph::CellSet& except, const Engine& engine);

// Nothing when the stored and the engine's values agree within the relative tolerance;
// otherwise the text shown for the engine's side.
std::optional<std::string> disagreement(const value::Scalar& stored, const tl::expected<Observed, std::string>& engine,
                                        double tolerance);

// Whether a function name is an add-in function only Excel computes ("_xll." prefix).
bool is_xll(std::string_view name);
// Whether a function name is one of the iterative solvers compared more loosely (IRR, XIRR,
// RATE, YIELD, ODDFYIELD, ODDLYIELD).
bool is_solver(std::string_view name);

}  // namespace engine_core::preflight
