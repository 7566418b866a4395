// Calculation reach, freezing and pruning.

#include "sim/prune.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "calc/eval/sig.h"
#include "engine_core/graph/dependency.h"
#include "engine_core/graph/profile.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/text/parser.h"
#include "workbook/scope.h"

namespace sim::prune {

namespace ast = engine_core::ast;
namespace graph = engine_core::graph;
namespace profile = engine_core::profile;

namespace {

// The first function of each kind a formula calls, as written, in upper case.
struct Calls {
  std::optional<std::string> runtime;
  std::optional<std::string> clock;
  std::optional<std::string> random;
};

Calls scan(const ast::Expr& tree) {
  Calls out;
  tree.walk([&](const ast::Expr& e) {
    const auto* call = e.as<ast::Call>();
    if (!call) return;
    const std::string_view name = engine_core::parser::strip_fn_prefixes(call->name);
    if (!out.runtime && engine_core::dependency::unbounded_reference(name))
      out.runtime = engine_core::unicode::ascii_upper(name);
    const std::uint8_t v = calc::sig::volatility(name);
    if (!out.clock && v == calc::sig::kClockOrSession) out.clock = engine_core::unicode::ascii_upper(name);
    if (!out.random && v == calc::sig::kRandom) out.random = engine_core::unicode::ascii_upper(name);
  });
  return out;
}

}  // namespace

namespace {

// Whether classifying with this evidence adds reads to the graph: a record whose reads all
// resolved replaces the static reads of its cell.
bool changes_graph(const std::vector<calc::model::DynamicDependency>* dynamic) {
  return dynamic && std::any_of(dynamic->begin(), dynamic->end(), [](const auto& d) { return d.complete; });
}

// The calls of every parsed item. Cells of one shape share one tree, so each tree is walked once.
struct Scanned {
  std::unordered_map<const ast::Expr*, Calls> by_tree;
  std::vector<const Calls*> of;  // by item; none for an item that did not parse
};

void scan_items(std::span<const graph::Item> items, Scanned& out) {
  out.of.assign(items.size(), nullptr);
  std::size_t parsed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].tree) continue;
    auto [it, fresh] = out.by_tree.try_emplace(items[i].tree);
    if (fresh) it->second = scan(*items[i].tree);
    out.of[i] = &it->second;
    ++parsed;
  }
  profile::event("prune.scanned", parsed);
}

