#include "calc/functions/statistical/statistical.h"

#include "calc/functions/criteria.h"
#include "calc/functions/statistical/statistical_mode.h"
#include "calc/functions/statistical/statistical_normal.h"

namespace calc::statistical {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx) {
  if (name == "MODE" || name == "MODE.SNGL") return statistical_mode::apply(name, operands, ctx);
  if (name == "COUNTIF" || name == "COUNTIFS" || name == "AVERAGEIF" || name == "AVERAGEIFS" || name == "MAXIFS" ||
      name == "MINIFS")
    return statistical_criteria::apply(name, operands, ctx);
  if (name.starts_with("NORM")) return statistical_normal::apply(name, values, ctx);
  return statistical_aggregate::apply(name, operands, values, ctx);
}

}  // namespace calc::statistical

namespace calc::statistical_criteria {

value::Value apply(std::string_view name, std::span<const value::Operand> operands, const sheet::Ctx& ctx) {
  if (name == "COUNTIF" || name == "COUNTIFS") {
    const auto count = criteria::ifs_count(operands, ctx);
    if (!count) return value::Value::error(count.error());
    return value::Value::number(static_cast<double>(*count));
  }
  if (name == "AVERAGEIF") return criteria::sumif(name, operands, ctx);
  return criteria::ifs_aggregate(name, operands, ctx);
}

}  // namespace calc::statistical_criteria
