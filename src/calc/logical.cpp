/*
 * Neither function looks at its arguments: the predicate is constant, and SWITCH is refused before
 * any node is evaluated.
 */
#include "calc/logical.h"

namespace calc::logical {

bool xor_range_shape(const engine_core::ast::Expr&) { return false; }

eval::Outcome<value::Operand> switch_result_operand(std::span<const lowered::Node>, const sheet::Ctx&) {
  return eval::not_supported_yet("SWITCH");
}

}  // namespace calc::logical
