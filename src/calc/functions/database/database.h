#pragma once
// The database functions: one column of a table aggregated over the records a criteria
// table selects (conditions in one criteria row must all hold, rows are alternatives).
// DAVERAGE, DCOUNT, DCOUNTA, DGET, DMAX, DMIN, DPRODUCT, DSTDEV, DSTDEVP, DSUM, DVAR, DVARP.

#include <span>
#include <string_view>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::database {

// Reads only the operands: the database, the field and the criteria. Records past the
// sheet's written part are empty records, read at no cost.
value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

}  // namespace calc::database
