// The reading and evaluation stages of the model check.

#include "sim/preparation.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "engine_core/reference/unicode.h"
#include "sim/prune.h"
#include "workbook/scope.h"

namespace sim::preparation {

namespace merge = engine_core::merge;
namespace state = engine_core::state;
using engine_core::unicode::ascii_iequal;

namespace {

bool dynamic_without_spill(const merge::MergedCell& cell) {
  return cell.entry == engine_core::entry::Entry::Dynamic && !cell.spill.extent() && !cell.spill.blocked();
}

bool names_any(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return ascii_iequal(n, name); });
}

}  // namespace

std::string_view gap_kind_name(engine_core::read::ReadKind kind) {
  static constexpr std::array<std::string_view, 7> kNames{
      "Cell range",           "Array ownership",        "Defined names",   "Table definitions",
      "Calculation settings", "Hidden-row information", "Correlation data"};
  const auto i = static_cast<std::size_t>(kind);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

std::vector<CellId> roots(const discover::Discovered& discovered, std::span<const CellId> cells) {
  std::vector<CellId> out(cells.begin(), cells.end());
  for (const auto& inv : discovered.invalid) out.push_back(inv.cell);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> failed_workbooks(std::span<const std::pair<std::string, std::string>> failed,
                                          const merge::Merged& merged, const Reach& reach) {
  std::vector<std::string> referred;
  for (const auto& cell : merged.cells) {
    if (!cell.content.formula()) continue;
    const auto id = cell.id();
    if (id && !reach.contains(*id)) continue;
    for (const auto& w : cell.absent(*merged.books))
      if (!names_any(referred, w)) referred.push_back(w);
  }
  std::vector<std::string> out;
  for (const auto& [name, error] : failed)
    if (names_any(referred, name)) out.push_back(name);
  return out;
}

PreparationOutcome decide(merge::Merged& merged, std::span<const Issue> issues, const Reach& reach, bool strict) {
  PreparationOutcome out;
  for (const Issue& issue : issues) {
    merge::MergedCell& cell = merged.cells[issue.cell];
    const auto id = cell.id();
    const bool inside = !id || reach.contains(*id);
    const std::string address = id ? workbook::scope::a1_of(*id) : cell.cell;
    state::Blocked blocked =
        issue.unreadable
            ? state::Blocked{state::Blocked::UnreadableCell{!cell.content.held(), inside, cell.sheet.book(),
                                                            cell.sheet.sheet(), address, issue.message}}
            : state::Blocked{state::Blocked::FormulaNotComputable{issue.parse_failed, inside, issue.message,
                                                                  cell.sheet.book(), cell.sheet.sheet(), address}};
    if (!strict && !inside) {
      out.diagnostics.push_back(exclude_cell(cell, blocked, merged.held));
      ++out.held;
      continue;
    }
    out.blocked.push_back(std::move(blocked));
  }
  return out;
}

PreparationOutcome evaluations(merge::Merged& merged, const pipeline::BaseRun& base, bool allow_exclusion,
                               const Reach& reach) {
  std::vector<Issue> issues;
  bool unspilled = false;
  for (std::size_t i = 0; i < merged.cells.size(); ++i) {
    const auto& cell = merged.cells[i];
    if (cell.content.held()) continue;
    const auto id = cell.id();
    std::optional<Issue> issue;
    if (!id) {
      issue = Issue{"unaddressable cell", i, false, false};
    } else if (auto value = base.value(*id); !value) {
      issue = Issue{value.error(), i, false, base.engine.parse_failed(*id)};
    }
    if (!issue) continue;
    unspilled = unspilled || dynamic_without_spill(cell);
    issues.push_back(std::move(*issue));
  }
  if (issues.empty()) return {};
  return decide(merged, issues, reach, !allow_exclusion || reach.everything || unspilled);
}

state::Blocked unreadable(const discover::Invalid& invalid) {
  return state::Blocked{state::Blocked::InvalidDefinition{invalid.cell.sheet.book(), invalid.cell.sheet.sheet(),
                                                          invalid.address, invalid.error}};
}

PreparationOutcome declarations(const merge::Merged& merged, const discover::Discovered& discovered,
                                const Reach& reach) {
  PreparationOutcome out;
  if (discovered.invalid.empty()) return out;
  std::set<CellId> cells;
  for (const auto& inv : discovered.invalid) cells.insert(inv.cell);
  bool strict = reach.everything;
  for (const auto& cell : merged.cells) {
    if (strict) break;
    if (!dynamic_without_spill(cell)) continue;
    if (const auto id = cell.id(); id && cells.contains(*id)) strict = true;
  }
  for (const auto& inv : discovered.invalid) {
    state::Blocked blocked = unreadable(inv);
    if (strict || reach.cells.contains(inv.cell)) {
      out.blocked.push_back(std::move(blocked));
    } else {
      out.diagnostics.push_back(Diagnostic::excluded_error(blocked, inv.cell.sheet.book(), inv.cell.sheet.sheet(),
                                                           inv.address, "not sampled"));
    }
  }
  return out;
}

PreparationOutcome discrepancies(const Reach& reach, const pipeline::BaseRun& base,
                                 std::span<const state::Divergence> preflight,
                                 std::span<const state::Divergence> mismatches) {
  PreparationOutcome out;
  const auto id_of = [](const state::Divergence& d) {
    return workbook::scope::cell_id(engine_core::books::SheetKey::make(d.workbook, d.sheet), d.cell);
  };
  const auto gather = [&](std::span<const state::Divergence> list, bool computed, auto make) {
    std::vector<state::Divergence> kept;
    std::size_t count = 0;
    for (const auto& d : list) {
      const auto id = id_of(d);
      if (computed && id && !base.value(*id)) continue;
      if (id && !reach.contains(*id)) {
        out.diagnostics.push_back(
            Diagnostic::excluded_warning(make(std::vector<state::Divergence>{d}, 1), d.workbook, d.sheet, d.cell));
        continue;
      }
      if (kept.size() < 20) kept.push_back(d);
      ++count;
    }
    if (count > 0) out.warnings.push_back(make(std::move(kept), count));
  };
  gather(preflight, true, [](std::vector<state::Divergence> list, std::size_t count) {
    return state::Warning{state::Warning::CalculationsDiffer{std::move(list), count}};
  });
  gather(mismatches, false, [](std::vector<state::Divergence> list, std::size_t count) {
    return state::Warning{state::Warning::DefinitionValuesDiffer{std::move(list), count}};
  });
  return out;
}

PreparationOutcome lotus(std::span<const engine_core::books::SheetKey> switched, const Reach& reach,
                         std::span<const CellId> cells) {
  PreparationOutcome out;
  std::set<engine_core::books::SheetKey> in_reach;
  for (const auto& c : cells)
    if (reach.cells.contains(c)) in_reach.insert(c.sheet);
  std::vector<std::string> notice;
  for (const auto& sheet : switched) {
    std::string text = fmt::format("{} ({})", sheet.sheet(), sheet.book());
    if (reach.everything || in_reach.contains(sheet)) {
      notice.push_back(std::move(text));
    } else {
      out.diagnostics.push_back(Diagnostic::excluded_warning(
          state::Warning{state::Warning::LotusSheets{{std::move(text)}}}, sheet.book(), sheet.sheet(), {}));
    }
  }
  if (!notice.empty())
    out.warnings.insert(out.warnings.begin(), state::Warning{state::Warning::LotusSheets{std::move(notice)}});
  return out;
}

PreparationOutcome reads(merge::Merged& merged, const discover::Discovered& discovered, std::span<const CellId> roots,
                         std::span<const CellId> forecasts, const ReadFacts& facts) {
  PreparationOutcome out;
  bool gaps = false;
  for (const auto& b : merged.books->books) gaps = gaps || !b.gaps.empty();
  const bool read_errors =
      std::any_of(merged.cells.begin(), merged.cells.end(), [](const merge::MergedCell& c) { return c.read_error.has_value(); });
  const bool fast = !gaps && facts.failed.empty() && discovered.invalid.empty() && !read_errors;
  Reach reach;
  if (fast) {
    reach.everything = true;
  } else {
    reach = read_reach(merged, discovered.pending, roots, forecasts, {});
  }

  for (const auto& b : merged.books->books) {
    for (const auto& gap : b.gaps) {
      state::Blocked blocked{state::Blocked::UnreadPart{
          gap.workbook, fmt::format("{}{}", gap_kind_name(gap.failure.kind), gap.location()), gap.failure.reason}};
      if (reach.everything || reach.gaps.contains(gap.index)) {
        out.blocked.push_back(std::move(blocked));
      } else {
        out.diagnostics.push_back(
            Diagnostic::excluded_error(blocked, gap.workbook, {}, {}, "missing information not used"));
      }
    }
  }

  std::set<std::string> failed_lower;
  for (const auto& f : facts.failed) failed_lower.insert(lower_name(f.first));
  if (!facts.failed.empty()) {
    const auto referred = failed_workbooks(facts.failed, merged, reach);
    std::optional<std::vector<std::vector<std::string>>> absent;
    for (const auto& [name, error] : facts.failed) {
      const bool reached_cell = reach.cells.any_of([&](const CellId& c) { return ascii_iequal(c.sheet.book(), name); });
      const bool needed = names_any(facts.needed, name) || names_any(referred, name) || reached_cell;
      state::Blocked blocked{state::Blocked::UnreadableWorkbook{needed, name, error}};
      if (reach.everything || needed) {
        out.blocked.push_back(std::move(blocked));
        continue;
      }
      if (!absent) {
        // The closed workbooks of every formula, found once for all failed workbooks.
        absent.emplace(merged.cells.size());
        for (std::size_t i = 0; i < merged.cells.size(); ++i)
          if (merged.cells[i].content.formula()) (*absent)[i] = merged.cells[i].absent(*merged.books);
      }
      for (std::size_t i = 0; i < merged.cells.size(); ++i) {
        if (!merged.cells[i].content.formula() || !names_any((*absent)[i], name)) continue;
        if (hold_recorded(merged.cells[i], cache_or_na(merged.cells[i]), merged.held)) ++out.held;
      }
      out.diagnostics.push_back(Diagnostic::excluded_error(
          blocked, name, {}, {}, "workbook not included and unused referring cells held at their caches or #N/A"));
    }
  }

  if (read_errors) {
    std::vector<Issue> issues;
    for (std::size_t i = 0; i < merged.cells.size(); ++i)
      if (merged.cells[i].read_error) issues.push_back(Issue{*merged.cells[i].read_error, i, true, false});
    out.extend(decide(merged, issues, reach, reach.everything));
  }

  for (const auto& name : facts.needed) {
    if (failed_lower.contains(lower_name(name))) continue;
    if (merged.books->book(name)) continue;
    out.blocked.push_back(state::Blocked{state::Blocked::NotConnected{name, "an assumption or forecast"}});
  }

  out.extend(pipeline::freeze(merged, roots, discovered.pending, forecasts, failed_lower, fast ? nullptr : &reach));

  if (!out.blocked.empty() && !fast) out.extend(declarations(merged, discovered, reach));
  return out;
}

}  // namespace sim::preparation
