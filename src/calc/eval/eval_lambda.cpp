#include "calc/eval/eval_lambda.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "calc/eval/compat.h"
#include "calc/eval/eval_array.h"
#include "calc/eval/eval_call.h"
#include "calc/eval/eval_operator.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/lowered.h"
#include "calc/eval/routes.h"
#include "calc/sheet/sheet.h"
#include "calc/value/stop.h"
#include "engine_core/reference/unicode.h"

namespace calc::eval_lambda {

namespace ast = engine_core::ast;
using engine_core::unicode::ascii_iequal;
using lowered::Node;
using sheet::Ctx;
using value::Array;
using value::ErrorValue;
using value::Operand;
using value::Value;

namespace {

// Evaluates a final body node in its final context.
template <class R>
using Body = value::FnRef<eval::Outcome<R>(const Node&, const Ctx&)>;

// A lone worksheet error (a parameter count that does not match) as a result of each kind.
template <class R>
R lift(Value v);
template <>
Operand lift<Operand>(Value v) {
  return Operand::scalar(std::move(v));
}
template <>
Value lift<Value>(Value v) {
  return v;
}
template <>
Array lift<Array>(Value v) {
  return Array::scalar(std::move(v));
}
template <>
bool lift<bool>(Value) {
  return false;
}

Value count_mismatch() { return Value::error(ErrorValue::Value); }

const ast::Name* unqualified(const Node& n) {
  const auto* name = n.expr->as<ast::Name>();
  return name && !name->ref.sheet ? name : nullptr;
}

// The LAMBDA call below parentheses, when it has at least one argument.
const Node* lambda_node(const Node& n) {
  const Node& u = n.unwrapped();
  return u.call && u.call->is_lambda && !u.children.empty() ? &u : nullptr;
}

Lambda lambda_of(const Node& call, const Bind* scope) {
  Lambda l{call.children.data(), call.children.size() - 1, &call.children.back(), scope};
  for (std::size_t i = l.count; i-- > 0;) {
    const auto* name = call.children[i].expr->as<ast::Name>();
    if (!name || name->ref.sheet || !is_optional_parameter(name->ref.name)) {
      l.required = i + 1;
      break;
    }
  }
  return l;
}

// The binding a name refers to: the lowering's hint when it still fits, else the innermost
// binding of that name (ASCII case ignored).
const Bind* find(const Node& node, std::string_view text, const Bind* scope) {
  if (!scope) return nullptr;
  if (node.hint) {
    const Bind* b = scope;
    for (std::uint16_t i = 0; b && i < node.hint->depth; ++i) b = b->enclosing;
    if (b && b->name == node.hint->text) return b;
  }
  text = unprefixed(text);
  for (const Bind* b = scope; b; b = b->enclosing)
    if (b->name.size() == text.size() && ascii_iequal(b->name, text)) return b;
  return nullptr;
}

// The name text a node is looked up by: an unqualified name, or a call's function name.
std::optional<std::string_view> lookup_text(const Node& node) {
  if (const auto* name = unqualified(node)) return std::string_view(name->ref.name);
  if (const auto* call = node.expr->as<ast::Call>()) return std::string_view(call->name);
  return std::nullopt;
}

const Lambda* bound_lambda(const Node& node, const Ctx& ctx) {
  if (!ctx.scope) return nullptr;
  const auto text = lookup_text(node);
  if (!text) return nullptr;
  const Bind* b = find(node, *text, ctx.scope);
  return b ? std::get_if<Lambda>(&b->content) : nullptr;
}

// What a bound expression or an argument gives: a LAMBDA (written there, or a name bound to
// one), else its operand, else the refusal it met (kept until the name is read).
void bind_content(Bind& b, const Node& node, const Ctx& ctx) {
  if (auto lambda = lambda_at(node, ctx)) {
    b.content = *lambda;
    return;
  }
  auto op = eval_reference::eval_operand_kept(node, ctx);
  if (op) {
    b.content = std::move(*op);
  } else {
    b.content = std::move(op.error());
  }
}

Ctx body_context(const Ctx& ctx, const Bind* scope) {
  Ctx c = ctx.in_value_consumer();
  c.scope = scope;
  return c;
}

// LET's pairs from `i`, each binding made on this frame, then the body.
// `each_value`, when given, is shown each binder's value in the context it is bound in.
template <class R>
eval::Outcome<R> bind_rest(std::span<const Node> args, std::size_t i, const Ctx& c, Body<R> body,
                           const ValueWalk* each_value = nullptr) {
  const std::size_t last = args.size() - 1;
  // A binder left without a value before the body is ignored.
  if (i + 1 >= last) return body(args[last], c);
  const ast::Name* name = unqualified(args[i]);
  if (!name) return eval::refuse(fmt::format("LET binder is not a name: {}", args[i].expr->display()));
  Bind b;
  b.name = unprefixed(name->ref.name);
  b.enclosing = c.scope;
  // A LAMBDA sees the binders before its own, never itself.
  if (const Node* l = lambda_node(args[i + 1])) {
    b.content = lambda_of(*l, c.scope);
  } else {
    if (each_value) (*each_value)(args[i + 1], c);
    bind_content(b, args[i + 1], c);
    // An empty value is how a LAMBDA-valued defined name, inlined as a LET, passes an
    // argument left empty or left out: ISOMITTED sees it as it would in the LAMBDA.
    b.omitted = args[i + 1].kind() == ast::Expr::Kind::Missing;
  }
  Ctx next = c;
  next.scope = &b;
  return bind_rest<R>(args, i + 2, next, body, each_value);
}

template <class R>
eval::Outcome<R> with_let(std::span<const Node> args, const Ctx& ctx, Body<R> body,
                          const ValueWalk* each_value = nullptr) {
  if (args.empty()) return eval::refuse("LET with no arguments");
  return bind_rest<R>(args, 0, ctx.in_value_consumer(), body, each_value);
}

// Parameters bound one by one to arguments evaluated in the caller's context, each binding
// on this frame, then the body in the body context.
// A binding for parameter `i` inside `inside`, its content still to come; a parameter that is
// no name refuses.
std::optional<eval::Unsupported> name_parameter(Bind& b, const Lambda& lambda, std::size_t i, const Ctx& inside) {
  const Node& param = lambda.params[i];
  const ast::Name* name = unqualified(param);
  if (!name) return eval::Unsupported{fmt::format("LAMBDA parameter is not a name: {}", param.expr->display())};
  b.name = unprefixed(name->ref.name);
  b.enclosing = inside.scope;
  return std::nullopt;
}

// An optional parameter left without an argument: omitted, and blank where it is read.
void bind_left_out(Bind& b) {
  b.omitted = true;
  b.content = Operand::scalar(Value());
}

template <class R>
eval::Outcome<R> bind_params(const Lambda& lambda, std::span<const Node> args, std::size_t i, const Ctx& caller,
                             const Ctx& inside, Body<R> body) {
  if (i >= lambda.count) return body(*lambda.body, inside);
  Bind b;
  if (auto refused = name_parameter(b, lambda, i, inside)) return tl::make_unexpected(std::move(*refused));
  if (i < args.size()) {
    b.omitted = args[i].kind() == ast::Expr::Kind::Missing;
    bind_content(b, args[i], caller);
  } else {
    bind_left_out(b);
  }
  Ctx next = inside;
  next.scope = &b;
  return bind_params<R>(lambda, args, i + 1, caller, next, body);
}

template <class R>
eval::Outcome<R> call_lambda(const Lambda& lambda, std::span<const Node> args, const Ctx& caller, Body<R> body) {
  // A lambda calling itself, or called by a helper over a long array, can run for minutes.
  value::check_stop();
  if (!lambda.takes(args.size())) return lift<R>(count_mismatch());
  return bind_params<R>(lambda, args, 0, caller, body_context(caller, lambda.captured), body);
}

template <class R>
eval::Outcome<R> apply_bound(const Node& callee, std::span<const Node> args, const Ctx& caller, const Ctx& site,
                             Body<R> body) {
  const Lambda* lambda = bound_lambda(callee, site);
  if (!lambda) {
    const auto text = lookup_text(callee);
    return eval::refuse(fmt::format("not a bound lambda: {}", text ? *text : std::string_view()));
  }
  return call_lambda<R>(*lambda, args, caller, body);
}

// Applies `callee`, written where `site` holds, to arguments evaluated in `caller`.
// Arguments are always evaluated where the application is written: in F(a)(b), b sees the
// scope of the whole application, never the parameters F's result was made under.
template <class R>
eval::Outcome<R> apply(const Node& callee, std::span<const Node> args, const Ctx& caller, const Ctx& site,
                       Body<R> body) {
  if (const Node* l = lambda_node(callee)) return call_lambda<R>(lambda_of(*l, site.scope), args, caller, body);
  // What an inner application or a LET callee yields is applied in turn, while the frames
  // that bound its names are still alive.
  const auto then_apply = [&](const Node& result, const Ctx& inner) {
    return apply<R>(result, args, caller, inner, body);
  };
  if (callee.kind() == ast::Expr::Kind::Apply) {
    const std::span<const Node> kids = callee.children;
    return apply<R>(kids[0], kids.subspan(1), site, site, Body<R>(then_apply));
  }
  if (callee.call && callee.call->is_let) return with_let<R>(callee.children, site, Body<R>(then_apply));
  // f(a)(b) with f bound to a LAMBDA: the call f(a) is the inner application.
  if (callee.call && bound_lambda(callee, site))
    return apply_bound<R>(callee, callee.children, site, site, Body<R>(then_apply));
  if (unqualified(callee) && bound_lambda(callee, site)) return apply_bound<R>(callee, args, caller, site, body);
  return eval::refuse(fmt::format("cannot apply {} as a function", callee.expr->display()));
}

template <class R>
eval::Outcome<R> apply_node(const Node& node, const Ctx& ctx, Body<R> body) {
  const std::span<const Node> kids = node.children;
  return apply<R>(kids[0], kids.subspan(1), ctx, ctx, body);
}

bool is_final_operation(const Node& node) {
  const auto* b = node.expr->as<ast::Binary>();
  return b && (b->op == ast::BinOp::Add || b->op == ast::BinOp::Sub);
}

// A function as a callable object that `Body` can refer to.
template <auto F>
constexpr auto fn = [](const Node& n, const Ctx& c) { return F(n, c); };

struct Areas {
  std::vector<value::Area>& out;
  eval::Outcome<bool> operator()(const Node& n, const Ctx& c) const { return eval_reference::dynamic_areas(n, c, out); }
};

}  // namespace

std::uint8_t operand_call(std::string_view name, std::size_t count) {
  if (ascii_iequal(name, "CHOOSE") && count >= 2) return 0;
  if (ascii_iequal(name, "IF") && (count == 2 || count == 3)) return 1;
  if ((ascii_iequal(name, "IFERROR") || ascii_iequal(name, "IFNA")) && count == 2) return 2;
  if (ascii_iequal(name, "SWITCH") && count >= 2) return 3;
  return 255;
}

std::uint8_t collection_call(std::string_view name) {
  if (ascii_iequal(name, "AND") || ascii_iequal(name, "OR") || ascii_iequal(name, "XOR")) return 0;
  if (ascii_iequal(name, "MODE") || ascii_iequal(name, "MODE.SNGL")) return 1;
  if (ascii_iequal(name, "MIRR")) return 2;
  return 255;
}

std::string_view unprefixed(std::string_view name) {
  constexpr std::string_view kPrefix = "_xlpm.";
  if (name.substr(0, kPrefix.size()) == kPrefix || is_optional_parameter(name)) name.remove_prefix(kPrefix.size());
  return name;
}

bool is_optional_parameter(std::string_view name) { return name.starts_with("_xlop."); }

std::optional<std::pair<std::vector<const ast::Expr*>, const ast::Expr*>> as_lambda(const ast::Expr& e) {
  const auto* call = compat::unwrapped(e).as<ast::Call>();
  if (!call || !ascii_iequal(call->name, "LAMBDA") || call->args.empty()) return std::nullopt;
  std::vector<const ast::Expr*> params;
  for (std::size_t i = 0; i + 1 < call->args.size(); ++i) params.push_back(&call->args[i]);
  return std::pair{std::move(params), &call->args.back()};
}

eval::Outcome<std::optional<Operand>> bound_operand_kept(const Node& node, const Ctx& ctx) {
  const ast::Name* name = unqualified(node);
  const Bind* b = name ? find(node, name->ref.name, ctx.scope) : nullptr;
  if (!b) return std::optional<Operand>();
  if (std::holds_alternative<Lambda>(b->content)) return std::optional<Operand>(Operand::scalar(count_mismatch()));
  if (const auto* refused = std::get_if<eval::Unsupported>(&b->content)) return tl::make_unexpected(*refused);
  return std::optional<Operand>(std::get<Operand>(b->content));
}

eval::Outcome<std::optional<Operand>> bound_operand(const Node& node, const Ctx& ctx) {
  auto kept = bound_operand_kept(node, ctx);
  if (!kept || !*kept) return kept;
  const auto* a = (*kept)->as<value::Array>();
  if (!a || !a->stacked) return kept;
  const ast::Name* name = unqualified(node);
  const Bind* b = find(node, name->ref.name, ctx.scope);
  if (!b->laid_out) {
    auto whole = applicator_shape::lay_out_stacked(*a);
    if (!whole) return tl::make_unexpected(std::move(whole.error()));
    b->laid_out = Operand::array(std::move(*whole));
  }
  return std::optional<Operand>(*b->laid_out);
}

bool is_bound_lambda(const Node& node, const Ctx& ctx) {
  if (!ctx.scope || (!unqualified(node) && !node.call)) return false;
  return bound_lambda(node, ctx) != nullptr;
}

bool contains_bound_array(const ast::Expr& tree, const Ctx& ctx) {
  if (!ctx.scope) return false;
  bool found = false;
  tree.walk([&](const ast::Expr& e) {
    if (found) return;
    const auto* name = e.as<ast::Name>();
    if (!name || name->ref.sheet) return;
    const std::string_view text = unprefixed(name->ref.name);
    for (const Bind* b = ctx.scope; b; b = b->enclosing) {
      if (b->name.size() != text.size() || !ascii_iequal(b->name, text)) continue;
      const auto* op = std::get_if<Operand>(&b->content);
      found = op && op->kind() == Operand::Kind::Array;
      return;
    }
  });
  return found;
}

std::optional<Lambda> lambda_at(const Node& node, const Ctx& ctx) {
  if (const Node* l = lambda_node(node)) return lambda_of(*l, ctx.scope);
  if (!unqualified(node)) return std::nullopt;
  if (const Lambda* bound = bound_lambda(node, ctx)) return *bound;
  return std::nullopt;
}

eval::Outcome<Operand> with_let_scope(const Node& let, const Ctx& ctx) {
  return with_let<Operand>(let.children, ctx, fn<eval_reference::eval_operand>);
}
eval::Outcome<Operand> with_let_scope_kept(const Node& let, const Ctx& ctx) {
  return with_let<Operand>(let.children, ctx, fn<eval_reference::eval_operand_kept>);
}
eval::Outcome<Value> with_let_scope_value(const Node& let, const Ctx& ctx) {
  return with_let<Value>(let.children, ctx, fn<eval_call::eval_in>);
}
eval::Outcome<Array> with_let_scope_array(const Node& let, const Ctx& ctx) {
  return with_let<Array>(let.children, ctx, fn<eval_array::eval_array_kept>);
}
bool binds_lambda(const Node& value) { return lambda_node(value) != nullptr; }

eval::Outcome<bool> with_let_scope_areas(const Node& let, const Ctx& ctx, std::vector<value::Area>& areas,
                                         const ValueWalk& each_value) {
  Areas body{areas};
  return with_let<bool>(let.children, ctx, body, &each_value);
}

eval::Outcome<Operand> apply_bound_lambda(const Node& call, const Ctx& ctx) {
  return apply_bound<Operand>(call, call.children, ctx, ctx, fn<eval_body_operand>);
}
eval::Outcome<Value> apply_bound_lambda_value(const Node& call, const Ctx& ctx) {
  return apply_bound<Value>(call, call.children, ctx, ctx, fn<eval_body>);
}
eval::Outcome<Array> apply_bound_lambda_array(const Node& call, const Ctx& ctx) {
  return apply_bound<Array>(call, call.children, ctx, ctx, fn<eval_body_array>);
}
eval::Outcome<bool> apply_bound_lambda_areas(const Node& call, const Ctx& ctx, std::vector<value::Area>& areas) {
  Areas body{areas};
  return apply_bound<bool>(call, call.children, ctx, ctx, body);
}

eval::Outcome<Operand> apply_expr(const Node& node, const Ctx& ctx) {
  return apply_node<Operand>(node, ctx, fn<eval_body_operand>);
}
eval::Outcome<Value> apply_expr_value(const Node& node, const Ctx& ctx) {
  return apply_node<Value>(node, ctx, fn<eval_body>);
}
eval::Outcome<Array> apply_expr_array(const Node& node, const Ctx& ctx) {
  return apply_node<Array>(node, ctx, fn<eval_body_array>);
}
eval::Outcome<bool> apply_expr_areas(const Node& node, const Ctx& ctx, std::vector<value::Area>& areas) {
  Areas body{areas};
  return apply_node<bool>(node, ctx, body);
}

namespace {

// The parameters of a LAMBDA that is not applied where it is written, each bound to a
// refusal, then the body walked for its areas.
eval::Outcome<bool> bind_unknown(const Lambda& lambda, std::size_t i, const Ctx& inside,
                                 std::vector<value::Area>& areas) {
  if (i >= lambda.count) return eval_reference::dynamic_areas(*lambda.body, inside, areas);
  Bind b;
  if (auto refused = name_parameter(b, lambda, i, inside)) return tl::make_unexpected(std::move(*refused));
  b.content = eval::Unsupported{std::string(kUnappliedParameter)};
  Ctx next = inside;
  next.scope = &b;
  return bind_unknown(lambda, i + 1, next, areas);
}

}  // namespace

eval::Outcome<bool> unapplied_lambda_areas(const Node& node, const Ctx& ctx, std::vector<value::Area>& areas) {
  const Node* l = lambda_node(node);
  if (!l) return false;
  const Lambda lambda = lambda_of(*l, ctx.scope);
  return bind_unknown(lambda, 0, body_context(ctx, lambda.captured), areas);
}

namespace {

// Whether the node's array is certainly one value computed with operators alone from
// literals and names bound to one value (no call, reference, array or draw): `operated`
// then computes that value as `eval_array` computes the array's one element.
bool operators_only(const Node& n, const Ctx& c) {
  if (n.has(lowered::kTooDeep)) return false;
  switch (n.kind()) {
    case ast::Expr::Kind::Number:
    case ast::Expr::Kind::Text:
    case ast::Expr::Kind::Bool:
    case ast::Expr::Kind::Error: return true;
    case ast::Expr::Kind::Group:
    case ast::Expr::Kind::Unary:
    case ast::Expr::Kind::Percent: return operators_only(n.children[0], c);
    case ast::Expr::Kind::Binary: return operators_only(n.children[0], c) && operators_only(n.children[1], c);
    case ast::Expr::Kind::Name: {
      const ast::Name* name = unqualified(n);
      const Bind* b = name ? find(n, name->ref.name, c.scope) : nullptr;
      const auto* op = b ? std::get_if<Operand>(&b->content) : nullptr;
      return op && op->kind() == Operand::Kind::Scalar;
    }
    default: return false;
  }
}

// The one value of a node `operators_only` admits.
eval::Outcome<Value> operated(const Node& n, const Ctx& c) {
  switch (n.kind()) {
    case ast::Expr::Kind::Group: return operated(n.children[0], c);
    case ast::Expr::Kind::Unary: {
      auto v = operated(n.children[0], c);
      if (!v) return v;
      if (n.expr->as<ast::Unary>()->op == ast::UnOp::Plus) return v->is_empty_kind() ? Value::empty_result() : *v;
      return eval_operator::binary_at(ast::BinOp::Sub, Value::number(0), *v, c, false);
    }
    case ast::Expr::Kind::Percent: {
      auto v = operated(n.children[0], c);
      if (!v) return v;
      return eval_operator::binary_at(ast::BinOp::Div, *v, Value::number(100), c, false);
    }
    case ast::Expr::Kind::Binary: {
      auto left = operated(n.children[0], c);
      if (!left) return left;
      auto right = operated(n.children[1], c);
      if (!right) return right;
      return eval_operator::binary_at(n.expr->as<ast::Binary>()->op, *left, *right, c, false);
    }
    case ast::Expr::Kind::Name: {
      const Bind* b = find(n, n.expr->as<ast::Name>()->ref.name, c.scope);
      return std::get<Operand>(b->content).as<Operand::Scalar>()->value;
    }
    default: return eval_call::eval_in(n, c);
  }
}

}  // namespace

Calls::Calls(const Lambda& lambda, const Ctx& ctx) : lambda_(lambda), ctx_(ctx) {
  frame_.reserve(lambda.count);
  Ctx inside = ctx;
  inside.scope = lambda.captured;
  for (std::size_t i = 0; i < lambda.count; ++i) {
    Bind& b = frame_.emplace_back();
    if (auto refused = name_parameter(b, lambda, i, inside)) {
      refused_ = std::move(*refused);
      return;
    }
    inside.scope = &b;
  }
}

eval::Outcome<Calls::Answer> Calls::operator()(std::span<const Operand> operands) {
  value::check_stop();
  if (refused_) return tl::make_unexpected(*refused_);
  for (std::size_t i = 0; i < frame_.size(); ++i) {
    Bind& b = frame_[i];
    if (i < operands.size()) {
      b.content = operands[i];
      b.omitted = false;
    } else {
      bind_left_out(b);
    }
  }
  const Ctx inside = body_context(ctx_, frame_.empty() ? lambda_.captured : &frame_.back());
  // As `eval_body_array` computes it, without the arrays of one value.
  const Node& body = *lambda_.body;
  const Ctx c = inside.in_value_consumer();
  if (is_final_operation(body)) {
    if (operators_only(body.children[0], c) && operators_only(body.children[1], c)) {
      auto left = operated(body.children[0], c);
      if (!left) return tl::make_unexpected(std::move(left.error()));
      auto right = operated(body.children[1], c);
      if (!right) return tl::make_unexpected(std::move(right.error()));
      return eval_operator::binary_at(body.expr->as<ast::Binary>()->op, *left, *right, c, true);
    }
  } else if (operators_only(body, c)) {
    auto v = operated(body, c);
    if (!v) return tl::make_unexpected(std::move(v.error()));
    return std::move(*v);
  }
  auto a = eval_body_array(body, inside);
  if (!a) return tl::make_unexpected(std::move(a.error()));
  return std::move(*a);
}

eval::Outcome<Array> apply_to_operands(const Lambda& lambda, std::span<const Operand> operands, const Ctx& ctx) {
  Calls call(lambda, ctx);
  auto answer = call(operands);
  if (!answer) return tl::make_unexpected(std::move(answer.error()));
  if (auto* v = std::get_if<Value>(&*answer)) return Array::scalar(std::move(*v));
  return std::move(std::get<Array>(*answer));
}

std::optional<Value> one_cell(const Calls::Answer& answer) {
  if (const auto* v = std::get_if<Value>(&answer)) return *v;
  const Array& a = std::get<Array>(answer);
  if (a.rows > 1 || a.columns > 1) return std::nullopt;
  return a.cells().empty() ? Value() : a.cells()[0];
}

eval::Outcome<Value> is_omitted(const Node& call, const Ctx& ctx) {
  if (call.children.size() != 1) return Value::error(ErrorValue::Value);
  const Node& arg = call.children[0].unwrapped();
  const ast::Name* name = unqualified(arg);
  const Bind* b = name ? find(arg, name->ref.name, ctx.scope) : nullptr;
  return Value::logical(b && b->omitted);
}

eval::Outcome<Value> eval_body(const Node& body, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  if (!is_final_operation(body)) return eval_call::eval_in(body, c);
  auto left = eval_call::eval_in(body.children[0], c);
  if (!left) return left;
  auto right = eval_call::eval_in(body.children[1], c);
  if (!right) return right;
  return eval_operator::binary_at(body.expr->as<ast::Binary>()->op, *left, *right, c, true);
}

eval::Outcome<Operand> eval_body_operand(const Node& body, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  if (!is_final_operation(body)) return eval_reference::eval_operand(body, c);
  // A body that spreads over arrays stays an array; a single value is a final operation.
  if (eval_array::lifts_to_array(body, c)) {
    auto a = eval_body_array(body, c);
    if (!a) return tl::make_unexpected(std::move(a.error()));
    return Operand::built(*a);
  }
  auto v = eval_body(body, c);
  if (!v) return tl::make_unexpected(std::move(v.error()));
  return Operand::scalar(std::move(*v));
}

eval::Outcome<Array> eval_body_array(const Node& body, const Ctx& ctx) {
  const Ctx c = ctx.in_value_consumer();
  if (!is_final_operation(body)) return eval_array::eval_array(body, c);
  auto left = eval_array::eval_array(body.children[0], c);
  if (!left) return left;
  auto right = eval_array::eval_array(body.children[1], c);
  if (!right) return right;
  const auto op = body.expr->as<ast::Binary>()->op;
  if (left->one_cell() && right->one_cell())
    return Array::scalar(eval_operator::binary_at(op, left->first(), right->first(), c, true));
  // Element by element the near-zero rule of a final operation does not apply.
  const std::array<Array, 2> sides{std::move(*left), std::move(*right)};
  return eval_array::zip_shapes(
      sides, [&](std::span<const Value> p) { return eval_operator::binary_at(op, p[0], p[1], c, false); },
      eval_array::Lead::ErrorWins);
}

}  // namespace calc::eval_lambda
