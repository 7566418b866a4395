#include "calc/model/model_names.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "calc/eval/applicators.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/sig.h"
#include "engine_core/graph/dependency.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"

namespace calc::model::names {

namespace {

namespace u = engine_core::unicode;
using engine_core::books::At;
using engine_core::entry::Entry;
using engine_core::reference::CellRef;
using engine_core::reference::Delta;
using engine_core::reference::RangeRef;

// What a "_MEMO" call written in a workbook becomes: a function no workbook has, as the parser
// makes of its own operator calls spelled out.
constexpr const char* kWrittenMemo = "_XLUDF._MEMO";

const ast::Expr& unwrapped(const ast::Expr& e) {
  const ast::Expr* n = &e;
  while (const auto* g = n->as<ast::Group>()) n = &g->inner.get();
  return *n;
}

bool named(const ast::Call& call, std::string_view name) {
  return call.name.size() == name.size() && u::ascii_iequal(call.name, name);
}

bool absolute(const CellRef& r) { return r.abs_col && r.abs_row; }

std::size_t node_count(const ast::Expr& e) {
  std::size_t n = 0;
  e.walk([&](const ast::Expr&) { ++n; });
  return n;
}

// Takes `nodes` from the budget; false, taking nothing, when too few are left.
bool charge(const Location& at, std::size_t nodes) {
  if (!at.budget) return true;
  if (nodes > *at.budget) return false;
  *at.budget -= nodes;
  return true;
}

std::string shadow_name(std::string_view text) { return u::ascii_upper(eval_lambda::unprefixed(text)); }

// An optional parameter ("_xlop.") may be left out of a call; the ones before the last that
// is not optional may not.
std::size_t required_arguments(const std::vector<ast::Expr>& parameters) {
  for (std::size_t i = parameters.size(); i-- > 0;) {
    const auto* n = parameters[i].as<ast::Name>();
    if (!n || n->ref.sheet || !eval_lambda::is_optional_parameter(n->ref.name)) return i + 1;
  }
  return 0;
}

bool in(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A position on the grid moved back by a signed offset, saturating at the u32 bounds.
std::uint32_t back_by(std::uint32_t x, std::int32_t by) {
  const std::int64_t v = std::int64_t{x} - by;
  if (v < 0) return 0;
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::vector<ast::Expr> copied_args(const std::vector<ast::Expr>& args, auto&& each) {
  std::vector<ast::Expr> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) out.push_back(each(args[i], i));
  return out;
}

// Group, unary, binary, percent, application and array literal rebuilt from their children
// mapped by `each`; nothing for other nodes.
template <class F>
std::optional<ast::Expr> rebuilt(const ast::Expr& e, F&& each) {
  if (const auto* g = e.as<ast::Group>()) return ast::Expr::group(each(g->inner.get()));
  if (const auto* un = e.as<ast::Unary>()) return ast::Expr::unary(un->op, each(un->operand.get()));
  if (const auto* b = e.as<ast::Binary>()) return ast::Expr::binary(b->op, each(b->left.get()), each(b->right.get()));
  if (const auto* p = e.as<ast::Percent>()) return ast::Expr::percent(each(p->operand.get()));
  if (const auto* a = e.as<ast::Apply>())
    return ast::Expr(ast::Apply{each(a->callee.get()),
                                copied_args(a->args, [&](const ast::Expr& x, std::size_t) { return each(x); })});
  if (const auto* arr = e.as<ast::Array>()) {
    ast::Array out;
    out.rows.reserve(arr->rows.size());
    for (const auto& row : arr->rows)
      out.rows.push_back(copied_args(row, [&](const ast::Expr& x, std::size_t) { return each(x); }));
    return ast::Expr(std::move(out));
  }
  return std::nullopt;
}

}  // namespace

// ---- Memo table ---------------------------------------------------------------------------

std::size_t MemoTable::KeyHash::operator()(const Key& k) const noexcept {
  return std::hash<std::string_view>{}(k.text) ^ (k.sheet.id() * 0x9E3779B97F4A7C15ULL) ^ (k.plain ? 1u : 0u);
}

std::uint64_t MemoTable::slot(std::string text, const engine_core::books::SheetKey& sheet, bool plain) {
  const std::uint64_t next = slots_.size();
  return slots_.try_emplace(Key{std::move(text), sheet, plain}, next).first->second;
}

// ---- Defined names ------------------------------------------------------------------------

std::vector<std::string> shadowed(const std::vector<ast::Expr>& parameters, const std::vector<std::string>& shadow) {
  std::vector<std::string> out = shadow;
  for (const ast::Expr& p : parameters)
    if (const auto* n = p.as<ast::Name>(); n && !n->ref.sheet) out.push_back(shadow_name(n->ref.name));
  return out;
}

ast::Expr inline_lambda(const std::vector<ast::Expr>& parameters, ast::Expr body, std::vector<ast::Expr> arguments) {
  // Without parameters there is nothing to bind: the body stands alone (a LET of one argument
  // is the count error of a formula that writes it).
  if (parameters.empty()) return ast::Expr::group(std::move(body));
  std::vector<ast::Expr> args;
  args.reserve(2 * parameters.size() + 1);
  // A parameter left out is bound to an empty argument, which LET binds as omitted.
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    args.push_back(parameters[i]);
    args.push_back(i < arguments.size() ? std::move(arguments[i]) : ast::Expr());
  }
  args.push_back(std::move(body));
  return ast::Expr::call("LET", std::move(args));
}

std::optional<Lambda> defined_lambda(std::string_view name, const At& at, const std::vector<std::string>& shadow) {
  if (in(shadow, u::ascii_upper(name))) return std::nullopt;
  const auto definition = at.name(ast::NameRef::from(name));
  if (!definition) return std::nullopt;
  const auto* call = unwrapped(*definition).as<ast::Call>();
  if (!call || !named(*call, "LAMBDA") || call->args.empty()) return std::nullopt;
  Lambda out;
  out.parameters.assign(call->args.begin(), call->args.end() - 1);
  out.body = call->args.back();
  return out;
}

ast::Expr substitute(const ast::Expr& tree, const Location& at, const std::vector<std::string>& shadow, int depth) {
  const auto again = [&](const ast::Expr& e) { return substitute(e, at, shadow, depth); };
  if (const auto* name = tree.as<ast::Name>()) {
    if (depth >= kMaxNameDepth) return tree;
    if (!name->ref.sheet && in(shadow, shadow_name(name->ref.name))) return tree;
    const auto definition = at.at.name(name->ref);
    if (!definition || !charge(at, node_count(*definition))) return tree;
    return substitute(*definition, at, shadow, depth + 1);
  }
  if (const auto* ext = tree.as<ast::External>()) {
    if (depth >= kMaxNameDepth || !ext->inner->is<ast::Name>()) return tree;
    const auto definition = at.at.external_name(*ext);
    if (!definition || !charge(at, node_count(*definition))) return tree;
    return substitute(*definition, at, shadow, depth + 1);
  }
  if (const auto* call = tree.as<ast::Call>()) {
    if (depth < kMaxNameDepth) {
      if (auto lambda = defined_lambda(call->name, at.at, shadow); lambda && charge(at, node_count(lambda->body))) {
        auto args = copied_args(call->args, [&](const ast::Expr& a, std::size_t) { return again(a); });
        if (args.size() > lambda->parameters.size() || args.size() < required_arguments(lambda->parameters))
          return ast::Expr::error(ast::ErrorValue::Value);
        ast::Expr body = substitute(lambda->body, at, shadowed(lambda->parameters, shadow), depth + 1);
        return inline_lambda(lambda->parameters, std::move(body), std::move(args));
      }
    }
    if (call->name == "_RANGE" && call->args.size() == 2)
      return engine_core::parser::join(again(call->args[0]), again(call->args[1]));
    // The memo call is this compiler's own: spelled out in a workbook it names no function, as
    // in Excel, and must not reach a memo slot, where it would hand another formula its value.
    if (call->name == "_MEMO")
      return ast::Expr::call(kWrittenMemo,
                             copied_args(call->args, [&](const ast::Expr& a, std::size_t) { return again(a); }));
    return ast::Expr::call(call->name,
                           copied_args(call->args, [&](const ast::Expr& a, std::size_t) { return again(a); }));
  }
  if (auto r = rebuilt(tree, again)) return std::move(*r);
  return tree;
}

// ---- Operators that depend on the entry kind and the spill plan ---------------------------

bool slot_is_collection(std::string_view name, std::size_t index) {
  const std::string upper = u::ascii_upper(name);
  // AGGREGATE's reference form takes any number of references after its two options, and
  // which argument is k depends on the function number: every argument from the third on
  // keeps its range (a k given as a range is read at the formula's cell all the same).
  if (index >= 2 && upper == "AGGREGATE") return true;
  const sig::Signature* s = sig::lookup(upper);
  if (!s) return true;
  const auto p = s->parameter_of(index);
  if (!p) return true;
  const sig::Kind kind = s->params[*p].kind;
  return kind == sig::Kind::Numbers || kind == sig::Kind::Values || kind == sig::Kind::Range;
}

namespace {

// A call that looks at where a spill reference points, or hands the reference on, without
// reading a cell of the block: ROWS(B2#), ROW, COLUMN, COLUMNS, AREAS, ISREF, CELL's positional
// types, INDEX and OFFSET. Every other call reading B2# reads the block's cells.
bool reads_spill_position(const ast::Call& call) {
  const std::string name = u::ascii_upper(engine_core::parser::strip_fn_prefixes(call.name));
  return engine_core::dependency::reads_position_only(name, call.args) || name == "INDEX" || name == "OFFSET";
}

// Such a call over a fixed spill reference ("B2#") reads the spill's anchor first, through a
// test whose answer it ignores: IF(ISERROR(B2), call, call). The block the file recorded is
// what the reference covers; when this run's result no longer fits it, the anchor is refused,
// and a call that only looked at the block's position or size would give the recorded size
// where Excel gives the new one. Reading the anchor refuses the call with it, and makes the
// anchor a precedent, so the call runs after it.
ast::Expr read_spill_anchors(const ast::Call& call, ast::Expr resolved, const At& at,
                             const std::unordered_map<spill::CellId, spill::Extent, spill::CellHash>& anchors) {
  if (!reads_spill_position(call)) return resolved;
  std::vector<ast::Expr> tests;
  for (const ast::Expr& a : call.args) {
    const auto* inner = unwrapped(a).as<ast::Call>();
    if (!inner || !named(*inner, "ANCHORARRAY") || inner->args.size() != 1) continue;
    const auto* cell = inner->args[0].as<ast::Cell>();
    const auto sheet = cell ? at.sheet(cell->ref.sheet) : std::nullopt;
    if (!sheet || !anchors.contains(spill::CellId{*sheet, cell->ref.col, cell->ref.row})) continue;
    tests.push_back(ast::Expr::call("ISERROR", {inner->args[0]}));
  }
  if (tests.empty()) return resolved;
  ast::Expr test = tests.size() == 1 ? std::move(tests.front()) : ast::Expr::call("OR", std::move(tests));
  ast::Expr copy = resolved;
  return ast::Expr::call("IF", {std::move(test), std::move(resolved), std::move(copy)});
}

}  // namespace

ast::Expr resolve_operators(const ast::Expr& tree, const At& at, bool implicit, bool value,
                            const spill::FormulaCells& formula_cells,
                            const std::unordered_map<spill::CellId, spill::Extent, spill::CellHash>& anchors) {
  const auto resolve = [&](const ast::Expr& e, bool v) {
    return resolve_operators(e, at, implicit, v, formula_cells, anchors);
  };
  // A call at a range's end: resolved as in a value place, where its own value arguments are
  // read at the formula's cell (the call itself, a reference, is never intersected).
  const auto resolve_end = [&](const ast::Expr& e) { return resolve(e, true); };
  if (const auto* range = tree.as<ast::Range>()) {
    const RangeRef& r = range->ref;
    const bool corners_differ = r.start.col != r.end.col || r.start.row != r.end.row;
    if (implicit && value && corners_differ) return ast::Expr::call("SINGLE", {tree});
    return tree;
  }
  if (const auto* call = tree.as<ast::Call>()) {
    if (named(*call, "ANCHORARRAY")) {
      const auto* cell = call->args.size() == 1 ? call->args[0].as<ast::Cell>() : nullptr;
      // A reference computed while the model runs (OFFSET, INDEX, INDIRECT, ...) is followed
      // to its spill then.
      if (call->args.size() == 1 && !cell && !call->args[0].is<ast::Range>())
        return ast::Expr::call("ANCHORARRAY", {resolve(call->args[0], false)});
      const auto sheet = cell ? at.sheet(cell->ref.sheet) : std::nullopt;
      if (!sheet) return ast::Expr::error(ast::ErrorValue::Ref);
      const spill::CellId id{*sheet, cell->ref.col, cell->ref.row};
      if (const auto it = anchors.find(id); it != anchors.end()) {
        const spill::Extent& x = it->second;
        // A blocked or unplaceable spill has no cells to hand out: the anchor itself stands
        // for it, holding #SPILL! or its refusal.
        if (x.rows == 0 || x.columns == 0 || !x.placeable) return call->args[0];
        // The end keeps the anchor's absolute marks, so that a shared tree moved to another
        // cell keeps the whole spill, not a rectangle stretched by the move.
        CellRef end{std::nullopt, cell->ref.col + (x.columns - 1), cell->ref.row + (x.rows - 1), cell->ref.abs_col,
                    cell->ref.abs_row};
        return ast::Expr(ast::Range{RangeRef{cell->ref, end}});
      }
      if (formula_cells.contains(id)) return call->args[0];
      return ast::Expr::error(ast::ErrorValue::Ref);
    }
    if (named(*call, "SINGLE") && call->args.size() == 1) {
      ast::Expr inner = resolve(call->args[0], true);
      if (inner.is<ast::Error>() || inner.is<ast::Cell>()) return inner;
      // A range the resolution already wrapped needs no second "@".
      if (const auto* c = inner.as<ast::Call>(); c && c->name == "SINGLE" && c->args.size() == 1) return inner;
      return ast::Expr::call(call->name, {std::move(inner)});
    }
    // The end of a range is one cell or area: a function that hands it back picks it with its
    // value arguments intersected with the formula's cell, even where the range itself is read
    // whole (SUM(A1:INDEX(B1:B9, 1, Row)) reaches as far as this cell's Row says).
    const bool range_operator = call->name == "_RANGE";
    ast::Expr out = ast::Expr::call(call->name, copied_args(call->args, [&](const ast::Expr& a, std::size_t i) {
                                      const auto* end = range_operator ? unwrapped(a).as<ast::Call>() : nullptr;
                                      const sig::Signature* s = end ? sig::lookup(end->name) : nullptr;
                                      if (s && s->returns_reference) return resolve_end(a);
                                      return resolve(a, value && !slot_is_collection(call->name, i));
                                    }));
    return read_spill_anchors(*call, std::move(out), at, anchors);
  }
  if (const auto* apply = tree.as<ast::Apply>()) {
    return ast::Expr(
        ast::Apply{resolve(apply->callee.get(), false),
                   copied_args(apply->args, [&](const ast::Expr& a, std::size_t) { return resolve(a, false); })});
  }
  if (auto r = rebuilt(tree, [&](const ast::Expr& e) { return resolve(e, value); })) return std::move(*r);
  return tree;
}

// ---- ISFORMULA and FORMULATEXT about fixed cells -----------------------------------------

namespace {

constexpr std::uint64_t kMaxAnsweredCells = 100000;

ast::Expr metadata_answer(bool formulatext, const spill::CellId& cell, const spill::SpillPlan& plan) {
  if (!formulatext) return ast::Expr::boolean(plan.formula_cells.contains(cell));
  const auto it = plan.formula_texts.find(cell);
  if (it == plan.formula_texts.end()) return ast::Expr::error(ast::ErrorValue::Na);
  return ast::Expr::text(it->second);
}

}  // namespace

ast::Expr resolve_formula_metadata(const ast::Expr& tree, const At& at, const spill::SpillPlan& plan, Entry entry) {
  const auto resolve = [&](const ast::Expr& e, Entry k) { return resolve_formula_metadata(e, at, plan, k); };
  if (const auto* call = tree.as<ast::Call>()) {
    const bool isformula = named(*call, "ISFORMULA");
    const bool formulatext = named(*call, "FORMULATEXT");
    if ((isformula || formulatext) && call->args.size() == 1) {
      const ast::Expr& arg = unwrapped(call->args[0]);
      if (const auto* cell = arg.as<ast::Cell>()) {
        const auto sheet = at.sheet(cell->ref.sheet);
        if (!sheet) return ast::Expr::error(ast::ErrorValue::Ref);
        ast::Expr answer = metadata_answer(formulatext, {*sheet, cell->ref.col, cell->ref.row}, plan);
        if (entry == Entry::Cse) return ast::Expr(ast::Array{{{std::move(answer)}}});
        return answer;
      }
      if (const auto* range = arg.as<ast::Range>()) {
        const auto sheet = at.sheet(range->ref.start.sheet);
        if (!sheet) return ast::Expr::error(ast::ErrorValue::Ref);
        const auto [c0, c1] = std::minmax(range->ref.start.col, range->ref.end.col);
        const auto [r0, r1] = std::minmax(range->ref.start.row, range->ref.end.row);
        const std::uint64_t count = (std::uint64_t{c1} - c0 + 1) * (std::uint64_t{r1} - r0 + 1);
        if (count <= kMaxAnsweredCells) {
          ast::Array out;
          out.rows.reserve(r1 - r0 + 1);
          for (std::uint32_t r = r0;; ++r) {
            std::vector<ast::Expr> row;
            row.reserve(c1 - c0 + 1);
            for (std::uint32_t c = c0;; ++c) {
              row.push_back(metadata_answer(formulatext, {*sheet, c, r}, plan));
              if (c == c1) break;
            }
            out.rows.push_back(std::move(row));
            if (r == r1) break;
          }
          return ast::Expr(std::move(out));
        }
      }
      return ast::Expr::call(call->name, {resolve(call->args[0], entry)});
    }
    if (named(*call, "MIRR") && call->args.size() == 3)
      return ast::Expr::call(call->name, {resolve(call->args[0], Entry::Cse), resolve(call->args[1], entry),
                                          resolve(call->args[2], entry)});
    return ast::Expr::call(call->name,
                           copied_args(call->args, [&](const ast::Expr& a, std::size_t) { return resolve(a, entry); }));
  }
  if (auto r = rebuilt(tree, [&](const ast::Expr& e) { return resolve(e, entry); })) return std::move(*r);
  return tree;
}

// ---- Memoisation of cell-independent rectangle reads -------------------------------------

namespace {

enum MemoFact : std::uint8_t { kReadsRectangle = 1, kCellDependent = 2 };

bool dependent_call(const ast::Call& call) {
  const std::string_view name = engine_core::parser::strip_fn_prefixes(call.name);
  static constexpr std::string_view kDependent[] = {"INDIRECT", "OFFSET", "CELL",        "INFO",      "ROW",
                                                    "COLUMN",   "SINGLE", "ANCHORARRAY", "ISFORMULA", "FORMULATEXT",
                                                    "SHEET",    "SHEETS", "LET",         "LAMBDA",    "_MEMO"};
  for (std::string_view d : kDependent)
    if (name.size() == d.size() && u::ascii_iequal(name, d)) return true;
  if (sig::volatility(call.name) != sig::kStable) return true;
  return name.size() <= 64 && applicators::is_applicator(u::ascii_upper(name));
}

std::uint8_t own_facts(const ast::Expr& e) {
  switch (e.kind()) {
    case ast::Expr::Kind::Cell: return absolute(e.as<ast::Cell>()->ref) ? 0 : kCellDependent;
    case ast::Expr::Kind::Range: {
      const RangeRef& r = e.as<ast::Range>()->ref;
      return kReadsRectangle | (absolute(r.start) && absolute(r.end) ? 0 : kCellDependent);
    }
    case ast::Expr::Kind::Name:
    case ast::Expr::Kind::Structured:
    case ast::Expr::Kind::External:
    case ast::Expr::Kind::Span3D:
    case ast::Expr::Kind::Apply: return kCellDependent;
    case ast::Expr::Kind::Call: return dependent_call(*e.as<ast::Call>()) ? kCellDependent : 0;
    default: return 0;
  }
}

// The memo facts of every node of the tree, children folded into their parents, computed
// from a work list so that any tree depth is safe.
std::unordered_map<const ast::Expr*, std::uint8_t> memo_facts(const ast::Expr& tree) {
  std::vector<const ast::Expr*> order{&tree};
  std::vector<const ast::Expr*> kids;
  for (std::size_t i = 0; i < order.size(); ++i) order[i]->children(order);
  std::unordered_map<const ast::Expr*, std::uint8_t> facts;
  facts.reserve(order.size());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::uint8_t f = own_facts(**it);
    kids.clear();
    (*it)->children(kids);
    for (const ast::Expr* k : kids) f |= facts[k];
    facts[*it] = f;
  }
  return facts;
}

// The "_MEMO" call standing for a node with these facts, or nothing.
std::optional<ast::Expr> memo_call(const ast::Expr& node, std::uint8_t facts, MemoTable& memo, const Formula& formula,
                                   bool plain) {
  const ast::Expr& inner = unwrapped(node);
  if (!(facts & kReadsRectangle) || (facts & kCellDependent) || inner.is<ast::Cell>() || inner.is<ast::Range>())
    return std::nullopt;
  const std::uint64_t slot = memo.slot(node.formula_text(), formula.sheet, plain);
  return ast::Expr::call("_MEMO", {ast::Expr::number(static_cast<double>(slot)), node});
}

// memoize over a whole tree, its facts computed once.
ast::Expr memoize_tree(const ast::Expr& tree, MemoTable& memo, const Formula& formula, bool plain) {
  const auto facts = memo_facts(tree);
  return tree.transform([&](const ast::Expr& node) -> std::optional<ast::Expr> {
    const auto it = facts.find(&node);
    return it == facts.end() ? std::nullopt : memo_call(node, it->second, memo, formula, plain);
  });
}

}  // namespace

