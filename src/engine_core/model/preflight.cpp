#include "engine_core/model/preflight.h"

#include <algorithm>
#include <cmath>

#include "engine_core/reference/unicode.h"

namespace engine_core::preflight {

namespace {

constexpr double kTolerance = 1e-9;
// Solvers stop at their own convergence bound, looser than the engine's arithmetic.
constexpr double kSolverTolerance = 1e-6;

bool same_trimmed(std::string_view a, std::string_view b) { return unicode::trim(a) == unicode::trim(b); }

state::Divergence divergence(const merge::MergedCell& cell, const value::Scalar& stored, std::string computed) {
  return state::Divergence{cell.sheet.book(), cell.sheet.sheet(), cell.cell, stored.text(), std::move(computed)};
}

}  // namespace

bool is_xll(std::string_view name) { return name.size() >= 5 && unicode::ascii_iequal(name.substr(0, 5), "_xll."); }

bool is_solver(std::string_view name) {
  constexpr std::string_view kSolvers[] = {"IRR", "XIRR", "RATE", "YIELD", "ODDFYIELD", "ODDLYIELD"};
  return std::any_of(std::begin(kSolvers), std::end(kSolvers),
                     [name](std::string_view s) { return unicode::ascii_iequal(name, s); });
}

std::optional<std::string> disagreement(const value::Scalar& stored, const tl::expected<Observed, std::string>& engine,
                                        double tolerance) {
  if (!engine) return "unsupported: " + engine.error();
  const Observed& got = *engine;
  bool agree = false;
  if (stored.kind() == got.kind()) {
    switch (stored.kind()) {
      case value::Scalar::Kind::Empty: agree = true; break;
      case value::Scalar::Kind::Number: {
        const double x = stored.as<value::Scalar::Number>()->value;
        const double y = got.as<value::Scalar::Number>()->value;
        // Relative beyond 1, absolute below: NaN on either side never agrees.
        const double q = std::fabs(y - x) / std::max(std::fabs(x), 1.0);
        agree = q <= tolerance;
        break;
      }
      case value::Scalar::Kind::Text:
        agree = same_trimmed(stored.as<value::Scalar::Text>()->value, got.as<value::Scalar::Text>()->value);
        break;
      case value::Scalar::Kind::Bool:
        agree = stored.as<value::Scalar::Bool>()->value == got.as<value::Scalar::Bool>()->value;
        break;
      case value::Scalar::Kind::Error:
        agree = same_trimmed(stored.as<value::Scalar::Error>()->text, got.as<value::Scalar::Error>()->text);
        break;
    }
  }
  if (agree) return std::nullopt;
  return got.is_empty() ? std::string("<empty>") : got.text();
}

namespace {

template <class Cells>
Report compare_except_in(std::span<const merge::MergedCell> cells, const Cells& except, const Engine& engine) {
  Report report;
  for (const merge::MergedCell& cell : cells) {
    if (cell.content.held()) {
      ++report.held;
      continue;
    }
    const auto id = cell.id();
    if (id && except.contains(*id)) {
      ++report.excepted;
      continue;
    }
    if (!cell.cached || cell.cached->is_empty()) {
      ++report.uncached;
      continue;
    }
    double tolerance = kTolerance;
    const auto got = engine.value(cell);
    if (id && engine.calls(*id, &is_xll)) {
      // The engine names no add-in function: its #NAME? says nothing about the model.
      const auto* e = got ? got->as<value::Scalar::Error>() : nullptr;
      if (e && e->text == "#NAME?") {
        ++report.uncached;
        continue;
      }
    } else if (id && engine.calls(*id, &is_solver)) {
      tolerance = kSolverTolerance;
    }
    ++report.compared;
    if (auto computed = disagreement(*cell.cached, got, tolerance))
      report.divergences.push_back(divergence(cell, *cell.cached, std::move(*computed)));
  }
  return report;
}

}  // namespace

Report compare_except(std::span<const merge::MergedCell> cells, const std::set<graph::CellId>& except,
                      const Engine& engine) {
  return compare_except_in(cells, except, engine);
}

Report compare_except(std::span<const merge::MergedCell> cells, const graph::CellSet& except, const Engine& engine) {
  return compare_except_in(cells, except, engine);
}

}  // namespace engine_core::preflight
