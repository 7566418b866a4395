#pragma once
// The 39 dynamic-array functions: the sorted name table that recognises them, and the
// routing of a call to its implementation. They return whole arrays and bypass the function
// registry.

#include <optional>
#include <string_view>

#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::applicators {

// The name, at most 64 bytes, with ASCII lower case folded, is one of the 39 names. No
// storage prefix is removed: callers pass a normalised name.
bool is_applicator(std::string_view name);
// MAP, SCAN, BYROW, BYCOL and MAKEARRAY (ASCII case ignored).
bool materializes_lambda_array(std::string_view name);
// The single-value result holding an error of the given kind (detail 0, no origin).
value::Array refuse(value::ErrorValue kind);
// The result of a dynamic-array call; nothing when the node is not one (the caller then
// evaluates it as an ordinary call). A stack kept as pieces (`value::Stacked`) is laid out
// unless `keep_stacked` says the caller reads such arrays.
std::optional<eval::Outcome<value::Array>> eval(const lowered::Node& node, const sheet::Ctx& ctx,
                                                bool keep_stacked = false);

}  // namespace calc::applicators
