#pragma once
// Workbooks built from source records, merged and compiled into an engine, for the tests of
// the model, its run loop and the facade. Functions whose families are not built yet are
// answered by the evaluator tests' own family, bound into the compiled model's trees; a name
// the engine answers itself keeps the engine's family.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calc/model/inhouse.h"
#include "engine_core/model/merge.h"
#include "engine_core/model/source.h"
#include "eval_support.h"

namespace calc::testing {

using engine_core::graph::CellId;
using engine_core::merge::Source;
using engine_core::value::Scalar;

inline engine_core::merge::Cell formula_cell(std::string sheet, std::string address, std::string text,
                                             Entry entry = Entry::Plain,
                                             std::optional<std::string> spill = std::nullopt) {
  engine_core::merge::Cell c;
  c.sheet = std::move(sheet);
  c.cell = std::move(address);
  c.formula.emplace(std::move(text));
  c.entry = entry;
  c.spill = std::move(spill);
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

// The workbook cell of an address on a sheet of a workbook.
inline CellId at(const char* book, const char* sheet, std::string_view a1) {
  const auto ref = engine_core::reference::parse_a1(a1);
  EXPECT_TRUE(ref.has_value()) << a1;
  return CellId{engine_core::books::SheetKey::make(book, sheet), ref ? ref->col : 0, ref ? ref->row : 0};
}

// Binds the test family's names into every lowered tree of the engine, only where the engine
// has no family of its own for the name: the test family's stand-ins (VLOOKUP answers its
// lookup value) would otherwise hide the engine's own functions from the model tests.
inline void bind_tests(const inhouse::InHouse& engine) {
  struct Binder {
    static void bind(const lowered::Node& node) {
      if (node.call && !node.call->family) {
        for (std::string_view n : kTestNames)
          if (node.call->name == n) const_cast<lowered::CallInfo&>(*node.call).family = &kTestFamily;
      }
      for (const lowered::Node& c : node.children) bind(c);
    }
  };
  for (const model::Step& s : engine.model().steps) Binder::bind(s.tree->root);
}

// The engine of the merged sources, with the test family bound; fails the test when it
// does not compile.
inline inhouse::InHouse engine_of(const std::vector<Source>& sources) {
  auto merged = engine_core::merge::merge(sources.front().file, sources);
  auto engine = inhouse::InHouse::compile(merged);
  EXPECT_TRUE(engine.has_value()) << (engine ? "" : engine.error());
  if (!engine) std::abort();
  bind_tests(*engine);
  return std::move(*engine);
}

inline std::string reading_text(const model::Reading& r) {
  if (!r) return "refused: " + r.error();
  switch (r->kind()) {
    case Scalar::Kind::Empty: return "Empty";
    case Scalar::Kind::Number: return "Number " + r->text();
    case Scalar::Kind::Text: return "Text " + r->as<Scalar::Text>()->value;
    case Scalar::Kind::Bool: return r->as<Scalar::Bool>()->value ? "TRUE" : "FALSE";
    case Scalar::Kind::Error: return "Error " + r->as<Scalar::Error>()->text;
  }
  return "?";
}

}  // namespace calc::testing
