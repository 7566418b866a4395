#pragma once
// The reference functions' facts and lazy forms that the evaluator reaches. They come with
// the reference functions; until then the predicate answers false and ROWS and COLUMNS are
// refused.

#include <span>
#include <string_view>

#include "calc/eval.h"
#include "calc/value.h"
#include "engine_core/ast.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::lookup_reference {

bool expression_can_have_shape(const engine_core::ast::Expr& e);
eval::Outcome<value::Value> rows_columns_lazy(std::string_view name, std::span<const lowered::Node> args,
                                              const sheet::Ctx& ctx);

}  // namespace calc::lookup_reference
