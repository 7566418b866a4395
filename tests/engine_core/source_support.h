#pragma once
// Small source records for the tests of the workbook model.

#include <string>
#include <utility>
#include <vector>

#include "engine_core/model/source.h"

namespace engine_core::test_support {

inline merge::Source source(std::string file, std::vector<std::string> sheets) {
  merge::Source s;
  s.file = std::move(file);
  s.sheets = std::move(sheets);
  return s;
}

}  // namespace engine_core::test_support
