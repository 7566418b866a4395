/*
 * Turns a formula's syntax tree into a parallel tree of nodes that carry what can be decided once
 * about each call, name and structure. Lowered::build takes hold of the source tree, measures its
 * depth without recursion and only then starts the recursive Lowerer::lower, since nodes keep raw
 * pointers into the source and each level costs stack. For each node, lower fixes the call's
 * facts, lowers the children, then derives the node's fact bits from theirs through node_facts.
 * One Lowerer shares its binder scope, hint switch and random-site counter across the whole
 * descent, so the order of visits affects the result.
 */
#include "calc/eval/lowered.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "calc/eval/applicator_shape.h"
#include "calc/eval/applicators.h"
#include "calc/eval/compat.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_lambda.h"
#include "calc/eval/routes.h"
#include "calc/value/quirks.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"
#include "engine_core/graph/dependency.h"
#include "engine_core/text/parser.h"
#include "engine_core/reference/unicode.h"

namespace calc::lowered {

namespace ast = engine_core::ast;
namespace unicode = engine_core::unicode;

static_assert(engine_core::parser::kMaxDepth == 16384, "the refusal text names the bound");

namespace {

// Counts a function answers by rules of its own rather than by its signature's verdict: any
// count of XLOOKUP (a count outside 3 to 6 is #REF!), INDEX with its reference alone or with
// an area number after the row and column, and WEEKNUM and RANDBETWEEN, whose admitted-array
// path answers the verdict itself before it asks for a random source.
bool own_count_rule(std::string_view name, std::size_t count) {
  // INDEX is exempt only with 2 to 4 arguments. With 1 or 5, an arity verdict still marks the call
  // as miscounted.
  return name == "XLOOKUP" || (name == "INDEX" && count >= 2 && count <= 4) || eval_array::admits_arrays(name);
}

// The count rules of functions outside the signature table, or that its least and most
// arguments cannot say: LET takes at least one name and value pair and then its calculation
// (an odd count of at least 3), IFS test and value pairs (an even count), SWITCH an expression
// and at least one value and result.
bool fits_count_rule(std::string_view name, std::size_t count) {
  if (name == "LET") return count >= 3 && count % 2 == 1;
  if (name == "IFS") return count >= 2 && count % 2 == 0;
  if (name == "SWITCH") return count >= 3;
  // The dynamic-array and lambda helpers' documented counts: one verdict before any argument
  // is read, whatever path evaluates the call.
  constexpr std::size_t kMany = ~std::size_t{0};
  // Both bounds are inclusive. kMany is the largest size_t, so an entry that uses it has no upper
  // limit.
  struct Counts {
    std::string_view name;
    std::size_t least;
    std::size_t most;
  };
  static constexpr Counts kCounts[] = {
      {"BYCOL", 2, 2},      {"BYROW", 2, 2},     {"CHOOSECOLS", 2, kMany}, {"CHOOSEROWS", 2, kMany},
      {"DROP", 2, 3},       {"EXPAND", 2, 4},    {"FILTER", 2, 3},         {"HSTACK", 1, kMany},
      {"MAKEARRAY", 3, 3},  {"MAP", 2, kMany},   {"REDUCE", 3, 3},         {"SCAN", 3, 3},
      {"SEQUENCE", 1, 4},   {"SORT", 1, 4},      {"SORTBY", 2, kMany},     {"TAKE", 2, 3},
      {"TEXTSPLIT", 2, 6},  {"TOCOL", 1, 3},     {"TOROW", 1, 3},          {"UNIQUE", 1, 3},
      {"VSTACK", 1, kMany}, {"WRAPCOLS", 2, 3},  {"WRAPROWS", 2, 3}};
  for (const Counts& c : kCounts)
    if (name == c.name) return count >= c.least && count <= c.most;
  // A name not listed passes here, which leaves the verdict to its signature, if it has one.
  return true;
}

bool any_of(std::span<const Facts> children, Fact f) {
  return std::any_of(children.begin(), children.end(), [f](Facts c) { return (c & f) != 0; });
}

// TAKE, DROP or TRIMRANGE, a leading "_xlpm." of a name of at least 6 bytes removed.
bool is_slicer_name(std::string_view name) {
  // The prefix is matched exactly, while the names after it are compared without regard to ASCII
  // case, so "_xlpm.take" counts as TAKE.
  if (name.size() >= 6 && name.substr(0, 6) == "_xlpm.") name.remove_prefix(6);
  return unicode::ascii_iequal(name, "TAKE") || unicode::ascii_iequal(name, "DROP") ||
         unicode::ascii_iequal(name, "TRIMRANGE");
}

// Gives only the facts a call adds by itself; node_facts has already merged the ones that spread
// up from anywhere in the subtree.
Facts call_facts_of(const ast::Call& call, std::span<const Facts> children) {
  Facts f = 0;
  const bool applicator = applicators::is_applicator(call.name);
  if (applicator) f |= kHasApplicator | kComputedArray;
  const sig::Signature* s = sig::lookup(call.name);
  // A computed array passes through an ordinary call only where it meets a scalar-expecting
  // parameter that is element-wise or not of kind Number. A collection parameter (Numbers, Values
  // or Range) absorbs it, so the fact stops at that call. Arguments that map to no parameter are
  // skipped.
  if (!applicator && s) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      const auto p = s->parameter_of(i);
      if (!p || !(children[i] & kComputedArray)) continue;
      const sig::Param& param = s->params[*p];
      if (scalar_expecting(param) && (param.element_wise || param.kind != sig::Kind::Number)) f |= kComputedArray;
    }
  }
  // A reference-returning call, a reference operator, or a slicer over a reference.
  if (call.name == "_INTERSECT" || call.name == "_UNION" || (s && s->returns_reference) ||
      (is_slicer_name(call.name) && !children.empty() && (children[0] & kReferenceLike)))
    f |= kReferenceLike;
  // The value at a call's root is an array when a dynamic-array call occurs in it, except
  // that a slice of a reference builds one only from its arguments.
  if (applicator_shape::slices_reference(call.name, call.args)) {
    if (any_of(children, kRootBuildsArray)) f |= kRootBuildsArray;
  } else if (applicator || any_of(children, kHasApplicator)) {
    // An applicator at any depth below is enough, not just as a direct argument, because
    // kHasApplicator spreads up through every kind of node.
    f |= kRootBuildsArray;
  }
  // TRIMRANGE is tested before the general applicator case so that it gets source class 1.
  // Swapping the branches could put it in class 2, and operators over it would then no longer
  // collapse.
  if (unicode::ascii_iequal(call.name, "TRIMRANGE")) {
    f |= kTrimrangeSource;
  } else if (applicator) {
    f |= kArraySource;
  }
  if (compat::direct_array_source(call.name) == compat::Source::Array) f |= kDirectArrayCall;
  return f;
}

}  // namespace

