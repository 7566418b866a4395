// Merges a workbook whose formulas are the lines of the input, each written at two cells of
// its own and as a shared formula with members further down and to the right, and checks
// the sharing of trees. Aborts when a merged formula's tree, moved by the cell's offset,
// differs from the tree its own text reads as at its own cell (a formula whose text does not
// parse must not have a tree), or when the spill and gap readers disagree with the grid.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine_core/reference/a1.h"
#include "engine_core/model/merge.h"
#include "engine_core/text/parser.h"

using namespace engine_core;

namespace {

bool comparable(const ast::Expr& e) {
  bool ok = true;
  e.walk([&](const ast::Expr& n) {
    if (const auto* x = n.as<ast::Number>()) ok = ok && std::isfinite(x->value);
  });
  return ok;
}

void check(const merge::Merged& m) {
  for (const auto& cell : m.cells) {
    const auto* f = cell.content.formula();
    if (!f || cell.read_error) continue;
    const auto at = a1::parse(cell.cell);
    const auto own = parser::parse(f->text);
    if (!own) {
      if (*f->tree) std::abort();
      continue;
    }
    if (!*f->tree) std::abort();
    const ast::Expr expected = m.books->normalize(cell.sheet, at, *own);
    const auto moved = (*f->tree)->shifted(f->offset);
    if (!moved) std::abort();
    if (comparable(expected) && !(*moved == expected)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= input.size() && lines.size() < 12;) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  merge::Source s;
  s.file = "Fuzz.xlsx";
  s.sheets = {"S", "T"};
  s.links = {"Other.xlsx", "Fuzz.xlsx"};
  s.tables = {{"Tab", "S", "B2:E40", {"a", "b", "c", "d"}, true, true}};
  s.defined_names = {{"Here", "=Tab[@b]"}, {"Rel", "=S!A1"}, {"Num", "=2"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string text(lines[i]);
    const auto row = static_cast<std::uint32_t>(i);
    for (const auto& [col, r] : {std::pair<std::uint32_t, std::uint32_t>{2, row}, {7, row + 30}}) {
      merge::Cell c;
      c.sheet = i % 2 ? "T" : "S";
      c.cell = reference::index_to_col(col) + std::to_string(r + 1);
      c.formula.emplace(text);
      s.cells.push_back(std::move(c));
    }
    const auto master =
        std::make_shared<const formula_text::SharedFormula>(formula_text::SharedFormula::make(text, 10, row));
    for (const auto& [col, r] : {std::pair<std::uint32_t, std::uint32_t>{10, row}, {10, row + 17}, {12, row + 3}}) {
      merge::Cell c;
      c.sheet = "S";
      c.cell = reference::index_to_col(col) + std::to_string(r + 1);
      c.formula.emplace(master, col, r);
      s.cells.push_back(std::move(c));
    }
  }
  check(merge::merge("Fuzz.xlsx", std::vector<merge::Source>{s}));

  // Spill texts and gap ranges read from the same bytes.
  const auto spill = merge::Spill::read("B2", lines[0]);
  if (const auto* e = spill.extent(); e && (e->rows == 0 || e->cols == 0 || e->rows > reference::kRows)) std::abort();
  const auto gap = read::Gap::make(
      0, "Fuzz.xlsx", read::ReadFailure{read::ReadKind::Cells, std::nullopt, std::string(lines[0]), std::nullopt, ""});
  if (gap.area && (gap.area->first_col > gap.area->last_col || gap.area->first_row > gap.area->last_row ||
                   gap.area->last_col > reference::kLastCol || gap.area->last_row > reference::kLastRow))
    std::abort();
  return 0;
}
