#pragma once
// DOLLARDE and DOLLARFR over arrays. They come with the financial functions; until then
// they are refused.

#include <string_view>

#include "calc/eval.h"
#include "calc/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::financial_extra_rates {

eval::Outcome<value::Array> dollar_array(const lowered::Node& call, const sheet::Ctx& ctx);

}  // namespace calc::financial_extra_rates