bool scalar_expecting(const sig::Param& p) {
  return p.kind != sig::Kind::Numbers && p.kind != sig::Kind::Values && p.kind != sig::Kind::Range;
}

// Children's facts do not flow up wholesale: the kAnywhere bits pass through every node, a group
// passes on all bits, operators pass on a chosen few, and a call decides for itself. A new fact
// bit must be placed in one of these groups or it stops at the node that set it.
Facts node_facts(const ast::Expr& e, std::span<const Facts> children) {
  constexpr Facts kAnywhere = kArrayLiteral | kHasApplicator | kContainsRange | kMentionsName;
  Facts f = 0;
  for (Facts c : children) f |= c & kAnywhere;
  switch (e.kind()) {
    case ast::Expr::Kind::Cell: f |= kReferenceLike; break;
    case ast::Expr::Kind::Range: f |= kReferenceLike | kContainsRange; break;
    case ast::Expr::Kind::Name:
      f |= kReferenceLike;
      // A sheet-qualified name never refers to a LET or LAMBDA binder, and hint lookup skips it in
      // the same way.
      if (!e.as<ast::Name>()->ref.sheet) f |= kMentionsName;
      break;
    case ast::Expr::Kind::Group:
      // Parentheses pass on everything that is read below them.
      f |= children[0];
      break;
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Percent:
      // kReferenceLike is left out on purpose of this mask: A1 yields a reference, but -A1 yields
      // a value.
      f |= kOperatorBelow | (children[0] & (kComputedArray | kRootBuildsArray | kTrimrangeSource | kArraySource));
      break;
    case ast::Expr::Kind::Binary:
      f |= kOperatorBelow |
           ((children[0] | children[1]) & (kComputedArray | kRootBuildsArray | kTrimrangeSource | kArraySource));
      break;
    case ast::Expr::Kind::Call: f |= call_facts_of(*e.as<ast::Call>(), children); break;
    case ast::Expr::Kind::Apply:
      // The applicator bit was merged from the callee and arguments above, so one anywhere in the
      // application makes its result count as built as an array.
      if (f & kHasApplicator) f |= kRootBuildsArray;
      break;
    case ast::Expr::Kind::Array:
      f |= kArrayLiteral | kComputedArray | kArraySource;
      if (f & kHasApplicator) f |= kRootBuildsArray;
      break;
    default: break;
  }
  if (lookup_reference::can_have_shape_from(e, [&](std::size_t i) { return (children[i] & kCanHaveShape) != 0; }))
    f |= kCanHaveShape;
  // A group is excluded because it has already copied its child's verdict along with the other
  // bits.
  if ((f & kOperatorBelow) && e.kind() != ast::Expr::Kind::Group) {
    // Source class 2 dominates 1.
    const bool collapses = (f & kTrimrangeSource) && !(f & kArraySource);
    if (collapses) {
      f |= kCollapsesTrimrange;
    } else if (f & (kArrayLiteral | kRootBuildsArray)) {
      f |= kBuildsArray;
    }
  }
  return f;
}

