#pragma once
// The engine's value of one cell as a reader of the engine sees it, compared kind by kind
// with the value Excel stored.

#include "engine_core/value.h"

namespace engine_core::preflight {

// Empty, Number, Text, Bool, or Error with the error's text ("#DIV/0!"): the kinds and
// order of a stored value.
using Observed = value::Scalar;

}  // namespace engine_core::preflight