std::optional<ast::Expr> memoize(const ast::Expr& node, MemoTable& memo, const Formula& formula, bool plain) {
  return memo_call(node, memo_facts(node).at(&node), memo, formula, plain);
}

// ---- Names no workbook defines -------------------------------------------------------------

namespace {

// Names bound where a node stands: LET's names before it and the parameters of the LAMBDAs
// around it, in the form the shadow list keeps them.
using BoundNames = std::vector<std::string>;

bool is_bound_in(const BoundNames& scope, const ast::NameRef& ref) {
  if (ref.sheet) return false;
  // A parameter's storage prefix says the name is bound, wherever it stands.
  if (eval_lambda::unprefixed(ref.name) != std::string_view(ref.name)) return true;
  return in(scope, shadow_name(ref.name));
}

void bind_name(BoundNames& scope, const ast::Expr& binder) {
  if (const auto* n = unwrapped(binder).as<ast::Name>(); n && !n->ref.sheet) scope.push_back(shadow_name(n->ref.name));
}

ast::Expr unbound_names_as_errors(const ast::Expr& e, const At& at, BoundNames& scope) {
  const auto again = [&](const ast::Expr& x) { return unbound_names_as_errors(x, at, scope); };
  if (const auto* n = e.as<ast::Name>()) {
    if (is_bound_in(scope, n->ref) || !defined_nowhere(n->ref, at)) return e;
    return ast::Expr::error(ast::ErrorValue::Name);
  }
  const auto* call = e.as<ast::Call>();
  if (!call) {
    if (auto r = rebuilt(e, again)) return std::move(*r);
    return e;
  }
  const bool let = named(*call, "LET");
  const bool lambda = named(*call, "LAMBDA");
  const std::size_t mark = scope.size();
  const std::size_t n = call->args.size();
  const ast::Expr* pending = nullptr;
  auto args = copied_args(call->args, [&](const ast::Expr& a, std::size_t i) {
    // LET(name, value, ..., body): each value sees the names before its own, the body all
    // of them; LAMBDA(parameter, ..., body): the body sees its parameters.
    if (i + 1 < n && (lambda || (let && i % 2 == 0))) {
      if (lambda) bind_name(scope, a);
      pending = &a;
      return a;
    }
    ast::Expr out = again(a);
    if (let && pending) bind_name(scope, *pending);
    pending = nullptr;
    return out;
  });
  scope.resize(mark);
  return ast::Expr::call(call->name, std::move(args));
}

}  // namespace

