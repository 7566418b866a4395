#include "calc/functions/statistical/statistical_normal.h"

#include "calc/value/coerce.h"
#include "calc/eval/functions.h"
#include "calc/functions/stats.h"

namespace calc::statistical_normal {

using value::Value;

namespace {

// Reads the numbers in order into `out`; the first one that does not read ends it.
template <std::size_t N>
std::optional<Value> read_numbers(std::span<const Value> args, const std::size_t (&at)[N], double (&out)[N],
                                  const sheet::Ctx& ctx) {
  for (std::size_t i = 0; i < N; ++i) {
    const auto x = functions::number_of(args[at[i]], ctx);
    if (!x) return Value::error(x.error());
    out[i] = *x;
  }
  return std::nullopt;
}

}  // namespace

Value apply(std::string_view name, std::span<const Value> args, const sheet::Ctx& ctx) {
  if (name == "NORM.DIST" || name == "NORMDIST") {
    // The flag is read first: its error wins over an error among the numbers.
    const auto cumulative = coerce::value_to_bool(args[3]);
    if (!cumulative) return Value::error(cumulative.error());
    double x[3];
    if (auto e = read_numbers(args, {0, 1, 2}, x, ctx)) return *e;
    return stats::normal(*cumulative, x[0], x[1], x[2]);
  }
  if (name == "NORM.S.DIST") {
    const auto cumulative = coerce::value_to_bool(args[1]);
    if (!cumulative) return Value::error(cumulative.error());
    double z[1];
    if (auto e = read_numbers(args, {0}, z, ctx)) return *e;
    return stats::normal(*cumulative, z[0], 0, 1);
  }
  if (name == "NORMSDIST") {
    double z[1];
    if (auto e = read_numbers(args, {0}, z, ctx)) return *e;
    return stats::normal(true, z[0], 0, 1);
  }
  if (name == "NORM.INV" || name == "NORMINV") {
    double x[3];
    if (auto e = read_numbers(args, {0, 1, 2}, x, ctx)) return *e;
    return stats::normal_inverse(x[0], x[1], x[2]);
  }
  // NORM.S.INV, NORMSINV
  double p[1];
  if (auto e = read_numbers(args, {0}, p, ctx)) return *e;
  return stats::normal_inverse(p[0], 0, 1);
}

}  // namespace calc::statistical_normal
