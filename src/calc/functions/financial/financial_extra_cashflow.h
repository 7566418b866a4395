#pragma once
// MIRR as the evaluator reaches it: the values are evaluated so that operators act element
// by element, and a rate that is an error yields to an error among the values unless the
// rate comes from a function call.

#include <span>

#include "calc/eval/eval.h"
#include "calc/eval/routes.h"
#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::financial_extra_cashflow {

// MIRR's rule once its arguments are in hand; the flags say, per rate, whether an error in
// the values wins over that rate's error.
value::Value mirr(const value::Operand& flows, std::span<const value::Value> values, const sheet::Ctx& ctx,
                  bool finance_yields, bool reinvest_yields);

}  // namespace calc::financial_extra_cashflow
