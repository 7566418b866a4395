#pragma once
// CHOOSE and XLOOKUP: the selection functions that return one of their arguments, or a
// part of one, as an operand, so that a chosen reference stays a reference. Only the
// arguments that are needed are evaluated.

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

namespace calc::lookup_selection {

}  // namespace calc::lookup_selection
