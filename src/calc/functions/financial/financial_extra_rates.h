#pragma once
// DOLLARDE and DOLLARFR over arrays. They come with the financial functions; until then
// they are refused.

#include <string_view>

#include "calc/eval/routes.h"
#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::financial_extra_rates {

}  // namespace calc::financial_extra_rates
