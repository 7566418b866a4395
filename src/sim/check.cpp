// The model check, the decision on provisional cells and the Lotus inference.

#include "sim/check.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "engine_core/graph/profile.h"
#include "workbook/scope.h"

namespace sim::pipeline {

namespace merge = engine_core::merge;
namespace state = engine_core::state;
using engine_core::books::SheetKey;

PreparationOutcome decide(std::span<const Provisional> provisional, const prune::Plan& plan) {
  const CellSet& varying = plan.before ? *plan.before : plan.live;
  PreparationOutcome out;
  std::map<std::string, std::string> first;  // workbook → the first requested reader
  CachedCounts counts;
  for (const Provisional& p : provisional) {
    const std::string description = fmt::format("{} {}!{}", p.cell.sheet.book(), p.cell.sheet.sheet(), p.address);
    if (varying.contains(p.cell)) {
      for (const auto& w : p.workbooks) {
        if (p.requested_live) {
          first.try_emplace(w, description);
        } else {
          out.diagnostics.push_back(preparation::Diagnostic::excluded_error(
              state::Blocked{state::Blocked::NotConnected{w, description}}, p.cell.sheet.book(), p.cell.sheet.sheet(),
              p.address, "held at Excel's cached value"));
        }
      }
    } else {
      for (const auto& w : p.workbooks) ++counts[{w, p.requested}];
    }
  }
  for (auto& [w, d] : first) out.blocked.push_back(state::Blocked{state::Blocked::NotConnected{w, d}});
  auto [warnings, diagnostics] = cached_warnings(counts);
  out.warnings = std::move(warnings);
  for (auto& d : diagnostics) out.diagnostics.push_back(std::move(d));
  return out;
}

namespace {

using Place = std::tuple<std::string, std::string, std::string>;

std::set<Place> places(const engine_core::preflight::Report& report) {
  std::set<Place> out;
  for (const auto& d : report.divergences) out.emplace(d.workbook, d.sheet, d.cell);
  return out;
}

}  // namespace

namespace {

// The cells a comparison found different, gathered first and ordered once.
CellSet divergent_cells(const merge::Merged& merged, const engine_core::preflight::Report& report) {
  std::vector<CellId> cells;
  for (const auto& d : report.divergences) {
    const auto key = merged.key(d.workbook, d.sheet);
    if (!key) continue;
    if (auto id = workbook::scope::cell_id(*key, d.cell)) cells.push_back(std::move(*id));
  }
  return CellSet(std::move(cells));
}

}  // namespace

Inferred infer_lotus(merge::Merged& merged, const calc::volatiles::Volatiles& volatiles, BaseRun base,
                     engine_core::preflight::Report report) {
  const auto unchanged = [&]() { return Inferred{std::move(base), std::move(report), {}}; };
  if (report.divergences.empty()) return unchanged();
  const CellSet divergent = divergent_cells(merged, report);
  const std::set<Place> observed = places(report);
  std::map<CellId, std::vector<CellId>> dynamic_reads;
  for (const auto& d : base.dynamic()) {
    auto& reads = dynamic_reads[d.cell];
    reads.insert(reads.end(), d.reads.begin(), d.reads.end());
  }
  const auto& graph = base.engine.model().graph;
  std::map<SheetKey, std::vector<CellId>> candidates;
  for (const CellId& c : divergent) {
    std::vector<CellId> precedents;
    if (graph) precedents = graph->precedents(c);
    if (const auto it = dynamic_reads.find(c); it != dynamic_reads.end())
      precedents.insert(precedents.end(), it->second.begin(), it->second.end());
    const bool source = std::none_of(precedents.begin(), precedents.end(),
                                     [&](const CellId& p) { return p != c && divergent.contains(p); });
    if (!source) continue;
    if (std::find(merged.lotus_sheets.begin(), merged.lotus_sheets.end(), c.sheet) != merged.lotus_sheets.end())
      continue;
    candidates[c.sheet].push_back(c);
  }
  if (candidates.empty()) return unchanged();

  struct Trial {
    std::optional<BaseRun> base;
    engine_core::preflight::Report report;
    std::vector<SheetKey> confirmed;
    bool new_disagreement = false;
  };
  const auto trial = [&](const std::vector<SheetKey>& sheets) {
    std::vector<SheetKey> all = merged.lotus_sheets;
    all.insert(all.end(), sheets.begin(), sheets.end());
    Trial t;
    t.base.emplace(BaseRun::from_plan(calc::inhouse::InHouse::with_lotus(base.engine, all), volatiles.clone()));
    t.report = t.base->compare(merged.cells, t.base->volatile_cells());
    const std::set<Place> now = places(t.report);
    t.new_disagreement = !std::includes(observed.begin(), observed.end(), now.begin(), now.end());
    const CellSet still = divergent_cells(merged, t.report);
    for (const auto& sheet : sheets) {
      const auto& cells = candidates.at(sheet);
      if (t.report.divergences.empty() ||
          std::any_of(cells.begin(), cells.end(), [&](const CellId& c) { return !still.contains(c); }))
        t.confirmed.push_back(sheet);
    }
    return t;
  };
  std::vector<SheetKey> sheets;
  for (const auto& [sheet, cells] : candidates) sheets.push_back(sheet);
  Trial t = trial(sheets);
  if (t.new_disagreement || t.confirmed.empty()) return unchanged();
  if (t.confirmed.size() != sheets.size()) {
    sheets = t.confirmed;
    t = trial(sheets);
    if (t.new_disagreement || t.confirmed.size() != sheets.size()) return unchanged();
  }
  merged.lotus_sheets.insert(merged.lotus_sheets.end(), sheets.begin(), sheets.end());
  return Inferred{std::move(*t.base), std::move(t.report), std::move(sheets)};
}

CheckResult check(merge::Merged& merged, discover::Discovered discovered, std::span<const CellId> declared,
                  std::span<const CellId> forecasts, const calc::volatiles::Volatiles& volatiles,
                  preparation::ReadFacts facts, const std::function<void(Stage)>& stage) {
  const auto mark = [&](Stage s) {
    if (stage) stage(s);
  };
  const std::vector<CellId> roots = preparation::roots(discovered, declared);
  PreparationOutcome read = preparation::reads(merged, discovered, roots, forecasts, facts);
  engine_core::profile::event("stage.freeze", merged.cells.size());
  mark(0);
  if (!read.blocked.empty())
    return Refused{std::move(read.blocked), std::move(read.warnings), std::move(read.diagnostics), 0};

  auto engine = calc::inhouse::InHouse::compile(merged, std::move(read.graph));
  if (!engine) return tl::make_unexpected(std::move(engine.error()));
  engine_core::profile::event("stage.compile", merged.cells.size());
  BaseRun base = BaseRun::from_plan(std::move(*engine), volatiles.clone());
  engine_core::preflight::Report report = base.compare(merged.cells, base.volatile_cells());
  engine_core::profile::event("stage.base", merged.cells.size());

  std::vector<SheetKey> added;
  if (!facts.calculation_pending) {
    Inferred inferred = infer_lotus(merged, volatiles, std::move(base), std::move(report));
    base = std::move(inferred.base);
    report = std::move(inferred.report);
    added = std::move(inferred.sheets);
  }

  PreparationOutcome provisional_problems;
  std::vector<Provisional> kept;
  if (!read.provisional.empty()) {
    const prune::Plan evidence = evidence_plan(merged, roots, base, read.provisional);
    provisional_problems = decide(read.provisional, evidence);
    for (const auto& p : read.provisional)
      if (p.requested_live && evidence.live.contains(p.cell)) kept.push_back(p);
  }
  const bool reach_reusable = kept.empty() && discovered.pending.empty();
  Reach reach = calculation_reach(merged, base, forecasts, roots, discovered.pending, kept);
  engine_core::profile::event("stage.reach", reach.cells.size());

  std::vector<preparation::Diagnostic> diagnostics = std::move(read.diagnostics);
  for (auto& d : provisional_problems.diagnostics) diagnostics.push_back(std::move(d));
  std::vector<state::Warning> warnings = std::move(read.warnings);
  merge_warnings(warnings, std::move(provisional_problems.warnings));
  std::vector<state::Blocked> blocked = std::move(provisional_problems.blocked);

  if (!added.empty()) {
    std::vector<CellId> cells;
    for (const auto& t : base.engine.model().trees()) cells.push_back(t.cell);
    for (const auto& p : discovered.pending) cells.push_back(p.cell);
    PreparationOutcome notice = preparation::lotus(added, reach, cells);
    for (auto& w : notice.warnings) warnings.push_back(std::move(w));
    for (auto& d : notice.diagnostics) diagnostics.push_back(std::move(d));
  }
  mark(1);

  PreparationOutcome evaluated = preparation::evaluations(merged, base, true, reach);
  for (auto& d : evaluated.diagnostics) diagnostics.push_back(std::move(d));
  for (auto& b : evaluated.blocked) blocked.push_back(std::move(b));
  for (auto& w : evaluated.warnings) warnings.push_back(std::move(w));
  if (evaluated.held > 0) report = base.compare(merged.cells, base.volatile_cells());

  std::vector<state::Divergence> mismatches = std::move(discovered.mismatches);
  discovered.mismatches.clear();
  PreparationOutcome differences = preparation::discrepancies(reach, base, report.divergences, mismatches);
  if (facts.calculation_pending && !differences.warnings.empty()) {
    warnings.push_back(state::Warning{state::Warning::PendingRecalculation{}});
  } else {
    for (auto& w : differences.warnings) warnings.push_back(std::move(w));
  }
  for (auto& d : differences.diagnostics) diagnostics.push_back(std::move(d));

  if (!discovered.pending.empty() || !discovered.invalid.empty()) {
    if (blocked.empty()) {
      for (auto& inv : discover::resolve(discovered, merged, base)) discovered.invalid.push_back(std::move(inv));
    }
    PreparationOutcome invalid = preparation::declarations(merged, discovered, reach);
    for (auto& b : invalid.blocked) blocked.push_back(std::move(b));
    for (auto& d : invalid.diagnostics) diagnostics.push_back(std::move(d));
  }
  if (!blocked.empty())
    return Refused{std::move(blocked), std::move(warnings), std::move(diagnostics), report.compared};

  // Without provisional or pending cells the reach above had the same inputs.
  engine_core::graph::Reached forecast_cells =
      reach_reusable ? forecast_reach_of(std::move(reach), roots) : forecast_reach(merged, base, forecasts, roots);
  engine_core::profile::event("stage.evaluate", forecast_cells.size());
  mark(2);
  return Checked{std::move(base),     std::move(discovered),  std::move(forecast_cells),
                 std::move(warnings), std::move(diagnostics), read.held + evaluated.held,
                 report.compared};
}

}  // namespace sim::pipeline