// The result lacks kMayYieldUnion, kXorRangeShape and kXorSingleCell, which Lowerer::lower adds
// after node_facts.
Facts tree_facts(const ast::Expr& e) {
  // Post-order from a work list: a node's facts are made once its children's are known.
  struct Item {
    const ast::Expr* node;
    std::size_t first_child;  // index into `done` where its children's facts start
    bool expanded;
  };
  std::vector<Item> work{{&e, 0, false}};
  std::vector<Facts> done;
  std::vector<const ast::Expr*> kids;
  while (!work.empty()) {
    Item& top = work.back();
    if (!top.expanded) {
      top.expanded = true;
      // Everything pushed to `done` from this index on belongs to this node's subtree. For A1+2
      // the operator records 0, its leaves fill slots 0 and 1, and its own facts then replace
      // both.
      top.first_child = done.size();
      kids.clear();
      top.node->children(kids);
      // Children are pushed last-first so that they finish in order.
      const std::size_t base = work.size();
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.push_back({*it, 0, false});
      // Pushing children may reallocate `work` and leave `top` dangling, so the loop starts over
      // here, and the node is read again from the back of the stack once its children are done.
      if (work.size() != base) continue;
    }
    const Item item = work.back();
    work.pop_back();
    const Facts f = node_facts(*item.node, std::span<const Facts>(done).subspan(item.first_child));
    // Each finished subtree shrinks to a single entry, which keeps a parent's span exactly one
    // fact per child and leaves one entry, the root's, at the end.
    done.resize(item.first_child);
    done.push_back(f);
  }
  return done.front();
}

// Nodes are visited in no useful order, which is harmless because each carries its own level and
// only the maximum is kept. A1+1 gives 2.
std::size_t depth_of(const ast::Expr& e) {
  std::size_t deepest = 0;
  std::vector<std::pair<const ast::Expr*, std::size_t>> work{{&e, 1}};
  std::vector<const ast::Expr*> kids;
  while (!work.empty()) {
    const auto [n, d] = work.back();
    work.pop_back();
    deepest = std::max(deepest, d);
    kids.clear();
    n->children(kids);
    for (const ast::Expr* k : kids) work.emplace_back(k, d + 1);
  }
  return deepest;
}

// The result refers into this tree, so it is valid only as long as the node it was found under
// stays in place.
const Node& Node::unwrapped() const {
  const Node* n = this;
  while (n->kind() == ast::Expr::Kind::Group && !n->children.empty()) n = &n->children[0];
  return *n;
}

