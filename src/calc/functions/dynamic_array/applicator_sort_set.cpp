#include "calc/functions/dynamic_array/applicator_sort_set.h"

namespace calc::applicator_sort_set {

bool may_yield_union(const engine_core::ast::Expr&) { return false; }

}  // namespace calc::applicator_sort_set
