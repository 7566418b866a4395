#include "calc/functions.h"

#include <cmath>

#include "calc/quirks.h"

namespace calc::functions {

double as_excel_sees(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  return std::copysign(quirks::round_significant(std::fabs(x)), x);
}

}  // namespace calc::functions
