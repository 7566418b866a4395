#pragma once
// DOLLARDE and DOLLARFR element by element over their arguments' arrays, as the evaluator's
// lazy route and array evaluation call them.

#include <span>
#include <string_view>

#include "calc/eval/eval.h"
#include "calc/eval/routes.h"
#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::financial_extra_rates {

// The top-left value of `dollar_array` (an empty array gives an empty value).
eval::Outcome<value::Value> dollar_lazy(std::string_view name, std::span<const lowered::Node> args,
                                        const sheet::Ctx& ctx);

}  // namespace calc::financial_extra_rates
