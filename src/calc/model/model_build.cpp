#include "calc/model/model_build.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "calc/eval/compat.h"
#include "engine_core/graph/dependency.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"

namespace calc::model::build {

namespace {

namespace ast = engine_core::ast;
namespace graph = engine_core::graph;
using engine_core::entry::Entry;
using engine_core::reference::Delta;

bool calls_one_of(const std::vector<std::string>& called, std::string_view a, std::string_view b) {
  for (const std::string& n : called)
    if (engine_core::unicode::ascii_iequal(n, a) || engine_core::unicode::ascii_iequal(n, b)) return true;
  return false;
}

// The root operator, below parentheses, builds an array from its operands.
bool operator_builds_array(const lowered::Node& root) {
  const lowered::Node& below = root.unwrapped();
  switch (below.kind()) {
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Binary:
    case ast::Expr::Kind::Percent: return below.has(lowered::kBuildsArray);
    default: return false;
  }
}

// Finds the nodes of formula cells met column by column, row after row, as a model's cells are
// read: formula nodes are numbered in cell order, so the node after the last one found in the
// same column is tried first, and the graph's table is asked only when that guess fails.
class NodeFinder {
 public:
  explicit NodeFinder(const graph::Nodes& nodes) : nodes_(nodes), keys_(nodes.keys()) { next_.fill(kNone); }

