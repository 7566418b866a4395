#pragma once
// MODE and MODE.SNGL. They are routed lazily so that their range arguments arrive whole;
// the registry's statistical family then computes them from the operands.

#include <span>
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

namespace calc::statistical_mode {

// The most frequent number of the arguments.
value::Value apply(std::string_view name, std::span<const value::Operand> operands, const sheet::Ctx& ctx);

}  // namespace calc::statistical_mode