Lowered Lowered::build(std::shared_ptr<const ast::Expr> tree, const sheet::SheetNames& names, sheet::SheetId sheet) {
  Lowered out;
  out.source = std::move(tree);
  // This check must come before lower, which recurses once per level. A tree of exactly 16384
  // levels is still lowered; a deeper one gets a bare root with no children, call info or hint, so
  // kTooDeep has to be tested before anything else is read from it.
  if (depth_of(*out.source) > engine_core::parser::kMaxDepth) {
    out.root.expr = out.source.get();
    out.root.formula_sheet = sheet;
    out.root.facts = kTooDeep;
    return out;
  }
  Lowerer lowerer(names, sheet);
  out.root = lowerer.lower(*out.source);
  out.draw_sites = lowerer.draw_sites();
  return out;
}

// Searches from the innermost binder outward, so an inner binder hides an outer one of the same
// name. In LET(a,1,b,2,a+b) the scope at the calculation is a, b, which gives b depth 0 and a
// depth 1. Entries that are no name cannot match but still count towards the depth, which is
// capped at 65535.
std::optional<Hint> Lowerer::hint_for(std::string_view text) const {
  if (!hints_) return std::nullopt;
  text = eval_lambda::unprefixed(text);
  for (std::size_t i = scope_.size(); i-- > 0;) {
    if (!scope_[i].empty() && unicode::ascii_iequal(scope_[i], text))
      return Hint{static_cast<std::uint16_t>(std::min<std::size_t>(scope_.size() - 1 - i, 0xFFFF)), scope_[i]};
  }
  return std::nullopt;
}

std::unique_ptr<CallInfo> Lowerer::call_facts(const ast::Call& call) {
  auto info = std::make_unique<CallInfo>();
  CallInfo& c = *info;
  const std::span<const ast::Expr> args = call.args;
  c.name = engine_core::parser::normalise_fn(call.name);
  const std::string& n = c.name;
  c.signature = sig::lookup(n);
  // Takes the next number from the counter shared by the whole tree, so this function must run
  // exactly once per call node and before its arguments are lowered. A random call nested in
  // another's argument gets the higher number.
  if (c.signature && c.signature->volatility == sig::kRandom) c.draw_site = next_site_++;
  c.is_lambda = n == "LAMBDA";
  c.family = functions::family_of(n);
  c.route = functions::lazy_route(n, args);
  if (c.signature) c.arity = c.signature->arity_verdict(args.size());
  // Reached only when the signature gave no verdict, so the signature's error wins. LET with 4
  // arguments, for example, becomes #VALUE! here.
  if (!c.arity && !fits_count_rule(n, args.size())) c.arity = ast::ErrorValue::Value;
  c.miscounted = c.arity && !own_count_rule(n, args.size());
  c.reads_position_only = engine_core::dependency::reads_position_only(n, args);
  c.has_missing_argument =
      std::any_of(args.begin(), args.end(), [](const ast::Expr& a) { return a.is<ast::Missing>(); });
  // Only a literal text argument is recognised; a reference or expression that evaluates to
  // "origin" does not set the flag.
  const auto* first_text = args.empty() ? nullptr : args[0].as<ast::Text>();
  c.info_origin = n == "INFO" && first_text && unicode::ascii_iequal(first_text->value, "origin");
  c.cell_filename = volatiles::session_call_with(call.name, args.empty() ? nullptr : &args[0]) ==
                    std::optional<std::string_view>("CELL");
  if (n == "_MEMO") {
    // The test against -1 lets -0.5 through, which truncates to slot 0, while NaN fails every
    // comparison and keeps the all-ones value.
    std::uint64_t slot = ~std::uint64_t{0};
    // Truncated toward zero when it can be a slot; anything else (NaN, negative, beyond 64
    // bits) is no slot. The environment caps slots at the model's memo count.
    if (const auto* num = args.empty() ? nullptr : args[0].as<ast::Number>(); num && num->value > -1)
      slot = quirks::clamp_to<std::uint64_t>(num->value, slot);
    c.memo_slot = slot;
  }
  c.is_let = n == "LET";
  c.applicator = applicators::is_applicator(n);
  c.slices_reference = applicator_shape::slices_reference(n, args);
  c.admits_arrays = eval_array::admits_arrays(n);
  c.cuts_reference = eval_array::cuts_reference(n);
  c.reads_stacks = eval_array::reads_stacks(n);
  c.searches_each_lookup_value = lookup_approximate::searches_each_lookup_value(n);
  c.reference_operator = n == "_UNION" || n == "_INTERSECT";
  c.returns_reference = (c.signature && c.signature->returns_reference) || c.reference_operator;
  c.is_transpose = n == "TRANSPOSE";
  c.is_isomitted = n == "ISOMITTED";
  c.is_ifs = n == "IFS";
  c.is_index = n == "INDEX";
  c.is_xlookup = n == "XLOOKUP";
  c.is_effect = n == "EFFECT";
  c.is_isformula = n == "ISFORMULA";
  c.is_trimrange = n == "TRIMRANGE";
  c.is_switch = n == "SWITCH";
  c.is_dollar = financial_extra::is_dollar(n);
  c.is_rows_or_columns = n == "ROWS" || n == "COLUMNS";
  c.is_hv_lookup = n == "HLOOKUP" || n == "VLOOKUP";
  c.is_even_or_odd = n == "ISEVEN" || n == "ISODD";
  c.even_odd_of_trimrange = c.is_even_or_odd && args.size() == 1 && compat::direct_call_is(args[0], "TRIMRANGE");
  c.rejects_direct_array = compat::rejects_direct_array_argument(n, args);
  // Parentheses around an argument are ignored, and one matching argument is enough to set a flag
  // for the whole call.
  for (const ast::Expr& a : args) {
    const auto* inner = compat::unwrapped(a).as<ast::Call>();
    if (!inner) continue;
    const auto source = compat::direct_array_source(inner->name);
    c.direct_array_argument = c.direct_array_argument || source == compat::Source::Array;
    c.slicer_argument = c.slicer_argument || source == compat::Source::Slicer;
  }
  c.direct_array_source = compat::direct_array_source(n) == compat::Source::Array;
  c.collection_call = eval_lambda::collection_call(n);
  c.operand_call = eval_lambda::operand_call(n, args.size());
  if (c.signature) {
    c.arg_contexts = functions::arg_contexts(args, *c.signature);
  } else {
    c.arg_contexts.assign(args.size(), functions::kOwnContext);
  }
  return info;
}