  std::optional<graph::NodeIndex> find(const graph::CellId& cell) {
    std::uint32_t& guess = next_[cell.col % kColumns];
    if (guess < keys_.size()) {
      const graph::CellId& k = keys_[guess];
      if (k.row == cell.row && k.col == cell.col && k.sheet == cell.sheet) return guess++;
    }
    const auto node = nodes_.index(cell);
    if (node && *node < keys_.size()) guess = *node + 1;
    return node;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr std::size_t kColumns = 64;
  const graph::Nodes& nodes_;
  std::span<const graph::CellId> keys_;
  std::array<std::uint32_t, kColumns> next_;
};

// Whether the graph holds the parsed items' cells as its formula nodes, no other, and these
// failures.
bool holds_items(const graph::Graph& g, std::span<const graph::Item> items, std::span<const graph::Failure> failures) {
  if (!std::equal(g.failures().begin(), g.failures().end(), failures.begin(), failures.end())) return false;
  const graph::Nodes& nodes = g.nodes();
  NodeFinder finder(nodes);
  std::size_t parsed = 0;
  for (const graph::Item& item : items) {
    if (!item.tree) continue;
    ++parsed;
    const auto node = finder.find(item.cell);
    if (!node || !nodes.is_formula(*node)) return false;
  }
  return parsed == nodes.formula_count();
}

}  // namespace

bool reads_as_parsed(std::span<const Formula> formulas, std::span<const names::Input> inputs,
                     std::span<const names::Output> outputs, const engine_core::books::Books& books) {
  const std::size_t n = std::min({formulas.size(), inputs.size(), outputs.size()});
  // By compiled tree: whether it is its parsed tree unchanged. A shared tree compiles once, so
  // a block of cells costs one comparison. The cells of changed trees are compared one by one.
  std::unordered_map<const ast::Expr*, bool> unchanged;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < n; ++i) {
    const names::Input& input = inputs[i];
    if (!input.parsed || !*input.parsed) continue;  // a failure: the graphs' failures are compared
    const auto* t = std::get_if<names::CompiledTree>(&outputs[i]);
    if (!t) return false;
    if (t->delta == input.delta) {
      auto [it, fresh] = unchanged.try_emplace(t->tree.get());
      if (fresh) it->second = *t->tree == **input.parsed;
      if (it->second) continue;
    }
    changed.push_back(i);
  }
  // Collecting both trees' reads cell by cell costs about what building the graph does: past a
  // quarter of a big model's formulas the graph is built again instead.
  constexpr std::size_t kAlwaysCompared = 1024;
  if (changed.size() > std::max(n / 4, kAlwaysCompared)) return false;
  const auto alike = [&](std::size_t i) {
    const auto cell = formulas[i].cell();
    if (!cell) return true;  // in neither graph
    const auto& t = std::get<names::CompiledTree>(outputs[i]);
    return graph::reads_alike(graph::Item::parsed(*cell, **inputs[i].parsed, inputs[i].delta),
                              graph::Item::parsed(*cell, *t.tree, t.delta), books);
  };
  // One cell of each changed tree first: a change of what a tree reads (an ISFORMULA answered,
  // an intersection made explicit) mostly shows at each of its cells, and is found at once.
  std::unordered_set<const ast::Expr*> tried;
  std::vector<bool> done(changed.size(), false);
  for (std::size_t k = 0; k < changed.size(); ++k) {
    if (!tried.insert(std::get<names::CompiledTree>(outputs[changed[k]]).tree.get()).second) continue;
    if (!alike(changed[k])) return false;
    done[k] = true;
  }
  for (std::size_t k = 0; k < changed.size(); ++k)
    if (!done[k] && !alike(changed[k])) return false;
  return true;
}

namespace {

// A model whose every loop passes through an argument that a lazy call (IF, IFS, CHOOSE,
// SWITCH, IFERROR, IFNA) evaluates only where its decision leads: its order, from a graph in
// which the cells on loops read only what every evaluation of theirs reads; which of them
// read more (by formula node); and, for those, the trees that graph was built from.
struct LazyOrder {
  std::shared_ptr<const graph::Graph> graph;
  std::vector<graph::CellId> order;
  std::vector<bool> lazy;
  std::vector<std::shared_ptr<const ast::Expr>> trees;
};

// Nothing when some loop reads through no such argument: the model has no order then.
std::optional<LazyOrder> lazily_ordered(const graph::Graph& g, value::FnRef<const ast::Expr*(graph::NodeIndex)> tree_of,
                                        value::FnRef<Delta(graph::NodeIndex)> delta_of,
                                        std::span<const graph::Failure> failures, const engine_core::books::Books& books,
                                        const spill::SpillPlan::Covered& aliases) {
  const graph::Nodes& nodes = g.nodes();
  const auto members = g.cycle_members();
  if (members.empty()) return std::nullopt;
  LazyOrder out;
  out.lazy.assign(nodes.formula_count(), false);
  out.trees.resize(nodes.formula_count());
  std::vector<graph::Item> items;
  items.reserve(nodes.formula_count() + failures.size());
  bool stripped = false;
  for (graph::NodeIndex node = 0; node < nodes.formula_count(); ++node) {
    const ast::Expr* tree = tree_of(node);
    if (!tree) continue;
    const graph::CellId& cell = nodes.keys()[node];
    if (members.contains(cell)) {
      if (auto strict = engine_core::dependency::without_lazy_arguments(*tree)) {
        out.trees[node] = std::make_shared<const ast::Expr>(std::move(*strict));
        out.lazy[node] = true;
        stripped = true;
        tree = out.trees[node].get();
      }
    }
    items.push_back(graph::Item::parsed(cell, *tree, delta_of(node)));
  }
  if (!stripped) return std::nullopt;
  for (const graph::Failure& f : failures) items.push_back(graph::Item::failed(f.cell, f.text, f.error));
  auto strict = std::make_shared<graph::Graph>(graph::Graph::build_ids(items, books, aliases));
  auto order = strict->topo_order();
  if (!order) return std::nullopt;
  out.graph = std::move(strict);
  out.order = std::move(*order);
  return out;
}

}  // namespace

graph::Graph graph_of(const std::vector<Model::Tree>& trees, std::span<const graph::Failure> failures,
                      const engine_core::books::Books& books, const spill::SpillPlan::Covered& aliases) {
  std::vector<graph::Item> items;
  items.reserve(trees.size() + failures.size());
  for (const Model::Tree& t : trees) items.push_back(graph::Item::parsed(t.cell, *t.tree, t.delta));
  for (const graph::Failure& f : failures) items.push_back(graph::Item::failed(f.cell, f.text, f.error));
  return graph::Graph::build_ids(items, books, aliases);
}

tl::expected<Model, ModelError> assemble_model(std::vector<Formula> formulas, std::vector<names::Output> outputs,
                                               spill::SpillPlan plan,
                                               std::shared_ptr<const engine_core::books::Books> books,
                                               std::shared_ptr<const graph::Graph> known) {
  const std::size_t n = std::min(formulas.size(), outputs.size());
  // A formula that a later one at its cell supersedes is left out whole, its failure too.
  std::vector<std::optional<graph::CellId>> cells(n);
  for (std::size_t i = 0; i < n; ++i)
    if (plan.stands(i)) cells[i] = formulas[i].cell();

  // Failures: formulas that did not parse. A formula whose address does not read has no cell:
  // it stays out of the graph and the cell store (standing it at some real cell would replace
  // that cell's value) and is kept by its address text.
  std::vector<graph::Failure> failures;
  for (std::size_t i = 0; i < n; ++i)
    if (const auto* u = std::get_if<engine_core::merge::Unparsed>(&outputs[i]); u && cells[i])
      failures.push_back(graph::Failure{*cells[i], u->text, u->message});
  std::vector<Unaddressed> unaddressed;
  for (std::size_t i = 0; i < n; ++i) {
    if (cells[i] || !plan.stands(i)) continue;
    const auto* t = std::get_if<names::CompiledTree>(&outputs[i]);
    std::string text = t ? t->tree->formula_text() : std::get<engine_core::merge::Unparsed>(outputs[i]).text;
    unaddressed.push_back(
        Unaddressed{formulas[i].sheet, formulas[i].address, std::move(text),
                    fmt::format("unrecognised cell address {}", engine_core::books::quoted(formulas[i].address))});
  }

  // What the rest reads of the formula records: each one's entry kind and its sheet. The
  // records go before the graph is built, the moment a big model holds the most.
  std::vector<Entry> entries(n);
  for (std::size_t i = 0; i < n; ++i) entries[i] = formulas[i].entry;
  Model model;
  model.sheet_names = sheet::SheetNames::with_books(books);
  for (std::size_t i = 0; i < n; ++i) model.sheet_names.intern(formulas[i].sheet);
  std::vector<Formula>().swap(formulas);

  std::vector<graph::Item> items;
  items.reserve(n + failures.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!cells[i]) continue;
    if (const auto* t = std::get_if<names::CompiledTree>(&outputs[i]))
      items.push_back(graph::Item::parsed(*cells[i], *t->tree, t->delta));
  }
  for (const graph::Failure& f : failures) items.push_back(graph::Item::failed(f.cell, f.text, f.error));
  std::shared_ptr<const graph::Graph> g;
  if (known && holds_items(*known, items, failures)) {
    g = std::move(known);
  } else {
    known.reset();
    g = std::make_shared<const graph::Graph>(graph::Graph::build_ids(items, *books, plan.covered));
  }
  std::vector<graph::Item>().swap(items);

