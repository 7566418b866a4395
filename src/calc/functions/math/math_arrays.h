#pragma once
// The array sums of the math family: SUMPRODUCT, SUMX2MY2, SUMX2PY2 and SUMXMY2. References
// are read only as far as their sheets are written: cells past a sheet's written part are
// empty, so SUMPRODUCT(A:A, Other!B:B) pairs two whole columns whatever rows each sheet
// reaches, and the cost is bounded by what the sheets hold, not by the references' size.

#include <optional>
#include <span>
#include <string_view>

#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}
namespace calc::lowered {
struct Node;
}

namespace calc::math_arrays {

std::optional<value::Value> apply(std::string_view name, std::span<const value::Operand> operands,
                                  const sheet::Ctx& ctx);
value::Value sumproduct(std::span<const value::Operand> operands, const sheet::Ctx& ctx);
// SUMPRODUCT's arguments evaluated as arrays (a multi-cell reference is not cut down to one
// cell), then `sumproduct`; the first refusal met is the call's.
eval::Outcome<value::Value> sumproduct_lazy(std::span<const lowered::Node> nodes, const sheet::Ctx& ctx);

}  // namespace calc::math_arrays
