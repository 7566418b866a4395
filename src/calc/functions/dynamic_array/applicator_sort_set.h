#pragma once
// The sorting and set functions' facts that lowering records. They come with those
// functions; until then the union test answers false.

#include "calc/eval/routes.h"

#include "engine_core/text/ast.h"

namespace calc::applicator_sort_set {

}  // namespace calc::applicator_sort_set