// Lowers every argument in source order, even when the count is wrong, because node_facts expects
// the children to line up with the source node's.
void Lowerer::lower_binding(const ast::Call& call, Node& n, bool is_let) {
  const std::size_t mark = scope_.size();
  const std::size_t count = call.args.size();
  // An argument that is no plain name still yields an entry, an empty one, so the depths of the
  // binders around it stay right.
  const auto binder_text = [](const ast::Expr& a) {
    const auto* name = a.as<ast::Name>();
    return name && !name->ref.sheet ? std::string(eval_lambda::unprefixed(name->ref.name)) : std::string();
  };
  if (is_let) {
    // Pairs of (name, value); a value sees the binders before it, never its own.
    std::size_t i = 0;
    // With 5 arguments this takes the pairs at 0 and 2 and leaves the calculation at 4. With 4 it
    // takes one pair, the loop after it lowers argument 2 with no new binder, and argument 3 is
    // lowered last.
    for (; i + 2 < count; i += 2) {
      n.children.push_back(lower(call.args[i]));
      n.children.push_back(lower(call.args[i + 1]));
      scope_.push_back(binder_text(call.args[i]));
    }
    for (; i + 1 < count; ++i) n.children.push_back(lower(call.args[i]));
  } else {
    for (std::size_t i = 0; i + 1 < count; ++i) {
      n.children.push_back(lower(call.args[i]));
      scope_.push_back(binder_text(call.args[i]));
    }
  }
  if (count > 0) n.children.push_back(lower(call.args[count - 1]));
  // Drops the binders of this call so that its siblings and parents do not see them.
  scope_.resize(mark);
}

