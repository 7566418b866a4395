#pragma once
// The text functions: slicing, casing, joining and reading texts, and looking for one text
// inside another. Positions count in the workbook's chosen units (UTF-16 code units or
// whole characters); every text result stays within the worksheet's 32,767-character limit.

#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::text {

// The family's dispatcher; `name` is one of the family's names in upper case.
value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::text
