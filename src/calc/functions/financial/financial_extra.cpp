#include "calc/functions/financial/financial_extra.h"

#include "engine_core/reference/unicode.h"

namespace calc::financial_extra {

bool is_dollar(std::string_view name) {
  return engine_core::unicode::ascii_iequal(name, "DOLLARDE") || engine_core::unicode::ascii_iequal(name, "DOLLARFR");
}

}  // namespace calc::financial_extra