// The classification over a graph of the items. `changes` is that graph when it may take the
// evidence's reads; without it the evidence must not change the graph (`changes_graph`).
Plan classify(std::span<const graph::Item> items, const Scanned& calls, const graph::Graph& g, graph::Graph* changes,
              std::span<const CellId> roots, const std::vector<calc::model::DynamicDependency>* dynamic,
              bool list_frozen = true, const graph::ExtraEdges& extra = {}) {
  profile::event("prune.graph", g.nodes().size());

  Plan plan;
  // Filled in model order, which is not cell order: node-based sets keep each insertion cheap.
  std::set<CellId> runtime, unresolved, volatile_set, random_set, unparsed_set;
  std::vector<CellId> seeds;
  if (dynamic) {
    std::map<CellId, const calc::model::DynamicDependency*> by_cell;
    for (const auto& d : *dynamic) by_cell.insert_or_assign(d.cell, &d);
    for (const auto& [cell, d] : by_cell) {
      if (d->dynamic_reads) {
        runtime.insert(cell);
        plan.runtime_notes.emplace_back(cell, "reference selected at runtime");
      }
      if (d->complete) {
        for (const auto& read : d->reads) changes->add_influence(read, cell);
        changes->unselect(cell);
        if (d->dynamic_reads) ++plan.resolved_runtime;
      } else if (d->dynamic_reads) {
        plan.unresolved_notes.emplace_back(cell, "runtime-selected target did not resolve completely in the base run");
        unresolved.insert(cell);
        seeds.push_back(cell);
      }
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CellId& cell = items[i].cell;
    if (!items[i].tree) continue;
    const Calls& c = *calls.of[i];
    if (c.runtime && runtime.insert(cell).second) {
      plan.runtime_notes.emplace_back(cell, fmt::format("{} builds its reference at runtime", *c.runtime));
      plan.unresolved_notes.emplace_back(cell,
                                         fmt::format("{} target has no base-run dependency evidence", *c.runtime));
      seeds.push_back(cell);
    }
    if (c.clock) {
      volatile_set.insert(cell);
      plan.volatile_notes.emplace_back(
          cell, fmt::format("{} is volatile \u2014 Excel re-evaluates it every recalculation", *c.clock));
      seeds.push_back(cell);
    }
    if (c.random) {
      random_set.insert(cell);
      plan.random_notes.emplace_back(cell, fmt::format("{} draws a fresh uniform every trial", *c.random));
      seeds.push_back(cell);
    }
  }
  for (const auto& item : items) {
    if (item.tree) continue;
    unparsed_set.insert(item.cell);
    plan.unparsed.emplace_back(item.cell, fmt::format("{}: {}", item.error, item.text));
    seeds.push_back(item.cell);
  }
  profile::event("prune.before_downstream", g.nodes().size());

  std::set<CellId> clock_only;
  for (const auto& c : volatile_set)
    if (!runtime.contains(c) && !random_set.contains(c) && !unparsed_set.contains(c) && !unresolved.contains(c))
      clock_only.insert(c);
  std::vector<CellId> all(roots.begin(), roots.end());
  all.insert(all.end(), seeds.begin(), seeds.end());
  if (dynamic && !clock_only.empty()) {
    std::vector<CellId> some;
    for (const auto& c : all)
      if (!clock_only.contains(c)) some.push_back(c);
    plan.before = g.downstream(some, false, extra);
  }
  plan.live = g.downstream(all, false, extra);
  profile::event("prune.live", plan.live.size());
  if (list_frozen)
    for (const CellId& c : g.nodes().keys())
      if (!plan.live.contains(c)) plan.frozen.push_back(c);
  profile::event("prune.frozen", plan.frozen.size());
  const CellSet cycles = g.cycle_members();
  plan.cycles.assign(cycles.begin(), cycles.end());
  profile::event("prune.cycles", plan.cycles.size());
  plan.graph_cells = g.nodes().size();
  return plan;
}

}  // namespace

