#include "calc/functions/financial/financial_extra_cashflow.h"

namespace calc::financial_extra_cashflow {

eval::Outcome<value::Value> mirr_lazy(std::span<const lowered::Node>, const sheet::Ctx&) {
  return eval::not_supported_yet("MIRR");
}

}  // namespace calc::financial_extra_cashflow