bool defined_nowhere(const ast::NameRef& ref, const At& at) {
  // Only whether the name is defined matters here: placing its definition copied the whole
  // tree for every name an inlined definition left (a name that reads itself leaves many).
  // A location that records the read gaps its lookups touch still looks the name up in full.
  const std::string_view own = ref.sheet ? std::string_view(*ref.sheet) : std::string_view(at.key.sheet());
  if (at.gaps ? at.name(ref).has_value() : at.books.name(at.key.book(), own, ref.name).has_value()) return false;
  const engine_core::books::Books& books = at.books;
  const engine_core::books::Book* book = books.book(at.key.book());
  if (!book) return false;
  // A qualifier names a sheet of this workbook (normalisation made any other an external name).
  if (ref.sheet && !books.key(book->name, *ref.sheet)) return false;
  const std::string_view sheet = ref.sheet ? std::string_view(*ref.sheet) : at.key.sheet();
  if (!books.name_gaps(book->name, sheet, ref.name).empty() || !books.table_gaps(book->name).empty()) return false;
  const std::string upper = u::upper(ref.name);
  return std::none_of(book->bad_names.begin(), book->bad_names.end(),
                      [&](const std::string& bad) { return u::upper(bad) == upper; });
}

ast::Expr undefined_names_as_errors(const ast::Expr& tree, const At& at) {
  bool names = false;
  tree.walk([&](const ast::Expr& e) { names = names || e.is<ast::Name>(); });
  if (!names) return tree;
  BoundNames scope;
  return unbound_names_as_errors(tree, at, scope);
}

