#pragma once
// LOOKUP and CHOOSE as the call router evaluates them for one value: LOOKUP keeps its
// table and result arguments as references, so that the shape of a range picks the vector
// or the array form; CHOOSE is evaluated as an operand and reduced to one value.

#include <cstdint>
#include <span>
#include "calc/eval/eval.h"
#include "calc/eval/routes.h"

#include "calc/value/value.h"
#include <optional>

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::lookup_returned {

// LOOKUP with 2 or 3 argument nodes.
eval::Outcome<value::Value> lookup_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// The value at `index` of LOOKUP's result argument. A reference is read on past its end, in
// its own direction: a result range shorter than the keys still answers.
value::Value lookup_result_at(const value::Operand& result, std::uint64_t index, const sheet::Ctx& ctx);
// CHOOSE's one value: the top-left of an array result, a reference met at the formula cell.
eval::Outcome<value::Value> choose_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx);

}  // namespace calc::lookup_returned
