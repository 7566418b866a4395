#pragma once
// The sorting and set functions' facts that lowering records. They come with those
// functions; until then the union test answers false.

#include "engine_core/ast.h"

namespace calc::applicator_sort_set {

bool may_yield_union(const engine_core::ast::Expr& e);

}  // namespace calc::applicator_sort_set
