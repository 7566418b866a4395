#pragma once
// The logical functions. IF, IFS, SWITCH, IFERROR, IFNA and XOR decide which of their
// arguments to evaluate: they receive the unevaluated argument nodes and evaluate only what
// they need, in a fixed order. AND, OR, XOR, NOT, TRUE, FALSE and IFNA are also the logical
// family of the registry, which receives evaluated operands like every family. SWITCH has
// operand forms that keep a chosen reference a reference and answer element by element
// when its selector or a case value is an array.

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "calc/eval/routes.h"
#include "calc/eval/eval.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::logical {

eval::Outcome<value::Value> if_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// IFNA when the name reads "IFNA" (ASCII case ignored), IFERROR otherwise.
eval::Outcome<value::Value> iferror_lazy(std::string_view name, std::span<const lowered::Node> args,
                                         const sheet::Ctx& ctx);
eval::Outcome<value::Value> ifs_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Value> switch_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
eval::Outcome<value::Value> xor_lazy(std::string_view name, std::span<const lowered::Node> args, const sheet::Ctx& ctx);

// SWITCH's choice: a finished value, or the argument chosen for evaluation.
using Branch = std::variant<value::Value, const lowered::Node*>;
eval::Outcome<Branch> switch_branch(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// SWITCH as an operand: a chosen reference stays a reference.
eval::Outcome<value::Operand> switch_operand(std::span<const lowered::Node> args, const sheet::Ctx& ctx);

RangeShape xor_range_shape(const engine_core::ast::Expr& e);

// The family's dispatcher: AND, FALSE, IFNA, NOT, OR, TRUE, XOR.
value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::logical
