#pragma once
// The functions that answer questions about references rather than their values: ADDRESS,
// AREAS, COLUMN, COLUMNS, HYPERLINK, ROW, ROWS, SHEET and SHEETS; ROWS and COLUMNS answered
// from the shape of their argument without reading its values; and the lowering's test of
// whether an expression may stand for more than one value.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "calc/eval/routes.h"
#include "calc/eval/eval.h"
#include "calc/value/value.h"
#include "engine_core/text/ast.h"

namespace calc::lowered {
struct Node;
}
namespace calc::sheet {
struct Ctx;
class SheetNames;
}  // namespace calc::sheet

namespace calc::lookup_reference {

// One of the nine names with its evaluated arguments and their single values.
value::Value apply(std::string_view name, std::span<const value::Operand> operands,
                   std::span<const value::Value> values, const sheet::Ctx& ctx);

// Whether the expression may evaluate to more than one value: a range, an array constant, a
// dynamic-array call, or an operator or a function taking values element by element over
// such an argument.
bool expression_can_have_shape(const engine_core::ast::Expr& e);

// A sheet name as it stands before "!": quoted, apostrophes doubled, when it holds white
// space, "!" or an apostrophe.
std::string quote_sheet(std::string_view name);
// Whether two sheets belong to one workbook; a sheet the table does not know counts as the same.
bool same_book(sheet::SheetId a, sheet::SheetId b, const sheet::SheetNames* names);

}  // namespace calc::lookup_reference
