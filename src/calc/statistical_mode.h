#pragma once
// MODE and MODE.SNGL as the evaluator reaches them. They come with the statistical
// functions; until then they are refused.

#include <span>
#include <string_view>

#include "calc/eval.h"
#include "calc/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::statistical_mode {

eval::Outcome<value::Value> mode_lazy(std::string_view name, std::span<const lowered::Node> args,
                                      const sheet::Ctx& ctx);

}  // namespace calc::statistical_mode
