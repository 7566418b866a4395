#pragma once
// The means and the A-functions: AVEDEV, GEOMEAN and HARMEAN over the numbers an aggregate
// counts; AVERAGEA, MAXA, MINA, STDEVA, STDEVPA, VARA and VARPA over the A-reading, which
// also counts the logicals and texts of cells.

#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "calc/value/value.h"

namespace calc::sheet {
struct Ctx;
}

namespace calc::statistical_means {

value::Value dispatch(std::string_view name, std::span<const value::Operand> operands,
                      std::span<const value::Value> values, const sheet::Ctx& ctx);

// The numbers the A-functions count, in argument order and row by row inside an argument:
// a direct argument reads as a number (empty 0, a logical 1 or 0, a text the number it reads
// as, else #VALUE!); a cell's text counts 0 and its logical 1 or 0, blanks are skipped; an
// array element counts only as a number, except that AVERAGEA (`averagea`) counts an
// element's text as 0. The first error met is the answer.
tl::expected<std::vector<double>, value::ExcelError> aggregate_a_values(std::span<const value::Operand> operands,
                                                                        bool averagea, const sheet::Ctx& ctx);

}  // namespace calc::statistical_means
