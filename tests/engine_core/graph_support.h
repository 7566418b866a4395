#pragma once
// Small models for the tests of the precedent rules and the dependency graph: a workbook
// "Book1.xlsx" with the sheets Sheet1 and Sheet2, cells given as (address, formula text),
// merged as the application merges them, and the graph built over the merged formulas.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source_support.h"

#include "engine_core/reference/a1.h"
#include "engine_core/graph/graph.h"
#include "engine_core/model/merge.h"
#include "engine_core/text/parser.h"

namespace engine_core::test_support {

inline constexpr std::string_view kBook = "Book1.xlsx";

// "A1" or "Sheet2!B3" to a cell of Book1.xlsx (Sheet1 when no sheet is written).
inline graph::CellId cell(std::string_view text) {
  std::string_view sheet = "Sheet1";
  if (const auto bang = text.find('!'); bang != std::string_view::npos) {
    sheet = text.substr(0, bang);
    text = text.substr(bang + 1);
  }
  const auto ref = reference::parse_a1(text);
  EXPECT_TRUE(ref) << text;
  return graph::CellId{books::SheetKey::make(kBook, sheet), ref ? ref->col : 0, ref ? ref->row : 0};
}

inline std::vector<graph::CellId> cells(std::initializer_list<std::string_view> texts) {
  std::vector<graph::CellId> out;
  for (const auto t : texts) out.push_back(cell(t));
  return out;
}

inline std::string text_of(const graph::CellId& c) {
  std::string out = c.sheet.sheet() == "Sheet1" ? "" : c.sheet.sheet() + "!";
  return out + reference::index_to_col(c.col) + std::to_string(std::uint64_t{c.row} + 1);
}

inline std::string text_of(const graph::Area& a) {
  std::string out = a.sheet.sheet() == "Sheet1" ? "" : a.sheet.sheet() + "!";
  return out + reference::index_to_col(a.first_col) + std::to_string(std::uint64_t{a.first_row} + 1) + ":" +
         reference::index_to_col(a.last_col) + std::to_string(std::uint64_t{a.last_row} + 1);
}

// The cells or areas of a list as one text: "A1 B2:C3".
template <class List>
std::string text_of_all(const List& list) {
  std::string out;
  for (const auto& x : list) {
    if (!out.empty()) out += ' ';
    out += text_of(x);
  }
  return out;
}

// A workbook being written: cells, defined names, spills.
struct Book {
  merge::Source source = test_support::source(std::string(kBook), {"Sheet1", "Sheet2"});

  Book& formula(std::string address, std::string text, std::string sheet = "Sheet1") {
    merge::Cell c;
    c.sheet = std::move(sheet);
    c.cell = std::move(address);
    c.formula.emplace(std::move(text));
    source.cells.push_back(std::move(c));
    return *this;
  }
  Book& number(std::string address, double v, std::string sheet = "Sheet1") {
    merge::Cell c;
    c.sheet = std::move(sheet);
    c.cell = std::move(address);
    c.cached = value::Scalar::number(v);
    source.cells.push_back(std::move(c));
    return *this;
  }
  // The last formula spills into `range` (anchor first).
  Book& spills(std::string range) {
    source.cells.back().spill = std::move(range);
    return *this;
  }
  Book& name(std::string name, std::string definition) {
    source.defined_names[std::move(name)] = std::move(definition);
    return *this;
  }
};

// A merged model and its graph. The items borrow the merged model's trees.
struct Built {
  merge::Merged merged;
  std::vector<graph::Item> items;
  graph::SpillAliases aliases;
  std::vector<graph::CellId> further;  // the value cells
  graph::Graph graph;
};

inline std::unique_ptr<Built> build(const Book& book, bool values_as_further = true) {
  auto b = std::make_unique<Built>();
  b->merged = merge::merge(kBook, std::vector<merge::Source>{book.source});
  for (const auto& mc : b->merged.cells) {
    const auto id = mc.id();
    if (!id) continue;
    if (const auto* f = mc.content.formula()) {
      if (f->tree && f->tree->has_value()) {
        b->items.push_back(graph::Item::parsed(*id, **f->tree, f->offset));
      } else {
        const std::string_view why = f->tree ? std::string_view(f->tree->error().message) : "no tree";
        b->items.push_back(graph::Item::failed(*id, f->text, why));
      }
    } else if (values_as_further) {
      b->further.push_back(*id);
    }
    if (const auto* e = mc.spill.extent()) {
      for (std::uint32_t r = 0; r < e->rows; ++r)
        for (std::uint32_t c = 0; c < e->cols; ++c)
          if (r != 0 || c != 0) b->aliases[graph::CellId{id->sheet, id->col + c, id->row + r}] = *id;
    }
  }
  b->graph = graph::Graph::build_ids(b->items, *b->merged.books, b->aliases, b->further);
  return b;
}

}  // namespace engine_core::test_support