// ---- Compiling formulas -------------------------------------------------------------------

bool asks_about_a_relative_cell(const ast::Expr& tree) {
  bool asks = false;
  tree.walk([&](const ast::Expr& e) {
    if (asks) return;
    const auto* call = e.as<ast::Call>();
    if (!call || !(named(*call, "ISFORMULA") || named(*call, "FORMULATEXT") || named(*call, "ANCHORARRAY"))) return;
    for (const ast::Expr& a : call->args) {
      const ast::Expr& arg = unwrapped(a);
      if (const auto* c = arg.as<ast::Cell>(); c && !absolute(c->ref)) asks = true;
      if (const auto* r = arg.as<ast::Range>(); r && !(absolute(r->ref.start) && absolute(r->ref.end))) asks = true;
    }
  });
  return asks;
}

Output compile_one(const Formula& formula, const engine_core::merge::Parsed& parsed, Delta delta,
                   const engine_core::books::Books& books, const spill::SpillPlan& plan, MemoTable& memo) {
  if (!parsed) return parsed.error();
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  if (const auto ref = engine_core::reference::parse_a1(formula.address)) {
    col = back_by(ref->col, delta.cols);
    row = back_by(ref->row, delta.rows);
  }
  const At at(books, formula.sheet, col, row);
  std::size_t budget = kInlineBudget;
  ast::Expr tree = substitute(*parsed, Location{at, &budget}, {}, 0);
  tree = undefined_names_as_errors(tree, at);
  tree = resolve_operators(tree, at, formula.entry == Entry::Plain, true, plan.formula_cells, plan.anchors);
  tree = resolve_formula_metadata(tree, at, plan, formula.entry);
  tree = memoize_tree(tree, memo, formula, formula.entry == Entry::Plain);
  return CompiledTree{std::make_shared<const ast::Expr>(std::move(tree)), delta};
}

