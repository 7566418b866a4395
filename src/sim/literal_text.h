#pragma once
// The one writer of numbers into formulas, parameter texts and labels, so that a number
// read back from any of them is exactly the number that was written.

#include <string>

namespace sim::pipeline {

// The shortest round-trip decimal text of x: plain below 1e16 and from 1e-4 up, otherwise
// in exponent form (1.5e-5, 1e16); no trailing ".0"; "NaN", "inf" and "-inf".
std::string literal_text(double x);

}  // namespace sim::pipeline