void Lowerer::lower_children(const ast::Expr& e, Node& n, const CallInfo* info) {
  switch (e.kind()) {
    case ast::Expr::Kind::Group: n.children.push_back(lower(*e.as<ast::Group>()->inner)); break;
    case ast::Expr::Kind::Unary: n.children.push_back(lower(*e.as<ast::Unary>()->operand)); break;
    case ast::Expr::Kind::Percent: n.children.push_back(lower(*e.as<ast::Percent>()->operand)); break;
    case ast::Expr::Kind::Binary: {
      const auto& b = *e.as<ast::Binary>();
      n.children.push_back(lower(*b.left));
      n.children.push_back(lower(*b.right));
      break;
    }
    case ast::Expr::Kind::Call: {
      const auto& call = *e.as<ast::Call>();
      n.children.reserve(call.args.size());
      if (info->is_let || info->is_lambda) {
        lower_binding(call, n, info->is_let);
      } else {
        for (const ast::Expr& a : call.args) n.children.push_back(lower(a));
      }
      break;
    }
    case ast::Expr::Kind::Apply: {
      const auto& ap = *e.as<ast::Apply>();
      n.children.reserve(ap.args.size() + 1);
      n.children.push_back(lower(*ap.callee));
      const ast::Expr& callee = compat::unwrapped(*ap.callee);
      const bool saved = hints_;
      // Names in the arguments get binder hints only when the callee is a name or a direct LAMBDA
      // call, parentheses aside. The callee is lowered before the switch, under the setting
      // already in force, and that setting is restored afterwards.
      hints_ = callee.is<ast::Name>() || compat::direct_call_is(callee, "LAMBDA");
      for (const ast::Expr& a : ap.args) n.children.push_back(lower(a));
      hints_ = saved;
      break;
    }
    case ast::Expr::Kind::Array:
      // Rows are flattened into one list, so the array's shape has to be read from the source
      // node.
      for (const auto& row : e.as<ast::Array>()->rows)
        for (const ast::Expr& x : row) n.children.push_back(lower(x));
      break;
    default: break;
  }
}

Node Lowerer::lower(const ast::Expr& e) {
  Node n;
  n.expr = &e;
  n.formula_sheet = sheet_;
  if (const auto* t = e.as<ast::Text>()) n.text = value::Text(t->value);
  const auto* call = e.as<ast::Call>();
  // Draw sites are numbered before the arguments are lowered: in pre-order, left to right.
  std::unique_ptr<CallInfo> info = call ? call_facts(*call) : nullptr;
  if (call) {
    // A function name can itself be a binder, as f is in LET(f,LAMBDA(x,x),f(1)), so calls are
    // looked up in the scope too.
    n.hint = hint_for(call->name);
  } else if (const auto* name = e.as<ast::Name>(); name && !name->ref.sheet) {
    n.hint = hint_for(name->ref.name);
  }
  lower_children(e, n, info.get());
  // Must follow lower_children, since the node is passed with its lowered elements.
  if (e.kind() == ast::Expr::Kind::Array) n.constant = eval_array::constant_array(n);
  std::vector<Facts> kids;
  kids.reserve(n.children.size());
  for (const Node& c : n.children) kids.push_back(c.facts);
  n.facts = node_facts(e, kids);
  if (applicator_sort_set::may_yield_union(e)) n.facts |= kMayYieldUnion;
  {
    // The XOR shape bottom-up from the children's, without walking the subtree again.
    std::vector<logical::RangeShape> shapes;
    shapes.reserve(kids.size());
    for (Facts f : kids)
      shapes.push_back((f & kXorRangeShape)   ? logical::RangeShape::Many
                       : (f & kXorSingleCell) ? logical::RangeShape::Single
                                              : logical::RangeShape::None);
    const auto shape = logical::xor_range_shape_of(e, shapes);
    if (shape == logical::RangeShape::Many) n.facts |= kXorRangeShape;
    if (shape == logical::RangeShape::Single) n.facts |= kXorSingleCell;
  }
  if (info) {
    // These two fields depend on the children's facts, so they can only be filled now, and before
    // the move, because the node holds its call info as const.
    const auto front = eval_array::frontend_facts_of(info->signature, kids);
    info->frontend_dynamic = front.first;
    info->scalar_mask = front.second;
    n.call = std::move(info);
  }
  // A range takes its sheet from its start corner. References without a sheet stay Unresolved, as
  // do sheet-qualified names; Unknown means that a sheet was named but not found.
  const engine_core::reference::CellRef* ref = nullptr;
  if (const auto* c = e.as<ast::Cell>()) ref = &c->ref;
  if (const auto* r = e.as<ast::Range>()) ref = &r->ref.start;
  if (ref && ref->sheet) {
    if (const auto id = names_.id_in(sheet_, *ref->sheet)) {
      n.ref_state = RefSheet::Found;
      n.ref_sheet = *id;
    } else {
      n.ref_state = RefSheet::Unknown;
    }
  }
  return n;
}

}  // namespace calc::lowered
