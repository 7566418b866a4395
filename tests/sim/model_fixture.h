#pragma once
// Workbooks built from source records and merged, for the tests of discovery and of the
// implicit draws through the engine.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_core/reference/reference.h"
#include "engine_core/model/merge.h"
#include "engine_core/model/source.h"

namespace sim::testing {

using engine_core::graph::CellId;
using engine_core::merge::Source;
using engine_core::value::Scalar;

inline engine_core::merge::Cell formula_cell(std::string sheet, std::string address, std::string text,
                                             std::optional<Scalar> cached = std::nullopt) {
  engine_core::merge::Cell c;
  c.sheet = std::move(sheet);
  c.cell = std::move(address);
  c.formula.emplace(std::move(text));
  c.cached = std::move(cached);
  return c;
}

inline engine_core::merge::Cell value_cell(std::string sheet, std::string address, Scalar v) {
  engine_core::merge::Cell c;
  c.sheet = std::move(sheet);
  c.cell = std::move(address);
  c.cached = std::move(v);
  return c;
}

inline Source book(std::string file, std::vector<std::string> sheets, std::vector<engine_core::merge::Cell> cells) {
  Source s;
  s.file = std::move(file);
  s.sheets = std::move(sheets);
  s.cells = std::move(cells);
  return s;
}

inline engine_core::merge::Merged merged_of(const std::vector<Source>& sources) {
  return engine_core::merge::merge(sources.front().file, sources);
}

// The workbook cell of an address on a sheet of a workbook.
inline CellId at(std::string_view book, std::string_view sheet, std::string_view a1) {
  const auto ref = engine_core::reference::parse_a1(a1);
  EXPECT_TRUE(ref.has_value()) << a1;
  return CellId{engine_core::books::SheetKey::make(book, sheet), ref ? ref->col : 0, ref ? ref->row : 0};
}

// The merged cell at an id, if any.
inline engine_core::merge::MergedCell* cell_at(engine_core::merge::Merged& m, const CellId& id) {
  for (auto& c : m.cells) {
    if (c.id() == id) return &c;
  }
  return nullptr;
}

}  // namespace sim::testing
