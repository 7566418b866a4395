#pragma once
// The further financial functions: DDB, DOLLARDE, DOLLARFR, EFFECT, FVSCHEDULE, ISPMT, MIRR,
// PDURATION, RRI, SYD, TBILLPRICE and TBILLYIELD.

#include <span>
#include <string_view>

#include "calc/eval/routes.h"
#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::financial_extra {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::financial_extra
