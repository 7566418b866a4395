#include "workbook/source.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "engine_core/reference/unicode.h"
#include "workbook/shared.h"
#include "xlsx/external.h"

namespace workbook::source {
namespace {

namespace merge = engine_core::merge;
using engine_core::entry::Entry;

// The first cell of an A1 range ("C2" of "C2:C9").
std::string_view anchor_of(std::string_view range) { return range.substr(0, range.find(':')); }

// A cell of an array formula's range other than its anchor: it only shows its part of the
// array the anchor computes. (The BIFF12 reader gives every cell of the range the formula.)
bool is_array_member(const xlsx::FormulaCell& cell) {
  return cell.kind == xlsx::FormulaKind::Array && cell.array_ref &&
         !engine_core::unicode::ascii_iequal(anchor_of(*cell.array_ref), cell.cell);
}

Entry entry_of(const xlsx::FormulaCell& cell) {
  if (cell.dynamic) return Entry::Dynamic;
  if (cell.kind == xlsx::FormulaKind::Array) return Entry::Cse;
  return Entry::Plain;
}

std::string file_of(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty()) return engine_core::unicode::to_valid_utf8(path.string());
  return engine_core::unicode::to_valid_utf8(name.string());
}

}  // namespace

std::optional<std::string> spill_of(const xlsx::FormulaCell& cell) {
  if (!cell.array_ref) return std::nullopt;
  if (!engine_core::unicode::ascii_iequal(*cell.array_ref, cell.cell)) return *cell.array_ref;
  if (cell.dynamic && cell.cached_kind == xlsx::ValueKind::Error && cell.cached == "#SPILL!") return "blocked";
  return std::nullopt;
}

SheetCells source_cells(std::vector<xlsx::FormulaCell> formulas, std::vector<xlsx::ValueCell> values) {
  SheetCells out;
  auto texts = shared::formula_texts(formulas, out.orphans);
  out.formulas.reserve(texts.size());
  std::vector<merge::Cell> members;
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    auto& cell = formulas[i];
    auto& text = texts[i];
    if (is_array_member(cell)) {
      if (auto value = xlsx::of_formula(cell)) {
        members.push_back(merge::Cell{std::move(cell.sheet), std::move(cell.cell), std::nullopt, std::nullopt,
                                      std::move(value), Entry::Plain, std::nullopt});
      }
      continue;
    }
    auto spill = spill_of(cell);
    auto cached = xlsx::of_formula(cell);
    const Entry entry = entry_of(cell);
    out.formulas.push_back(merge::Cell{std::move(cell.sheet), std::move(cell.cell), std::move(text), std::nullopt,
                                       std::move(cached), entry, std::move(spill)});
  }
  // The formula cells are done with: their memory serves the value cells.
  decltype(texts)().swap(texts);
  std::vector<xlsx::FormulaCell>().swap(formulas);
  out.values.reserve(values.size() + members.size());
  for (auto& cell : values) {
    auto value = xlsx::of_value(cell);
    out.values.push_back(merge::Cell{std::move(cell.sheet), std::move(cell.cell), std::nullopt, std::nullopt,
                                     std::move(value), Entry::Plain, std::nullopt});
  }
  std::move(members.begin(), members.end(), std::back_inserter(out.values));
  return out;
}

Source assemble(const std::filesystem::path& path, xlsx::Workbook workbook, std::vector<SheetCells> sheets,
                const xlsx::Limits& limits) {
  Source source;
  source.file = file_of(path);
  source.sheets = std::move(workbook.sheets);
  if (auto links = xlsx::external::link_targets(path, limits)) source.links = std::move(*links);
  source.defined_names = std::move(workbook.defined_names);
  for (auto& name : workbook.scoped_names) {
    source.scoped_names.push_back({std::move(name.name), std::move(name.sheet), std::move(name.formula)});
  }
  for (auto& table : workbook.tables) {
    if (table.sheet.empty()) continue;  // a table no sheet points at
    source.tables.push_back({std::move(table.name), std::move(table.sheet), std::move(table.ref),
                             std::move(table.columns), table.has_headers, table.has_totals});
  }
  // Formula cells sheet by sheet, then value cells sheet by sheet; each sheet's lists are
  // released as they are moved, so that the cells are held about once at any time.
  std::uint64_t orphans = 0;
  std::size_t total = 0;
  for (const auto& sheet : sheets) total += sheet.formulas.size() + sheet.values.size();
  source.cells.reserve(total);
  const auto move_out = [&](std::vector<merge::Cell>& cells) {
    std::move(cells.begin(), cells.end(), std::back_inserter(source.cells));
    std::vector<merge::Cell>().swap(cells);
  };
  for (auto& sheet : sheets) {
    move_out(sheet.formulas);
    orphans += sheet.orphans;
  }
  for (auto& sheet : sheets) move_out(sheet.values);
  source.settings.date1904 = workbook.date1904;
  source.settings.text_counting = workbook.set_version && *workbook.set_version >= 2 ? merge::TextCounting::Characters
                                                                                     : merge::TextCounting::Utf16Units;
  for (auto& row : workbook.hidden_rows) source.hidden_rows.push_back({std::move(row.sheet), row.row, row.filtered});
  source.lotus_sheets = std::move(workbook.lotus_sheets);
  source.active_sheet = std::move(workbook.active_sheet);
  if (orphans > 0) {
    const std::string line =
        fmt::format("warning: {} shared-formula follower(s) in {} had no master\n", orphans, source.file);
    std::fputs(line.c_str(), stderr);
  }
  return source;
}

tl::expected<Source, xlsx::Failure> from_file(const std::filesystem::path& path, const xlsx::ReadOptions& options) {
  const auto consumer = [](std::vector<xlsx::FormulaCell>&& formulas, std::vector<xlsx::ValueCell>&& values) {
    return source_cells(std::move(formulas), std::move(values));
  };
  auto read = xlsx::read_cells(path, consumer, options);
  if (!read) return tl::unexpected(std::move(read.error()).within("reading " + path.string()));
  return assemble(path, std::move(read->first), std::move(read->second), options.limits);
}

}  // namespace workbook::source