namespace {

// The loops that stay loops once each of their cells reads only what every evaluation of it
// reads (the arguments a lazy call takes only where its decision leads left out): none where
// every loop passes through such an argument. The engine orders that model, and refuses a loop
// only in a trial that takes it.
void keep_strict_loops(std::span<const graph::Item> items, const engine_core::books::Books& books,
                       const graph::SpillAliases& aliases, Plan& plan) {
  if (plan.cycles.empty()) return;
  const CellSet members(plan.cycles.begin(), plan.cycles.end());
  std::vector<graph::Item> strict(items.begin(), items.end());
  std::vector<std::unique_ptr<ast::Expr>> stripped;
  for (graph::Item& item : strict) {
    if (!item.tree || !members.contains(item.cell)) continue;
    if (auto tree = engine_core::dependency::without_lazy_arguments(*item.tree)) {
      stripped.push_back(std::make_unique<ast::Expr>(std::move(*tree)));
      item = graph::Item::parsed(item.cell, *stripped.back(), item.offset);
    }
  }
  if (stripped.empty()) return;
  if (graph::Graph::build_ids(strict, books, aliases).topo_order()) plan.cycles.clear();
}

// `plan_inner`; the freezing, which reads the live cells and the loops only, goes without the list
// of frozen cells.
Plan plan_built(std::span<const graph::Item> items, const engine_core::books::Books& books,
                const graph::SpillAliases& aliases, std::span<const CellId> roots,
                const std::vector<calc::model::DynamicDependency>* dynamic, bool list_frozen) {
  profile::event("prune.begin", items.size());
  Scanned calls;
  scan_items(items, calls);
  graph::Graph g = graph::Graph::build_ids(items, books, aliases, roots);
  Plan plan = classify(items, calls, g, &g, roots, dynamic, list_frozen);
  keep_strict_loops(items, books, aliases, plan);
  return plan;
}

// What the roots would reach as members of the areas of a graph built without them: the readers
// of every area that holds a root outside the formulas (a formula's cell is a member already,
// and a cell inside a recorded spill range is none, its anchor supplying it). Nothing where
// looking would cost more than building the graph with the roots.
std::optional<graph::ExtraEdges> area_readers_of_roots(const graph::Graph& g, const graph::SpillAliases& aliases,
                                                       std::span<const CellId> roots) {
  std::vector<CellId> apart;
  for (const CellId& root : roots) {
    const auto node = g.nodes().index(root);
    if ((!node || !g.nodes().is_formula(*node)) && !aliases.contains(root)) apart.push_back(root);
  }
  graph::ExtraEdges out;
  if (apart.empty()) return out;
  // In cell order (sheet, column, row) the roots of an area's columns lie together.
  std::sort(apart.begin(), apart.end());
  constexpr std::size_t kMostComparisons = std::size_t{1} << 24;
  std::size_t comparisons = 0;
  for (graph::AreaId id = 0; id < g.areas().size(); ++id) {
    const graph::Area& area = g.areas()[id];
    auto it = std::lower_bound(apart.begin(), apart.end(), CellId{area.sheet, area.first_col, 0});
    for (; it != apart.end() && it->sheet == area.sheet && it->col <= area.last_col; ++it) {
      if (++comparisons > kMostComparisons) return std::nullopt;
      if (!area.contains(it->col, it->row)) continue;
      const graph::CellList readers = g.area_soft_readers(id);
      auto& list = out[*it];
      list.insert(list.end(), readers.begin(), readers.end());
    }
  }
  return out;
}

}  // namespace

Plan plan_frozen(std::span<const graph::Item> items, const engine_core::books::Books& books,
                 const graph::SpillAliases& aliases, std::span<const CellId> roots,
                 std::shared_ptr<graph::Graph>& built) {
  profile::event("prune.begin", items.size());
  Scanned calls;
  scan_items(items, calls);
  built = std::make_shared<graph::Graph>(graph::Graph::build_ids(items, books, aliases));
  if (const auto extra = area_readers_of_roots(*built, aliases, roots)) {
    Plan plan = classify(items, calls, *built, built.get(), roots, nullptr, false, *extra);
    keep_strict_loops(items, books, aliases, plan);
    return plan;
  }
  built = std::make_shared<graph::Graph>(graph::Graph::build_ids(items, books, aliases, roots));
  Plan plan = classify(items, calls, *built, built.get(), roots, nullptr, false);
  built.reset();  // not the compile's graph: it holds the roots
  keep_strict_loops(items, books, aliases, plan);
  return plan;
}

Plan plan_inner(std::span<const graph::Item> items, const engine_core::books::Books& books,
                const graph::SpillAliases& aliases, std::span<const CellId> roots,
                const std::vector<calc::model::DynamicDependency>* dynamic) {
  return plan_built(items, books, aliases, roots, dynamic, true);
}

Plan plan_on(std::span<const graph::Item> items, const graph::Graph& g, std::span<const CellId> roots,
             const std::vector<calc::model::DynamicDependency>* dynamic) {
  profile::event("prune.begin", items.size());
  Scanned calls;
  scan_items(items, calls);
  if (!changes_graph(dynamic)) return classify(items, calls, g, nullptr, roots, dynamic);
  graph::Graph copy = g;
  return classify(items, calls, copy, &copy, roots, dynamic);
}

