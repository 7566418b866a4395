#include "calc/functions/financial/financial_extra_rates.h"

#include "calc/eval/lowered.h"

namespace calc::financial_extra_rates {

eval::Outcome<value::Array> dollar_array(const lowered::Node& call, const sheet::Ctx&) {
  return eval::not_supported_yet(call.call ? std::string_view(call.call->name) : std::string_view("DOLLARDE"));
}

}  // namespace calc::financial_extra_rates
