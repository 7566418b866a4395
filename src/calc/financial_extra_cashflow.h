#pragma once
// MIRR as the evaluator reaches it. It comes with the financial functions; until then it is
// refused.

#include <span>

#include "calc/eval.h"
#include "calc/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::financial_extra_cashflow {

eval::Outcome<value::Value> mirr_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx);

}  // namespace calc::financial_extra_cashflow