namespace {

// The engine's steps whose formulas call a function that makes them live beyond what they read
// (a reference built at runtime, the clock, a random draw), in step order. Over the engine's own
// graph, which holds every step already, no other step adds anything to a classification. Steps
// of one shared formula share one tree, which is looked at once.
std::vector<graph::Item> calling_steps(const calc::model::Model& model) {
  std::vector<graph::Item> out;
  std::unordered_map<const ast::Expr*, bool> calling;
  const ast::Expr* last = nullptr;
  bool last_calls = false;
  for (const auto& step : model.steps) {
    if (!step.source) continue;
    if (step.source.get() != last) {
      last = step.source.get();
      auto [it, fresh] = calling.try_emplace(last);
      if (fresh) {
        const Calls c = scan(*last);
        it->second = c.runtime || c.clock || c.random;
      }
      last_calls = it->second;
    }
    if (last_calls) out.push_back(graph::Item::parsed(model.external_id(step.cell), *step.source, step.delta));
  }
  return out;
}

// The item of a formula cell that has a tree, parsed or not (borrowing the tree).
graph::Item item_of(CellId id, const engine_core::merge::Formula& f) {
  if (*f.tree) return graph::Item::parsed(std::move(id), **f.tree, f.offset);
  return graph::Item::failed(std::move(id), f.tree->error().text, f.tree->error().message);
}

}  // namespace

std::vector<graph::Item> model_items(const engine_core::merge::Merged& merged) {
  std::vector<graph::Item> out;
  out.reserve(static_cast<std::size_t>(std::count_if(merged.cells.begin(), merged.cells.end(),
                                                     [](const auto& cell) { return cell.content.formula(); })));
  for (const auto& cell : merged.cells) {
    const auto* f = cell.content.formula();
    if (!f || !f->tree) continue;
    auto id = cell.id();
    if (!id) continue;
    out.push_back(item_of(std::move(*id), *f));
  }
  return out;
}

}  // namespace sim::prune

namespace sim::preparation {

namespace graph = engine_core::graph;

pipeline::Reach read_reach(const engine_core::merge::Merged& merged, std::span<const discover::Pending> pending,
                           std::span<const CellId> roots, std::span<const CellId> forecasts,
                           const graph::CellSet& excluded) {
  pipeline::Reach out;
  if (forecasts.empty()) {
    out.everything = true;
    return out;
  }
  std::vector<graph::Item> items;
  for (auto& item : prune::model_items(merged))
    if (!excluded.contains(item.cell)) items.push_back(item);
  for (const auto& p : pending) items.push_back(graph::Item::parsed(p.cell, p.tree, p.offset));
  std::vector<CellId> further(roots.begin(), roots.end());
  further.insert(further.end(), excluded.begin(), excluded.end());
  bool unspilled_error = false;
  for (const auto& cell : merged.cells) {
    if (!cell.read_error) continue;
    if (auto id = cell.id()) further.push_back(std::move(*id));
    if (cell.entry != engine_core::entry::Entry::Plain && !cell.spill.extent() && !cell.spill.blocked())
      unspilled_error = true;
  }
  const auto aliases = workbook::scope::spill_aliases(merged);
  const graph::Graph g = graph::Graph::build_ids(items, *merged.books, aliases, further);
  const std::vector<CellId> fc(forecasts.begin(), forecasts.end());
  out.cells = g.upstream(workbook::scope::seeds(fc, aliases), false);
  for (const auto& [gap, cells] : g.gap_cells())
    if (std::any_of(cells.begin(), cells.end(), [&](const CellId& c) { return out.cells.contains(c); }))
      out.gaps.insert(gap);
  const bool unbounded =
      std::any_of(g.unbounded().begin(), g.unbounded().end(), [&](const CellId& c) { return out.cells.contains(c); });
  const bool failed = std::any_of(g.failures().begin(), g.failures().end(),
                                  [&](const graph::Failure& f) { return out.cells.contains(f.cell); });
  out.everything = unbounded || failed || unspilled_error;
  return out;
}

}  // namespace sim::preparation