  // By formula node: the entry kind of the cell's last formula and its last compiled tree.
  // The graph's own table finds the nodes, so no map of cells is built beside it.
  struct AtNode {
    std::shared_ptr<const ast::Expr> tree;
    Delta delta;
    Entry entry = Entry::Plain;
    std::shared_ptr<const ast::Expr> ordered;  // what orders it, when not its tree
  };
  const graph::Nodes& nodes = g->nodes();
  std::vector<AtNode> at_node(nodes.formula_count());
  NodeFinder by_formula(nodes);
  for (std::size_t i = 0; i < n; ++i) {
    if (!cells[i]) continue;
    const auto node = by_formula.find(*cells[i]);
    if (!node || !nodes.is_formula(*node)) continue;
    AtNode& at = at_node[*node];
    at.entry = entries[i];
    if (const auto* t = std::get_if<names::CompiledTree>(&outputs[i])) {
      at.tree = t->tree;
      at.delta = t->delta;
    }
  }

  // Nothing reads the compiled outputs past this point (the nodes hold the trees): a big
  // model's go before its order and its steps are built.
  std::vector<names::Output>().swap(outputs);
  std::vector<std::optional<graph::CellId>>().swap(cells);
  std::vector<Entry>().swap(entries);

  auto order = g->topo_order();
  // By formula node: read through an argument its lazy calls evaluate only where their decision
  // leads, and ordered without what that argument reads.
  std::vector<bool> lazy_reads;
  // The graph the nodes were found in, kept while they are read; its formula nodes are the
  // lazy order's graph's too.
  std::shared_ptr<const graph::Graph> unordered;
  if (!order) {
    auto lazy = lazily_ordered(*g, [&](graph::NodeIndex node) { return at_node[node].tree.get(); },
                               [&](graph::NodeIndex node) { return at_node[node].delta; }, failures, *books,
                               plan.covered);
    if (!lazy) return tl::make_unexpected(ModelError{std::move(order.error().cells)});
    unordered = std::exchange(g, std::move(lazy->graph));
    order = std::move(lazy->order);
    lazy_reads = std::move(lazy->lazy);
    for (graph::NodeIndex node = 0; node < lazy_reads.size(); ++node)
      if (lazy_reads[node]) at_node[node].ordered = std::move(lazy->trees[node]);
  }
  // Formula nodes by position, in node order: no lookup of each cell.
  for (graph::NodeIndex node = 0; node < nodes.formula_count(); ++node)
    for (const graph::AreaId id : g->nodes().at(node).hard_areas) model.sheet_names.intern(g->areas()[id].sheet);
  for (const auto& key : g->area_sheets()) model.sheet_names.intern(key);

