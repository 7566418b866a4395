#pragma once
// SUBTOTAL and AGGREGATE: the numbers of their references reduced by one of a numbered set of
// aggregates, leaving out rows hidden in the sheet, cells that themselves hold SUBTOTAL or
// AGGREGATE formulas, and (AGGREGATE only) error values.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}
namespace calc::lowered {
struct Node;
}

namespace calc::aggregate_extra {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

// AGGREGATE with a k argument: the data arguments evaluated as arrays (references kept), so
// that AGGREGATE(14, 6, range / (condition), k) sees the whole quotient in a plain formula.
eval::Outcome<value::Value> aggregate_lazy(std::span<const lowered::Node> nodes, const sheet::Ctx& ctx);

// Which referenced rows are left out: none, rows hidden by a filter, or every hidden row.
enum class HiddenRows { Keep = 0, SkipFiltered = 1, SkipAll = 2 };

struct Skipping {
  bool ignore_errors = false;
  bool ignore_nested = true;
  HiddenRows hidden = HiddenRows::SkipFiltered;
};

// The numbers of the operands in argument order, into `out`, or the error that stops them.
std::optional<value::ExcelError> collect_numeric_operands(std::span<const value::Operand> operands,
                                                          const Skipping& skipping, const sheet::Ctx& ctx,
                                                          std::vector<double>& out);
// How many values of the operands are not blank (COUNTA).
double count_nonblank_operands(std::span<const value::Operand> operands, const Skipping& skipping,
                               const sheet::Ctx& ctx);
// The aggregate `number` (1 to 19) of the numbers; k for 14 to 19. Sorts `numbers`.
value::Value reduce(int number, std::vector<double>& numbers, double k);
// The exclusive percentile.
value::Value percentile(std::vector<double>& numbers, double p);

}  // namespace calc::aggregate_extra
