// The shared records of the model check's stages.

#include "sim/preparation_records.h"

#include <array>

#include <fmt/format.h>

#include "engine_core/reference/unicode.h"

namespace sim::preparation {

namespace state = engine_core::state;
using engine_core::value::Scalar;

namespace {

constexpr std::array<std::string_view, std::variant_size_v<state::Blocked::Kind>> kBlockedCodes{
    "snapshot_unreadable",     "workbook_unreadable",  "cell_unreadable",
    "workbook_not_connected",  "undeclared_sheet",     "duplicate_workbook",
    "index_form_reference",    "circular_reference",   "calculation_pending",
    "ambiguous_workbook_name", "preflight_divergence", "unsupported",
    "assumption_unreadable",   "no_forecast",          "no_assumptions"};

constexpr std::array<std::string_view, std::variant_size_v<state::Warning::Kind>> kWarningCodes{
    "preflight_divergence", "definition_value_mismatch",       "external_values_frozen", "forecast_ignores_assumption",
    "calculation_pending",  "assumptions_need_open_workbooks", "lotus_inferred"};

}  // namespace

std::string_view code(const state::Blocked& blocked) { return kBlockedCodes[blocked.v.index()]; }
std::string_view code(const state::Warning& warning) { return kWarningCodes[warning.v.index()]; }

Diagnostic Diagnostic::excluded_error(const state::Blocked& blocked, std::string workbook, std::string sheet,
                                      std::string cell, std::string_view reason) {
  return Diagnostic{blocked.title(),
                    std::move(workbook),
                    std::move(sheet),
                    std::move(cell),
                    fmt::format("{}\nOutside the requested calculation; {}.", blocked.explanation(), reason),
                    std::string(preparation::code(blocked)),
                    "error"};
}

Diagnostic Diagnostic::excluded_warning(const state::Warning& warning, std::string workbook, std::string sheet,
                                        std::string cell) {
  return Diagnostic{warning.title(),
                    std::move(workbook),
                    std::move(sheet),
                    std::move(cell),
                    fmt::format("{}\nOutside the requested calculation; this warning does not apply to the run.",
                                warning.explanation()),
                    std::string(preparation::code(warning)),
                    "warning"};
}

std::string lower_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = engine_core::unicode::ascii_lower(c);
  return out;
}

Scalar cache_or_na(const engine_core::merge::MergedCell& cell) {
  return cell.cached ? *cell.cached : Scalar::error("#N/A");
}

bool hold_recorded(engine_core::merge::MergedCell& cell, Scalar value, std::map<CellId, std::string>& held_formulas) {
  if (cell.content.held()) return false;
  const auto id = cell.id();
  auto text = cell.hold(std::move(value));
  if (id && text) held_formulas.insert_or_assign(*id, std::move(*text));
  return true;
}

Diagnostic exclude_cell(engine_core::merge::MergedCell& cell, const state::Blocked& blocked,
                        std::map<CellId, std::string>& held_formulas) {
  const char* reason =
      cell.cached ? "held at Excel's cached value" : "held at #N/A because no cached value is available";
  Diagnostic d = Diagnostic::excluded_error(blocked, cell.sheet.book(), cell.sheet.sheet(), cell.cell, reason);
  hold_recorded(cell, cache_or_na(cell), held_formulas);
  return d;
}

}  // namespace sim::preparation

namespace sim::pipeline {

namespace state = engine_core::state;

void PreparationOutcome::extend(PreparationOutcome other) {
  for (auto& w : other.warnings) warnings.push_back(std::move(w));
  for (auto& d : other.diagnostics) diagnostics.push_back(std::move(d));
  for (auto& b : other.blocked) blocked.push_back(std::move(b));
  for (auto& p : other.provisional) provisional.push_back(std::move(p));
  held += other.held;
  if (other.held > 0) graph = {};
  if (other.graph.graph) graph = std::move(other.graph);
}

std::pair<std::vector<state::Warning>, std::vector<preparation::Diagnostic>> cached_warnings(
    const CachedCounts& counts) {
  std::pair<std::vector<state::Warning>, std::vector<preparation::Diagnostic>> out;
  for (const auto& [key, count] : counts) {
    state::Warning w{state::Warning::CachedValues{key.first, count}};
    if (key.second) {
      out.first.push_back(std::move(w));
    } else {
      out.second.push_back(preparation::Diagnostic::excluded_warning(w, key.first, {}, {}));
    }
  }
  return out;
}

void merge_warnings(std::vector<state::Warning>& target, std::vector<state::Warning> incoming) {
  for (auto& w : incoming) {
    if (const auto* cached = w.as<state::Warning::CachedValues>()) {
      bool merged = false;
      for (auto& t : target) {
        auto* have = std::get_if<state::Warning::CachedValues>(&t.v);
        if (have && have->workbook == cached->workbook) {
          have->count += cached->count;
          merged = true;
          break;
        }
      }
      if (merged) continue;
    }
    target.push_back(std::move(w));
  }
}

}  // namespace sim::pipeline
