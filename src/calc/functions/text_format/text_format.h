#pragma once
// Values written as text: VALUETOTEXT and ARRAYTOTEXT, concise or strict (texts quoted), the
// whole result kept within the worksheet's 32,767-character limit.

#include <span>
#include <string>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::text_format {

// One value as text: strict quotes a text (inner quotes doubled) and writes an empty value
// as nothing; concise writes a text as itself and an empty value as 0.
std::string render(const value::Value& v, bool strict);

// Whether the family computes the name yet; the others are refused.
bool built(std::string_view name);

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::text_format
