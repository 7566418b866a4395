#pragma once
// An argument array with the full shape of the reference it was read from, so that
// CHOOSEROWS(A:A,-1) is row 1,048,576's empty cell and not the last written row.

#include <cstdint>
#include <variant>

#include "calc/eval/eval.h"
#include "calc/functions/dynamic_array/applicator_sort_set.h"
#include "calc/functions/padded.h"
#include "calc/value/value.h"

namespace calc::applicator_sort_set {

using padded::Padded;

using PaddedRead = std::variant<Padded, Ending>;
// array_arg (or value_arg when `value_rule`), keeping a reference's full shape.
eval::Outcome<PaddedRead> padded_arg(const lowered::Node& node, const sheet::Ctx& ctx, bool value_rule);
// padded_arg without the value rule, a stack kept as pieces (`value::Stacked`) handed on as it is.
eval::Outcome<PaddedRead> padded_arg_kept(const lowered::Node& node, const sheet::Ctx& ctx);

}  // namespace calc::applicator_sort_set