namespace sim::pipeline {

namespace graph = engine_core::graph;
namespace merge = engine_core::merge;
namespace state = engine_core::state;
namespace profile = engine_core::profile;

namespace {

bool has_spill_information(const merge::MergedCell& cell) { return cell.spill.extent() || cell.spill.blocked(); }

std::string address_of(const merge::MergedCell& cell, const std::optional<CellId>& id) {
  return id ? workbook::scope::a1_of(*id) : cell.cell;
}

// Items over the engine's steps and failures, then the pending and provisional cells; the
// trees are borrowed from the engine's model and from those cells.
struct EngineItems {
  std::vector<graph::Item> items;
};

EngineItems engine_items(const BaseRun& base, bool with_failures, std::span<const discover::Pending> pending,
                         std::span<const Provisional> provisional) {
  EngineItems out;
  const auto& model = base.engine.model();
  out.items.reserve(model.steps.size() + pending.size() + provisional.size());
  for (const auto& step : model.steps)
    if (step.source) out.items.push_back(graph::Item::parsed(model.external_id(step.cell), *step.source, step.delta));
  if (with_failures && base.engine.model().graph)
    for (const auto& f : base.engine.model().graph->failures())
      out.items.push_back(graph::Item::failed(f.cell, f.text, f.error));
  for (const auto& p : pending) out.items.push_back(graph::Item::parsed(p.cell, p.tree, p.offset));
  for (const auto& p : provisional) {
    if (const auto* e = std::get_if<engine_core::ast::Expr>(&p.tree)) {
      out.items.push_back(graph::Item::parsed(p.cell, *e, p.delta));
    } else {
      const auto& u = std::get<merge::Unparsed>(p.tree);
      out.items.push_back(graph::Item::failed(p.cell, u.text, u.message));
    }
  }
  return out;
}

// The engine's own graph when it is the graph of these items: the engine builds it from its
// formulas and refused formulas with its spill aliases, so it serves when nothing is added to
// them, the aliases are the same, and the refused formulas are wanted or there are none. A
// root given apart from the formulas only becomes a member of the areas that hold it, so the
// graph serves when no area holds a root that is not one of its formula cells (an assumption
// read as a value); where that check would cost more than it saves, the graph is built anew.
std::shared_ptr<const graph::Graph> engine_graph(const BaseRun& base, bool with_failures, bool added,
                                                 const graph::SpillAliases& aliases, std::span<const CellId> roots) {
  const auto& model = base.engine.model();
  const std::shared_ptr<const graph::Graph>& g = model.graph;
  if (!g || added || model.spill_aliases != aliases) return nullptr;
  if (!with_failures && !g->failures().empty()) return nullptr;
  std::vector<CellId> apart;
  for (const CellId& root : roots) {
    const auto node = g->nodes().index(root);
    if (!node || !g->nodes().is_formula(*node)) apart.push_back(root);
  }
  if (apart.empty()) return g;
  constexpr std::size_t kMostComparisons = std::size_t{1} << 24;
  if (apart.size() > kMostComparisons / std::max<std::size_t>(g->areas().size(), 1)) return nullptr;
  for (const graph::Area& area : g->areas())
    for (const CellId& root : apart)
      if (root.sheet == area.sheet && area.contains(root.col, root.row)) return nullptr;
  return g;
}

}  // namespace

PreparationOutcome freeze(merge::Merged& merged, std::span<const CellId> roots,
                          std::span<const discover::Pending> pending, std::span<const CellId> forecasts,
                          const std::set<std::string>& failed_lower, const Reach* unexcluded) {
  profile::event("freeze.begin", merged.cells.size());
  // The formula cells, each with its identity and the closed workbooks it names, found once:
  // the items of the plan and the sorting below both read them.
  struct FormulaCell {
    std::size_t index = 0;
    std::optional<CellId> id;
    std::vector<std::string> absent;
  };
  std::vector<FormulaCell> formulas;
  formulas.reserve(static_cast<std::size_t>(std::count_if(merged.cells.begin(), merged.cells.end(),
                                                          [](const auto& cell) { return cell.content.formula(); })));
  // Cells of one shape share one tree, whose closed workbooks are found once per workbook.
  std::unordered_map<const merge::Parsed*, std::pair<const std::string*, std::vector<std::string>>> absent_of;
  std::size_t item_count = 0;
  for (std::size_t i = 0; i < merged.cells.size(); ++i) {
    const auto& cell = merged.cells[i];
    const auto* f = cell.content.formula();
    if (!f) continue;
    FormulaCell& fc = formulas.emplace_back();
    fc.index = i;
    fc.id = cell.id();
    if (f->tree && fc.id) ++item_count;
    if (!f->tree || !*f->tree) continue;
    auto [it, fresh] = absent_of.try_emplace(f->tree.get());
    if (fresh) it->second = {&cell.sheet.book(), cell.absent(*merged.books)};
    fc.absent = *it->second.first == cell.sheet.book() ? it->second.second : cell.absent(*merged.books);
  }
  std::vector<graph::Item> items;
  items.reserve(item_count);
  for (const FormulaCell& fc : formulas) {
    const auto* f = merged.cells[fc.index].content.formula();
    if (f->tree && fc.id) items.push_back(prune::item_of(*fc.id, *f));
  }
  profile::event("freeze.formulas", items.size());
  auto aliases = workbook::scope::spill_aliases(merged);
  profile::event("freeze.spills", aliases.size());
  // The graph is the compile's too when freezing holds no cell; it is kept only where no other
  // graph is built below while it is held.
  std::shared_ptr<graph::Graph> built;
  const prune::Plan plan = prune::plan_frozen(items, *merged.books, aliases, roots, built);
  profile::event("freeze.plan", plan.graph_cells);
  std::vector<graph::Item>().swap(items);

  const CellSet cycles(plan.cycles.begin(), plan.cycles.end());
  std::vector<CellId> absent_readers;
  bool any_absent = false;
  for (const FormulaCell& fc : formulas) {
    if (fc.absent.empty()) continue;
    any_absent = true;
    const auto& cell = merged.cells[fc.index];
    const auto* f = cell.content.formula();
    if (cell.cached && f->tree && *f->tree && fc.id) absent_readers.push_back(*fc.id);
  }
  const CellSet readers(std::move(absent_readers));

  if (!readers.empty() || !plan.cycles.empty() || any_absent) built.reset();
  std::optional<Reach> r1, r2;
  if (!readers.empty()) r1 = preparation::read_reach(merged, pending, roots, forecasts, readers);
  if (!plan.cycles.empty() || any_absent) {
    CellSet fixed;
    for (const auto& c : readers)
      if (!plan.live.contains(c) && !cycles.contains(c)) fixed.insert(c);
    // The same inputs give the same reach: build the graph once.
    if (r1 && fixed == readers) {
      r2 = r1;
    } else if (fixed.empty() && unexcluded) {
      r2 = *unexcluded;
    } else {
      r2 = preparation::read_reach(merged, pending, roots, forecasts, fixed);
    }
  }

  PreparationOutcome out;
  CachedCounts counts;
  std::map<std::string, std::string> remembered;  // closed workbook → its first requested reader
  std::set<CellId> loop;  // loop members inside the reach; the message names the first few in cell order
  for (const FormulaCell& fc : formulas) {
    merge::MergedCell& cell = merged.cells[fc.index];
    const auto* f = cell.content.formula();
    if (!f || has_spill_information(cell)) continue;
    const auto& id = fc.id;
    const bool inside1 = !id || !r1 || r1->contains(*id);
    const bool inside2 = !id || (r2 && r2->contains(*id));
    const bool live = !id || plan.live.contains(*id);
    const bool on_loop = id && cycles.contains(*id);
    // The texts that name the cell, written only for the few cells that are reported.
    const auto address = [&] { return address_of(cell, id); };
    if (on_loop) {
      if (!inside2) {
        const std::string where = fmt::format("{}!{}", cell.sheet.sheet(), address());
        out.diagnostics.push_back(
            preparation::exclude_cell(cell, state::Blocked{state::Blocked::Loop{{where}}}, merged.held));
        ++out.held;
      } else {
        loop.insert(*id);
      }
      continue;
    }
    const auto& workbooks = fc.absent;
    if (!workbooks.empty()) {
      if (std::any_of(workbooks.begin(), workbooks.end(),
                      [&](const std::string& w) { return failed_lower.contains(preparation::lower_name(w)); }))
        continue;
      const bool parsed = f->tree && *f->tree;
      if (!cell.cached || !id) {
        const std::string reader = fmt::format("{} {}!{}", cell.sheet.book(), cell.sheet.sheet(), address());
        for (const auto& w : workbooks) {
          if (inside2) {
            remembered.try_emplace(w, reader);
          } else {
            out.diagnostics.push_back(
                preparation::exclude_cell(cell, state::Blocked{state::Blocked::NotConnected{w, reader}}, merged.held));
          }
        }
        if (!inside2) ++out.held;
      } else if (!live) {
        for (const auto& w : workbooks) ++counts[{w, inside1}];
        preparation::hold_recorded(cell, *cell.cached, merged.held);
        ++out.held;
      } else {
        Provisional p;
        p.cell = *id;
        p.address = address();
        if (parsed) {
          p.tree = **f->tree;
        } else {
          p.tree = f->tree ? f->tree->error() : merge::Unparsed{f->text, "no tree"};
        }
        p.workbooks = workbooks;
        p.delta = f->offset;
        p.requested = inside1;
        p.requested_live = inside2;
        out.provisional.push_back(std::move(p));
        preparation::hold_recorded(cell, *cell.cached, merged.held);
        ++out.held;
      }
      continue;
    }
    if (!live && cell.cached) {
      preparation::hold_recorded(cell, *cell.cached, merged.held);
      ++out.held;
    }
  }
  auto [warnings, diagnostics] = cached_warnings(counts);
  out.warnings = std::move(warnings);
  for (auto& d : diagnostics) out.diagnostics.push_back(std::move(d));
  for (auto& [w, reader] : remembered) out.blocked.push_back(state::Blocked{state::Blocked::NotConnected{w, reader}});
  if (!loop.empty()) {
    std::vector<std::string> members;
    for (const CellId& c : loop) {
      if (members.size() == 4) break;
      members.push_back(fmt::format("{}!{}", c.sheet.sheet(), workbook::scope::a1_of(c)));
    }
    out.blocked.push_back(state::Blocked{state::Blocked::Loop{std::move(members)}});
  }
  if (built && out.held == 0) out.graph = graph::Prebuilt{std::move(built), std::move(aliases)};
  return out;
}

prune::Plan evidence_plan(const merge::Merged& merged, std::span<const CellId> roots, const BaseRun& base,
                          std::span<const Provisional> provisional) {
  const auto aliases = workbook::scope::spill_aliases(merged);
  // The engine's graph serves only without provisional cells and refused formulas: the steps
  // are then the only items, and those that call nothing special are in the graph already.
  if (const auto g = engine_graph(base, false, !provisional.empty(), aliases, roots))
    return prune::plan_on(prune::calling_steps(base.engine.model()), *g, roots, &base.dynamic());
  const EngineItems items = engine_items(base, false, {}, provisional);
  return prune::plan_inner(items.items, *merged.books, aliases, roots, &base.dynamic());
}

Reach calculation_reach(const merge::Merged& merged, const BaseRun& base, std::span<const CellId> forecasts,
                        std::span<const CellId> roots, std::span<const discover::Pending> pending,
                        std::span<const Provisional> provisional) {
  graph::ExtraEdges complete;
  for (const auto& d : base.dynamic())
    if (d.complete) complete[d.cell] = d.reads;
  const auto aliases = workbook::scope::spill_aliases(merged);
  // The engine's graph lives on with the engine and the reach shares it. A graph built here
  // would live on only for the reach, which then holds its cells as plain cells instead, so
  // that the graph goes when the reach is known.
  EngineItems items;
  std::shared_ptr<const graph::Graph> shared =
      engine_graph(base, true, !pending.empty() || !provisional.empty(), aliases, roots);
  const bool built = !shared;
  if (built) {
    items = engine_items(base, true, pending, provisional);
    shared = std::make_shared<const graph::Graph>(graph::Graph::build_ids(items.items, *merged.books, aliases, roots));
  }
  const graph::Graph& g = *shared;
  const std::vector<CellId> fc(forecasts.begin(), forecasts.end());
  Reach out;
  out.cells = graph::Graph::reached_upstream(shared, workbook::scope::seeds(fc, aliases), false, complete);

  std::vector<const calc::model::DynamicDependency*> inside;
  for (const auto& d : base.dynamic())
    if (out.cells.contains(d.cell)) inside.push_back(&d);
  const auto reaches_any = [](const graph::Reached& set, const auto& cells) {
    return std::any_of(cells.begin(), cells.end(), [&](const CellId& c) { return set.contains(c); });
  };
  std::vector<CellId> all_cells, selected_cells;
  bool incomplete = false, selected_incomplete = false;
  for (const auto* d : inside) {
    all_cells.push_back(d->cell);
    incomplete = incomplete || !d->complete;
    if (d->dynamic_reads) {
      selected_cells.push_back(d->cell);
      selected_incomplete = selected_incomplete || !d->complete;
    }
  }
  out.unsettled =
      incomplete || (!all_cells.empty() && reaches_any(graph::Graph::reached_upstream(shared, all_cells, true), roots));
  bool everything = selected_incomplete;
  if (!everything && !selected_cells.empty()) {
    const graph::Reached up = graph::Graph::reached_upstream(shared, selected_cells, true, complete);
    everything = reaches_any(up, roots) || reaches_any(up, base.random_cells());
  }
  if (!everything)
    everything = std::any_of(g.failures().begin(), g.failures().end(),
                             [&](const graph::Failure& f) { return out.cells.contains(f.cell); });
  if (!everything)
    everything = std::any_of(g.unbounded().begin(), g.unbounded().end(),
                             [&](const CellId& c) { return out.cells.contains(c) && !complete.contains(c); });
  out.everything = everything;
  if (built) out.cells = out.cells.cells();
  return out;
}

graph::Reached forecast_reach_of(Reach reach, std::span<const CellId> roots) {
  if (reach.unsettled) reach.cells.insert(roots);
  return std::move(reach.cells);
}

graph::Reached forecast_reach(const merge::Merged& merged, const BaseRun& base, std::span<const CellId> forecasts,
                              std::span<const CellId> roots) {
  return forecast_reach_of(calculation_reach(merged, base, forecasts, roots, {}, {}), roots);
}

Pruned prune_in_place(merge::Merged& merged, std::span<const CellId> roots, const BaseRun& base) {
  Pruned out;
  static_cast<prune::Plan&>(out) = evidence_plan(merged, roots, base, {});
  if (out.frozen.empty()) return out;
  const CellSet frozen(out.frozen.begin(), out.frozen.end());
  for (auto& cell : merged.cells) {
    if (cell.content.held() || has_spill_information(cell)) continue;
    const auto id = cell.id();
    if (!id || !frozen.contains(*id)) continue;
    const auto value = base.value(*id);
    if (!value) continue;
    const auto* n = value->as<engine_core::value::Scalar::Number>();
    if (!n || !std::isfinite(n->value)) continue;
    preparation::hold_recorded(cell, engine_core::value::Scalar::number(n->value), merged.held);
    ++out.held;
  }
  return out;
}

}  // namespace sim::pipeline
