#pragma once
// MIRR as the evaluator reaches it. It comes with the financial functions; until then it is
// refused.

#include <span>

#include "calc/eval/routes.h"
#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::financial_extra_cashflow {

}  // namespace calc::financial_extra_cashflow