  // What a step takes from its tree, worked out once per tree: cells of one shared formula
  // share one compiled tree, so a block of them costs one lowering and one scan of its calls.
  struct OfTree {
    std::shared_ptr<const lowered::Lowered> lowered;
    bool dynamic_reads = false;
    bool aggregate = false;
    bool lookup_calls = false;
    bool shaped = false;
  };
  std::unordered_map<const ast::Expr*, OfTree> by_tree;
  model.steps.reserve(at_node.size());
  NodeFinder by_order(nodes);
  for (const graph::CellId& cell : *order) {
    const auto node = by_order.find(cell);
    if (!node || *node >= at_node.size() || !at_node[*node].tree) continue;
    AtNode& at = at_node[*node];
    auto tree = std::move(at.tree);  // taken: each cell gives at most one step
    const Delta delta = at.delta;
    Step step;
    const sheet::SheetId sheet = model.sheet_names.id(cell.sheet).value_or(0);
    step.cell = value::CellId{cell.col, cell.row, sheet};
    step.delta = delta;
    OfTree& of = by_tree[tree.get()];
    if (!of.lowered) {
      of.lowered = std::make_shared<const lowered::Lowered>(lowered::Lowered::build(tree, model.sheet_names, sheet));
      of.dynamic_reads = mentions_dynamic(*tree);
      const auto called = engine_core::parser::called_functions(*tree);
      of.aggregate = calls_one_of(called, "AGGREGATE", "SUBTOTAL");
      of.lookup_calls = calls_one_of(called, "HLOOKUP", "VLOOKUP");
      of.shaped = operator_builds_array(of.lowered->root);
    }
    step.tree = of.lowered;
    step.dynamic_reads = of.dynamic_reads;
    step.aggregate = of.aggregate;
    step.lookup_calls = of.lookup_calls;
    step.entry = at.entry;
    if (const auto a = plan.anchors.find(cell); a != plan.anchors.end()) step.spill = a->second;
    step.shaped = of.shaped;
    if (at.ordered) {
      // What its lazy arguments read is found while the model runs, as a dynamic read's is.
      step.ordered = std::move(at.ordered);
      step.dynamic_reads = true;
      step.lazy_reads = true;
    }
    step.source = std::move(tree);
    model.steps.push_back(std::move(step));
  }
  model.graph = std::move(g);
  model.unaddressed = std::move(unaddressed);
  model.formula_metadata =
      std::make_shared<const spill::FormulaMetadata>(std::move(plan.formula_cells), std::move(plan.formula_texts));
  model.spill_aliases = std::move(plan.covered);
  model.rebuild_index();
  return model;
}

}  // namespace calc::model::build
