#pragma once
// What a model's reader needs to know of the many formulas that declare nothing. A formula
// filled down a column differs from its neighbours only in the row numbers of its references,
// and a row number inside the grid never decides whether a formula reads: the reader parses one
// formula of each such pattern and knows the answer for every other.

#include <string>
#include <string_view>

namespace vantrio::cli {

// Whether the text holds "MC_" in any case, anywhere: a formula without it calls none of
// Vantrio's own functions, and so declares nothing whether it reads or not.
bool mentions_own_functions(std::string_view formula);

// The formula's pattern, written into `out` (replaced): its text with the row of each plain
// cell reference that stands between operators or separators written as 1. Rows of 1 to
// 1,048,576 without a leading zero only, outside texts, quoted sheet names and brackets; a word
// that could also be a function's name, a sheet's, a table's or part of a longer word keeps
// its digits. Two formulas of one pattern either both read or both do not.
void row_pattern(std::string_view formula, std::string& out);

}  // namespace vantrio::cli
