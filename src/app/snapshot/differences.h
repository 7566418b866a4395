#pragma once
// The comparison of one workbook read two ways, from the add-in's dump and from its file:
// every section (sheets, settings, names, tables, ...) rendered as one diagnostic text per
// side, and every cell as one text per side, and each difference given as one line.

#include <string>
#include <vector>

#include "engine_core/model/source.h"
#include "engine_core/reference/value.h"

namespace vantrio::snapshot {

// One line per difference: the sections in a fixed order ("{section}: dump {}, file {}", the
// section texts quoted), then the cells of the dump in (sheet, address) order, then the cells
// only the file holds. Sheet names and addresses come from files that may hold anything: their
// control characters are escaped, so a line is always one line. Never fails.
std::vector<std::string> differences(const engine_core::merge::Source& dump, const engine_core::merge::Source& file);

// The diagnostic form of a number: the shortest text that reads back, ".0" after a whole
// number, exponent form from 1e16 up and below 1e-4 ("1e16", "1.5e-5"), "NaN", "inf", "-inf".
std::string number_text(double v);

// The diagnostic form of a stored value: "Empty", Number(3.0), Text("a"), Bool(true), Error("#N/A").
std::string value_text(const engine_core::value::Scalar& v);

}  // namespace vantrio::snapshot
