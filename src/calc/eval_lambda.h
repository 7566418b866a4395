#pragma once
// LET and LAMBDA as the evaluator meets them. The classifiers that lowering records are
// here; binding names and applying LAMBDAs come with those functions, and until then every
// evaluation that would bind or apply is refused and no name is ever bound.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/eval.h"
#include "calc/value.h"
#include "engine_core/ast.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::eval_lambda {

// One binding of the LET/LAMBDA scope chain.
struct Bind;

// CHOOSE with 2 or more arguments 0; IF with 2 or 3 1; IFERROR or IFNA with 2 2; SWITCH
// with 2 or more 3; anything else 255: the calls whose chosen argument is returned as an
// operand, references included.
std::uint8_t operand_call(std::string_view name, std::size_t count);
// AND, OR, XOR 0; MODE, MODE.SNGL 1; MIRR 2; anything else 255: the calls whose arguments
// are read as collections.
std::uint8_t collection_call(std::string_view name);
// The name without a leading "_xlpm." (exact bytes).
std::string_view unprefixed(std::string_view name);
// A LAMBDA call below parentheses with at least one argument: (parameters, body).
std::optional<std::pair<std::vector<const engine_core::ast::Expr*>, const engine_core::ast::Expr*>> as_lambda(
    const engine_core::ast::Expr& e);

// The operand bound to a name in the scope chain; nothing when the name is not bound.
eval::Outcome<std::optional<value::Operand>> bound_operand(const lowered::Node& name, const sheet::Ctx& ctx);
// The node's name is bound to a LAMBDA in the scope chain.
bool is_bound_lambda(const lowered::Node& node, const sheet::Ctx& ctx);
// Whether the tree names a binding that holds an array.
bool contains_bound_array(const engine_core::ast::Expr& tree, const sheet::Ctx& ctx);

// The evaluations that bind or apply: refused until LET and LAMBDA are built.
eval::Outcome<value::Operand> with_let_scope(const lowered::Node& let, const sheet::Ctx& ctx);
eval::Outcome<value::Operand> apply_bound_lambda(const lowered::Node& call, const sheet::Ctx& ctx);
eval::Outcome<value::Operand> apply_expr(const lowered::Node& apply, const sheet::Ctx& ctx);
eval::Outcome<value::Value> is_omitted(const lowered::Node& call, const sheet::Ctx& ctx);

}  // namespace calc::eval_lambda
