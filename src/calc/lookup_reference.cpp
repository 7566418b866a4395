/*
 * Gives fixed answers: no expression is said to have a shape, and ROWS and COLUMNS are refused
 * under the name passed in.
 */
#include "calc/lookup_reference.h"

namespace calc::lookup_reference {

bool expression_can_have_shape(const engine_core::ast::Expr&) { return false; }

eval::Outcome<value::Value> rows_columns_lazy(std::string_view name, std::span<const lowered::Node>,
                                              const sheet::Ctx&) {
  return eval::not_supported_yet(name);
}

}  // namespace calc::lookup_reference
