#pragma once
// The date family: serials of the workbook's date system built, split, shifted, counted and
// measured, and the three date functions the evaluator reaches lazily (DATEDIF, NOW, TODAY).

#include <optional>
#include <span>
#include <string_view>

#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
}

namespace calc::dates {

// The family's dispatcher: DATE, DATEVALUE, DAY, DAYS, DAYS360, EDATE, EOMONTH, HOUR,
// ISOWEEKNUM, MINUTE, MONTH, NETWORKDAYS(.INTL), SECOND, TIME, TIMEVALUE, WEEKDAY, WEEKNUM,
// WORKDAY(.INTL), YEAR and YEARFRAC.
value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::dates

namespace calc::date_difference {

// DATEDIF's count between two serials for a unit ("Y", "M", "D", "YM", "MD"; ASCII case
// ignored, not trimmed). Nothing when the end precedes the start, either is no date, or the
// unit is unknown.
std::optional<double> datedif(std::string_view unit, bool date1904, double start, double end);

// DATEDIF(start, end, unit): the unit is looked at before the dates are evaluated, since
// the unit "YD" is refused.
eval::Outcome<value::Value> datedif_lazy(std::span<const lowered::Node> args, const sheet::Ctx& ctx);
// The same over values already evaluated (start, end, unit), as a call lifted over arrays
// gives them one element at a time: the "YD" unit is refused here too.
eval::Outcome<value::Value> datedif_values(std::span<const value::Value> args, const sheet::Ctx& ctx);

}  // namespace calc::date_difference

namespace calc::date_extract {

// NOW and TODAY read the run-start snapshot; without one they are refused.
eval::Outcome<value::Value> now_today_lazy(std::string_view name, const sheet::Ctx& ctx);

}  // namespace calc::date_extract
