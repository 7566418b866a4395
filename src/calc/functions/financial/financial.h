#pragma once
// The financial family: annuities (PV, FV, PMT, NPER, RATE, IPMT, PPMT), cash flows (NPV,
// IRR, XNPV, XIRR) and SLN and DB.

#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::financial {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::financial
