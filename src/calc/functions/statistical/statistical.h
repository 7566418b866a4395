#pragma once
// The statistical family of the function registry: counting, averaging, order statistics,
// spreads, correlation, the mode, the conditional counts and averages, and the normal
// distribution. The dispatcher hands each name to the module that computes it.

#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::statistical {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::statistical

namespace calc::statistical_aggregate {

// AVERAGE, MIN, MAX, COUNT, COUNTA, COUNTBLANK, MEDIAN, the variances and standard
// deviations, PERCENTILE, QUARTILE, SMALL, LARGE, RANK and CORREL (and their dotted names).
value::Value apply(std::string_view name, std::span<const value::Operand> operands,
                   std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::statistical_aggregate

namespace calc::statistical_criteria {

// COUNTIF, COUNTIFS, AVERAGEIF, AVERAGEIFS, MAXIFS and MINIFS.
value::Value apply(std::string_view name, std::span<const value::Operand> operands, const sheet::Ctx& ctx);

}  // namespace calc::statistical_criteria
