#pragma once
// The numeric kernels the statistical worksheet functions share: percentiles, the median,
// k-th values, the mode, ranks, variances with a cancellation guard, the mean absolute
// deviation, the geometric mean, correlation, and the normal distribution with its inverse.
// Kernels take the numbers their caller gathered, in gathering order, never change them,
// and answer one worksheet value; errors they make carry no origin.

#include <cstdint>
#include <optional>
#include <span>

#include "calc/value/value.h"

namespace calc::stats {

using value::Value;

// The p-quantile by linear interpolation between the order statistics (PERCENTILE).
Value percentile(std::span<const double> xs, double p);
// The exclusive p-quantile (PERCENTILE.EXC): rank h = p·(n + 1) interpolated between the
// order statistics; #NUM! for no numbers or h outside [1, n].
Value percentile_exclusive(std::span<const double> xs, double p);
Value median(std::span<const double> xs);
// The k-th smallest, or with `largest` the k-th largest; a fractional k is truncated.
Value nth(std::span<const double> xs, bool largest, double k);
// The most frequent value; among equally frequent values the one met first.
Value mode(std::span<const double> xs);
// The rank of x, ties sharing the best rank.
Value rank(std::span<const double> xs, bool ascending, double x);
// The population or sample variance, or with `root` the standard deviation.
Value variance(std::span<const double> xs, bool sample, bool root);
Value avedev(std::span<const double> xs);
Value geomean(std::span<const double> xs);
// The Pearson correlation of two lists of equal length, the last pair counting
// `last_repeats` more times.
Value correl(std::span<const double> xs, std::span<const double> ys, std::uint64_t last_repeats = 0);
// The normal distribution function (cumulative) or density.
Value normal(bool cumulative, double x, double mean, double sd);
// The normal quantile.
Value normal_inverse(double p, double mean, double sd);
// The normal quantile as a bare number; nothing unless 0 < p < 1 and sd > 0.
std::optional<double> normal_inverse_number(double p, double mean, double sd);
// erf(x) by a rational function, meant for small |x|.
double central_erf(double x);
// erfc(x) for x ≥ 0.
double erfc_positive_tail(double x);

// A computed number as a worksheet value: not finite #NUM! (detail 9), subnormal and −0 as 0.
Value number_result(double x);

}  // namespace calc::stats