Compilation compile_formulas(std::span<const Formula> formulas, std::span<const Input> inputs,
                             const engine_core::books::Books& books, const spill::SpillPlan& plan) {
  Compilation out;
  MemoTable memo;
  std::unordered_map<const engine_core::merge::Parsed*, Output> cache;
  const std::size_t n = std::min(formulas.size(), inputs.size());
  out.outputs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Formula& f = formulas[i];
    const Input& input = inputs[i];
    if (!input.parsed) {
      out.outputs.emplace_back(engine_core::merge::Unparsed{f.text, "the formula has no parsed tree"});
      continue;
    }
    const engine_core::merge::Parsed& parsed = *input.parsed;
    if (parsed && input.delta != Delta{} && asks_about_a_relative_cell(*parsed)) {
      // Answers about relative cells differ from cell to cell: this cell is compiled alone,
      // its tree moved to its own position.
      const auto moved = parsed->shifted(input.delta);
      const engine_core::merge::Parsed own = moved ? engine_core::merge::Parsed(*moved)
                                                   : engine_core::merge::Parsed(ast::Expr::error(ast::ErrorValue::Ref));
      out.outputs.push_back(compile_one(f, own, Delta{}, books, plan, memo));
      continue;
    }
    auto it = cache.find(&parsed);
    if (it == cache.end()) it = cache.emplace(&parsed, compile_one(f, parsed, input.delta, books, plan, memo)).first;
    Output o = it->second;
    if (auto* t = std::get_if<CompiledTree>(&o)) t->delta = input.delta;
    out.outputs.push_back(std::move(o));
  }
  out.memo_slots = memo.size();
  return out;
}

}  // namespace calc::model::names
