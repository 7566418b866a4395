#pragma once
// One value of a node at the formula cell: the workhorse under every other evaluator. It
// fixes what each node kind yields, where references are reduced to one value, how calls
// are routed (dynamic-array functions, element-wise array calls, memoised sub-expressions,
// everything else through the function registry), and which constructs are refused.

#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::eval_call {

// One value of a node at the current cell.
eval::Outcome<value::Value> eval_in(const lowered::Node& node, const sheet::Ctx& ctx);
// The node-kind dispatch under `eval_in` for nodes not handled as references or special calls.
eval::Outcome<value::Value> eval_scalar(const lowered::Node& node, const sheet::Ctx& ctx);
// A call through the registry (`functions::call`), its arguments evaluated as operands.
eval::Outcome<value::Value> registry_call(const lowered::Node& call, const sheet::Ctx& ctx);

}  // namespace calc::eval_call
