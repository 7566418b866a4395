#pragma once
// The information functions: what kind of value an argument is (the IS functions, TYPE,
// ERROR.TYPE, N, T, NA), whether a cell holds a formula and how it reads (ISFORMULA,
// FORMULATEXT), and what Excel's session said about the workbook (INFO, CELL). Questions only
// Excel can answer give #VALUE! with detail 10, and every function hands such an error on
// untouched, so that a value computed from a refused cell is never taken for an answer.

#include <span>
#include <string>
#include <string_view>

#include "calc/eval/eval.h"
#include "calc/value/value.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
class SheetNames;
}  // namespace calc::sheet
namespace calc::model::spill {
class FormulaMetadata;
}

namespace calc::information {

// The family's dispatcher: the 20 names of the family in upper case.
value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

// ISFORMULA (the name exactly "ISFORMULA") or FORMULATEXT of one operand, from the model's
// formula cells and texts; without metadata ISFORMULA is FALSE and FORMULATEXT #N/A.
value::Value metadata_answer(std::string_view name, const value::Operand& operand, const sheet::SheetNames* table,
                             const model::spill::FormulaMetadata* metadata);
// The lazy route of ISFORMULA and FORMULATEXT with one argument: the argument evaluated as
// an operand that keeps references, so that a reference INDIRECT builds is answered too.
eval::Outcome<value::Value> metadata_lazy(std::string_view name, std::span<const lowered::Node> args,
                                          const sheet::Ctx& ctx);

// CELL(info_type, [reference]).
value::Value cell(std::span<const value::Operand> operands, std::span<const value::Value> values,
                  const sheet::Ctx& ctx);
// "$A$1" for one cell, "$A$1:$B$2" for a larger area.
std::string absolute(const value::Area& area);

}  // namespace calc::information
