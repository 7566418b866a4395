#pragma once
// CHOOSE and XLOOKUP: the selection functions that return one of their arguments, or a
// part of one, as an operand, so that a chosen reference stays a reference. Only the
// arguments that are needed are evaluated.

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

// CHOOSE with at least 2 arguments. A one-cell index evaluates only the chosen alternative,
// as an operand; an index array answers element by element, evaluating each alternative
// some element selects once, as an array, broadcast to the largest shape.
eval::Outcome<value::Operand> choose(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// XLOOKUP with 3 to 6 arguments: the row (keys in a column) or column (keys in a row) of
// the return array at the match; the fallback argument is evaluated only when nothing matches.
eval::Outcome<value::Operand> xlookup(std::span<const lowered::Node> args, const sheet::Ctx& ctx);

}  // namespace calc::lookup_selection
