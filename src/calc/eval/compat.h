#pragma once
// The syntactic rules by which the engine matches Excel where a function receives an array
// that a dynamic-array call or a reference-slicing call builds directly in its argument
// list. They look only at formula trees and names; lowering turns their answers into facts
// of each call.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine_core/text/ast.h"

namespace calc::compat {

// What a function's direct result is for the rules on direct array arguments.
enum class Source : std::uint8_t { None, Array, Slicer };

// The class of a function name (any ASCII case).
Source direct_array_source(std::string_view name);
// SQRTPI, TBILLYIELD and SERIESSUM refuse an argument that is, below parentheses, a call of
// a reference slicer (TAKE, DROP, TRIMRANGE).
bool rejects_direct_array_argument(std::string_view name, std::span<const engine_core::ast::Expr> args);
// The expression, below parentheses, is a call of `name` (ASCII case ignored).
bool direct_call_is(const engine_core::ast::Expr& e, std::string_view name);
// A range reference (not a single cell) occurs anywhere in the tree.
bool contains_range(const engine_core::ast::Expr& e);

namespace plain_operator_collapses_trimrange {
// 0 none, 1 a TRIMRANGE source, 2 a dynamic-array call or array constant (2 dominates).
std::uint8_t source(const engine_core::ast::Expr& e);
}  // namespace plain_operator_collapses_trimrange

// The expression below any parentheses.
const engine_core::ast::Expr& unwrapped(const engine_core::ast::Expr& e);

}  // namespace calc::compat
