#pragma once
// NORM.DIST, NORMDIST, NORM.S.DIST, NORMSDIST, NORM.INV, NORMINV, NORM.S.INV and NORMSINV:
// the arguments read as the worksheet reads them, the mathematics in `calc::stats`.

#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::statistical_normal {

// One of the eight names above, upper case; the signature table guarantees the count.
value::Value apply(std::string_view name, std::span<const value::Value> args, const sheet::Ctx& ctx);

}  // namespace calc::statistical_normal
