#pragma once
// LET and LAMBDA: the scope chain of bindings that the evaluation context carries, name
// lookup, LET, every form of LAMBDA application, ISOMITTED, the evaluation of a LAMBDA
// body, and the classifiers that lowering records.
//
// Scoping is lexical: a LAMBDA's body sees the bindings where the LAMBDA was written (or
// bound) and its own parameters, never its caller's; arguments are evaluated where the
// application is written. Bindings live on the frames of the evaluation that made them and
// are gone when it returns; nothing is kept between formula steps.
//
// The entry points exist once per kind of result the caller wants: an operand (references
// kept), a value at the formula cell (`_value`), an array (`_array`), and the areas that
// dynamic references read (`_areas`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "calc/eval/eval.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::eval_lambda {

// A LAMBDA bound to a name: its parameter nodes, its body, and the innermost binding where
// it was written (its captured scope).
struct Lambda {
  const lowered::Node* params = nullptr;
  std::size_t count = 0;
  const lowered::Node* body = nullptr;
  const struct Bind* captured = nullptr;
  // The parameters up to the last one that is not optional ("_xlop."): an application
  // needs at least this many arguments and at most `count`.
  std::size_t required = 0;
  bool takes(std::size_t arguments) const { return arguments >= required && arguments <= count; }
};

// One binding of the LET/LAMBDA scope chain.
struct Bind {
  // The operand the bound expression gave (references stay references), the refusal it
  // met (raised only when the name is read), or a LAMBDA.
  std::variant<value::Operand, eval::Unsupported, Lambda> content;
  // The binder's name without "_xlpm." or "_xlop.", viewed in the formula tree.
  std::string_view name;
  const Bind* enclosing = nullptr;
  // A LAMBDA parameter whose argument was left empty or left out (an optional parameter).
  bool omitted = false;
  // An array the binding holds as a stack of pieces (`value::Stacked`), laid out the first
  // time a reader needs it laid out: the element by element steps read the pieces, and a
  // name bound to a stack of whole columns that nothing lays out costs nothing.
  mutable std::optional<value::Operand> laid_out;
};

// CHOOSE with 2 or more arguments 0; IF with 2 or 3 1; IFERROR or IFNA with 2 2; SWITCH
// with 2 or more 3; anything else 255: the calls whose chosen argument is returned as an
// operand, references included.
std::uint8_t operand_call(std::string_view name, std::size_t count);
// AND, OR, XOR 0; MODE, MODE.SNGL 1; MIRR 2; anything else 255: the calls whose arguments
// are read as collections.
std::uint8_t collection_call(std::string_view name);
// The name without a leading "_xlpm." or "_xlop." (exact bytes): the storage prefixes of a
// LAMBDA parameter and of an optional one.
std::string_view unprefixed(std::string_view name);
// A LAMBDA parameter written as optional: "_xlop." before its name (exact bytes).
bool is_optional_parameter(std::string_view name);
// A LAMBDA call below parentheses with at least one argument: (parameters, body).
std::optional<std::pair<std::vector<const engine_core::ast::Expr*>, const engine_core::ast::Expr*>> as_lambda(
    const engine_core::ast::Expr& e);

// The operand bound to a name in the scope chain (a LAMBDA reads as #VALUE!, a stored
// refusal is raised); nothing when the name is not bound.
eval::Outcome<std::optional<value::Operand>> bound_operand(const lowered::Node& name, const sheet::Ctx& ctx);
// The same, an array held as a stack of pieces handed on as it is (for the element by element
// steps of the evaluator).
eval::Outcome<std::optional<value::Operand>> bound_operand_kept(const lowered::Node& name, const sheet::Ctx& ctx);
// The node (an unqualified name, or a call's name) is bound to a LAMBDA in the scope chain.
bool is_bound_lambda(const lowered::Node& node, const sheet::Ctx& ctx);
// Whether the tree mentions a name bound to an array.
bool contains_bound_array(const engine_core::ast::Expr& tree, const sheet::Ctx& ctx);
// A LAMBDA written at the node (below parentheses) with the context's scope, or the LAMBDA
// an unqualified name is bound to; nothing otherwise.
std::optional<Lambda> lambda_at(const lowered::Node& node, const sheet::Ctx& ctx);

