#pragma once
// RAND, RANDBETWEEN and RANDARRAY: the worksheet functions through which a model's own
// randomness reaches a simulation. The engine makes no random numbers: every draw comes
// from the random source the simulation installs in the scratch's volatile environment,
// named by cell, call site and draw number, and a calculation without one is refused.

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

namespace calc::random {

// The random family's dispatcher: RAND and RANDBETWEEN.
value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::random
