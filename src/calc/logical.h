#pragma once
// The logical functions' pieces that the evaluator reaches. They come with the logical
// functions; until then the shape fact answers false and SWITCH is refused.

#include <span>

#include "calc/eval.h"
#include "calc/value.h"
#include "engine_core/ast.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::logical {

eval::Outcome<value::Operand> switch_result_operand(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
bool xor_range_shape(const engine_core::ast::Expr& e);

}  // namespace calc::logical