// LET: the node is the LET call.
eval::Outcome<value::Operand> with_let_scope(const lowered::Node& let, const sheet::Ctx& ctx);
// The same for a reader that takes a stack kept as pieces (`eval_reference::eval_operand_kept`):
// a body that computes one hands it on unlaid.
eval::Outcome<value::Operand> with_let_scope_kept(const lowered::Node& let, const sheet::Ctx& ctx);
eval::Outcome<value::Value> with_let_scope_value(const lowered::Node& let, const sheet::Ctx& ctx);
eval::Outcome<value::Array> with_let_scope_array(const lowered::Node& let, const sheet::Ctx& ctx);
// Walks each binder's value with `each_value` where it is bound: a value reads the names bound
// before it, and an area it finds from one (an OFFSET moved by an earlier binder) is found
// only there. A LAMBDA binder is not walked: LET binds it unevaluated.
// True for a LET value that binds a LAMBDA rather than a value.
bool binds_lambda(const lowered::Node& value);
using ValueWalk = value::FnRef<void(const lowered::Node&, const sheet::Ctx&)>;
eval::Outcome<bool> with_let_scope_areas(const lowered::Node& let, const sheet::Ctx& ctx,
                                         std::vector<value::Area>& areas, const ValueWalk& each_value);

// A call of a name bound to a LAMBDA: the node is the call.
eval::Outcome<value::Operand> apply_bound_lambda(const lowered::Node& call, const sheet::Ctx& ctx);
eval::Outcome<value::Value> apply_bound_lambda_value(const lowered::Node& call, const sheet::Ctx& ctx);
eval::Outcome<value::Array> apply_bound_lambda_array(const lowered::Node& call, const sheet::Ctx& ctx);
eval::Outcome<bool> apply_bound_lambda_areas(const lowered::Node& call, const sheet::Ctx& ctx,
                                             std::vector<value::Area>& areas);

// An application callee(arguments): the node is the application.
eval::Outcome<value::Operand> apply_expr(const lowered::Node& apply, const sheet::Ctx& ctx);
eval::Outcome<value::Value> apply_expr_value(const lowered::Node& apply, const sheet::Ctx& ctx);
eval::Outcome<value::Array> apply_expr_array(const lowered::Node& apply, const sheet::Ctx& ctx);
eval::Outcome<bool> apply_expr_areas(const lowered::Node& apply, const sheet::Ctx& ctx,
                                     std::vector<value::Area>& areas);

// A LAMBDA written at the node and not applied there (the argument of a lambda helper, which
// applies it to values known only as it runs): its body's areas, with every parameter
// standing for a refusal, so that a read placed by a parameter lists all it can reach
// (`eval_reference::dynamic_areas`) and a name of an enclosing scope is never taken for it.
inline constexpr std::string_view kUnappliedParameter = "a LAMBDA parameter before the LAMBDA is applied";
eval::Outcome<bool> unapplied_lambda_areas(const lowered::Node& node, const sheet::Ctx& ctx,
                                           std::vector<value::Area>& areas);

// A bound LAMBDA applied to one set of operands already evaluated after another (the lambda
// helper functions, which may call it millions of times): parameters and operands are
// paired from the left while both last; parameters left over are bound as omitted.
// The parameters are bound in one frame that every call rebinds, and a body that computes
// one value with operators alone from literals and parameters holding one value gives that
// value without building an array, so that such a call allocates nothing.
class Calls {
 public:
  // What one call answered: the one value of a body computed without an array, or the
  // array the body built.
  using Answer = std::variant<value::Value, value::Array>;

  // The LAMBDA and the context of the helper that applies it; both outlive the calls.
  Calls(const Lambda& lambda, const sheet::Ctx& ctx);
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  eval::Outcome<Answer> operator()(std::span<const value::Operand> operands);

 private:
  Lambda lambda_;
  const sheet::Ctx& ctx_;
  // One binding per parameter, each enclosing the one before (the first, the LAMBDA's
  // captured scope); never reallocated, as each points at the one before.
  std::vector<Bind> frame_;
  // A parameter that is not a name: every call refuses with it.
  std::optional<eval::Unsupported> refused_;
};

// An answer's one value; nothing when it has more than one row or column.
std::optional<value::Value> one_cell(const Calls::Answer& answer);
// One call of a LAMBDA on operands already evaluated, its answer as an array.
eval::Outcome<value::Array> apply_to_operands(const Lambda& lambda, std::span<const value::Operand> operands,
                                              const sheet::Ctx& ctx);

// ISOMITTED: the node is the call.
eval::Outcome<value::Value> is_omitted(const lowered::Node& call, const sheet::Ctx& ctx);

// A LAMBDA body: an addition or subtraction at its top is a formula's final operation.
eval::Outcome<value::Value> eval_body(const lowered::Node& body, const sheet::Ctx& ctx);
eval::Outcome<value::Operand> eval_body_operand(const lowered::Node& body, const sheet::Ctx& ctx);
eval::Outcome<value::Array> eval_body_array(const lowered::Node& body, const sheet::Ctx& ctx);

}  // namespace calc::eval_lambda
