#pragma once
// CHOOSE and XLOOKUP: the selection functions that return one of their arguments as an
// operand, so that a chosen reference stays a reference.

#include <span>

#include "calc/eval.h"
#include "calc/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::lookup_selection {

// CHOOSE with at least 2 arguments. A single index evaluates only the chosen alternative,
// as an operand; an index array answers element by element, evaluating each alternative
// some element selects once, as an array.
eval::Outcome<value::Operand> choose(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// XLOOKUP with 3 to 6 arguments. Not built yet: refused.
eval::Outcome<value::Operand> xlookup(std::span<const lowered::Node> args, const sheet::Ctx& ctx);

}  // namespace calc::lookup_selection
