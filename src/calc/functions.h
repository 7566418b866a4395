#pragma once
// Argument reading and numeric conditioning shared by the function families.

namespace calc::functions {

// A number as the spreadsheet sees it for comparison: 0, −0 and non-finite numbers
// unchanged, any other number rounded to 15 significant digits with its sign kept.
double as_excel_sees(double x);

}  // namespace calc::functions
