// The built-in functions a formula token can name, by their numbers in the function table of
// the .xlsb format (the same numbers as in .xls files for the functions both know).
#include <algorithm>
#include <array>

#include "xlsx/ptg.h"

namespace xlsx::ptg {
namespace {

constexpr std::array kFunctions = {
    Function{"COUNT", 0, 0},         Function{"IF", 1, 0},
    Function{"ISNA", 2, 1},          Function{"ISERROR", 3, 1},
    Function{"SUM", 4, 0},           Function{"AVERAGE", 5, 0},
    Function{"MIN", 6, 0},           Function{"MAX", 7, 0},
    Function{"ROW", 8, 0},           Function{"COLUMN", 9, 0},
    Function{"NA", 10, 0},           Function{"NPV", 11, 0},
    Function{"STDEV", 12, 0},        Function{"SIN", 15, 1},
    Function{"COS", 16, 1},          Function{"TAN", 17, 1},
    Function{"ATAN", 18, 1},         Function{"PI", 19, 0},
    Function{"SQRT", 20, 1},         Function{"EXP", 21, 1},
    Function{"LN", 22, 1},           Function{"LOG10", 23, 1},
    Function{"ABS", 24, 1},          Function{"INT", 25, 1},
    Function{"SIGN", 26, 1},         Function{"ROUND", 27, 2},
    Function{"LOOKUP", 28, 0},       Function{"INDEX", 29, 0},
    Function{"REPT", 30, 2},         Function{"MID", 31, 3},
    Function{"LEN", 32, 1},          Function{"VALUE", 33, 1},
    Function{"TRUE", 34, 0},         Function{"FALSE", 35, 0},
    Function{"AND", 36, 0},          Function{"OR", 37, 0},
    Function{"NOT", 38, 1},          Function{"MOD", 39, 2},
    Function{"VAR", 46, 0},          Function{"TEXT", 48, 2},
    Function{"PV", 56, 0},           Function{"FV", 57, 0},
    Function{"NPER", 58, 0},         Function{"PMT", 59, 0},
    Function{"RATE", 60, 0},         Function{"IRR", 62, 0},
    Function{"RAND", 63, 0},         Function{"MATCH", 64, 0},
    Function{"DATE", 65, 3},         Function{"TIME", 66, 3},
    Function{"DAY", 67, 1},          Function{"MONTH", 68, 1},
    Function{"YEAR", 69, 1},         Function{"WEEKDAY", 70, 0},
    Function{"NOW", 74, 0},          Function{"ROWS", 76, 1},
    Function{"COLUMNS", 77, 1},      Function{"OFFSET", 78, 0},
    Function{"SEARCH", 82, 0},       Function{"TRANSPOSE", 83, 1},
    Function{"TYPE", 86, 1},         Function{"ATAN2", 97, 2},
    Function{"ASIN", 98, 1},         Function{"ACOS", 99, 1},
    Function{"CHOOSE", 100, 0},      Function{"HLOOKUP", 101, 0},
    Function{"VLOOKUP", 102, 0},     Function{"LOG", 109, 0},
    Function{"CHAR", 111, 1},        Function{"LOWER", 112, 1},
    Function{"UPPER", 113, 1},       Function{"PROPER", 114, 1},
    Function{"LEFT", 115, 0},        Function{"RIGHT", 116, 0},
    Function{"EXACT", 117, 2},       Function{"TRIM", 118, 1},
    Function{"REPLACE", 119, 4},     Function{"SUBSTITUTE", 120, 0},
    Function{"CODE", 121, 1},        Function{"FIND", 124, 0},
    Function{"ISERR", 126, 1},       Function{"ISTEXT", 127, 1},
    Function{"ISNUMBER", 128, 1},    Function{"ISBLANK", 129, 1},
    Function{"T", 130, 1},           Function{"N", 131, 1},
    Function{"DATEVALUE", 140, 1},   Function{"TIMEVALUE", 141, 1},
    Function{"SLN", 142, 3},         Function{"SYD", 143, 4},
    Function{"DDB", 144, 0},         Function{"INDIRECT", 148, 0},
    Function{"CLEAN", 162, 1},       Function{"IPMT", 167, 0},
    Function{"PPMT", 168, 0},        Function{"COUNTA", 169, 0},
    Function{"PRODUCT", 183, 0},     Function{"FACT", 184, 1},
    Function{"ISNONTEXT", 190, 1},   Function{"STDEVP", 193, 0},
    Function{"VARP", 194, 0},        Function{"TRUNC", 197, 0},
    Function{"ISLOGICAL", 198, 1},   Function{"ROUNDUP", 212, 2},
    Function{"ROUNDDOWN", 213, 2},   Function{"RANK", 216, 0},
    Function{"ADDRESS", 219, 0},     Function{"DAYS360", 220, 0},
    Function{"TODAY", 221, 0},       Function{"MEDIAN", 227, 0},
    Function{"SUMPRODUCT", 228, 0},  Function{"DB", 247, 0},
    Function{"FREQUENCY", 252, 2},   Function{"ERROR.TYPE", 261, 1},
    Function{"AVEDEV", 269, 0},      Function{"COMBIN", 276, 2},
    Function{"EXPONDIST", 280, 3},   Function{"FLOOR", 285, 2},
    Function{"LOGNORMDIST", 290, 3}, Function{"LOGINV", 291, 3},
    Function{"NORMDIST", 293, 4},    Function{"NORMSDIST", 294, 1},
    Function{"NORMINV", 295, 3},     Function{"NORMSINV", 296, 1},
    Function{"STANDARDIZE", 297, 3}, Function{"ODD", 298, 1},
    Function{"POISSON", 300, 3},     Function{"GEOMEAN", 319, 0},
    Function{"SUMSQ", 321, 0},       Function{"LARGE", 325, 2},
    Function{"SMALL", 326, 2},       Function{"QUARTILE", 327, 2},
    Function{"PERCENTILE", 328, 2},  Function{"MODE", 330, 0},
    Function{"CONCATENATE", 336, 0}, Function{"POWER", 337, 2},
    Function{"RADIANS", 342, 1},     Function{"DEGREES", 343, 1},
    Function{"SUBTOTAL", 344, 0},    Function{"SUMIF", 345, 0},
    Function{"COUNTIF", 346, 2},     Function{"COUNTBLANK", 347, 1},
    Function{"ISPMT", 350, 4},       Function{"HYPERLINK", 359, 0},
    Function{"AVERAGEA", 361, 0},    Function{"MAXA", 362, 0},
    Function{"MINA", 363, 0},        Function{"EDATE", 449, 2},
    Function{"YEARFRAC", 451, 0},    Function{"IFERROR", 480, 2},
    Function{"COUNTIFS", 481, 0},
};

static_assert(kFunctions.size() == 151);
static_assert(std::is_sorted(kFunctions.begin(), kFunctions.end(),
                             [](const Function& a, const Function& b) { return a.id < b.id; }));

}  // namespace

const std::span<const Function> FUNCTIONS(kFunctions);

const Function* function(std::uint16_t id) {
  id &= 0x7FFF;
  for (const auto& f : kFunctions) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

bool takes_none(const Function& f) {
  switch (f.id) {
    case 10:   // NA
    case 19:   // PI
    case 34:   // TRUE
    case 35:   // FALSE
    case 63:   // RAND
    case 74:   // NOW
    case 221:  // TODAY
      return true;
    default: return false;
  }
}

}  // namespace xlsx::ptg
