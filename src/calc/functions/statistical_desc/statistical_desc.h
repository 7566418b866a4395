#pragma once
// The descriptive statistics: moments (KURT, SKEW, SKEW.P, DEVSQ, TRIMMEAN), the statistics
// of paired lists (covariances, regression line, correlation), exclusive percentiles and
// quartiles, RANK.AVG, Z.TEST, and the single-value normal, lognormal, exponential and
// Fisher functions.

#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::statistical_desc {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

// KURT, SKEW, SKEW.P, DEVSQ or TRIMMEAN.
value::Value descriptive_moment(std::string_view name, std::span<const value::Operand> operands,
                                std::span<const value::Value> values, const sheet::Ctx& ctx);
// COVAR, COVARIANCE.P, COVARIANCE.S, SLOPE, STEYX, PEARSON, RSQ, INTERCEPT, FORECAST or
// FORECAST.LINEAR.
value::Value paired_statistic(std::string_view name, std::span<const value::Operand> operands,
                              std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::statistical_desc
