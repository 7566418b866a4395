#pragma once
// The one number form of every JSON record the system writes.

#include <string>

namespace jsonkit {

// The shortest decimal text that reads back to `v`, always with a point or an exponent
// (90 -> "90.0", 1e21 -> "1e21", 1.5e-5 -> "0.000015", 1e-6 -> "1e-6"); "null" when `v` is not finite.
std::string number_text(double v);
// Appends the same text to `out` without a temporary string.
void append_number(std::string& out, double v);

}  // namespace jsonkit
