// The conversion commands; see convert.h.

#include "app/convert/convert.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/busy/busy.h"
#include "app/convert/batches.h"
#include "app/dialogs/hub_log.h"
#include "app/excel/calls.h"
#include "app/files/files.h"
#include "app/run/lock.h"
#include "app/snapshot/snapshot.h"
#include "app/wire/wire.h"
#include "engine_core/reference/unicode.h"
#include "engine_core/text/parser.h"

namespace vantrio::convert {

namespace ast = engine_core::ast;
using Failure = tl::unexpected<std::string>;

namespace {

// Full Unicode lower case, character by character, so that sheet names compare as Excel's do.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = engine_core::unicode::next(text, pos);
    const auto mapped = engine_core::unicode::full_lower(c);
    for (unsigned i = 0; i < mapped.size; ++i) engine_core::unicode::append(out, mapped.chars[i]);
  }
  return out;
}

const ast::Expr& ungrouped(const ast::Expr& tree) {
  const ast::Expr* t = &tree;
  while (const auto* g = t->as<ast::Group>()) t = &g->inner.get();
  return *t;
}

std::string_view strip_equals(std::string_view text) {
  while (text.starts_with('=')) text.remove_prefix(1);
  return text;
}

const std::string* find_name(const Names& names, std::string_view name) {
  for (const auto& [n, formula] : names)
    if (engine_core::unicode::ascii_iequal(n, name)) return &formula;
  return nullptr;
}

}  // namespace

std::size_t KeyHash::operator()(const Key& k) const noexcept {
  const std::size_t a = std::hash<std::string>{}(k.first);
  return a ^ (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

Key key_of(std::string_view sheet, std::uint32_t column, std::uint32_t row) {
  return {lower(sheet), fmt::format("{}{}", engine_core::reference::index_to_col(column), std::uint64_t{row} + 1)};
}

std::optional<double> lookup(const Values& values, const Names& names, std::string_view sheet, const ast::Expr& tree,
                             int depth) {
  const ast::Expr& t = ungrouped(tree);
  if (const auto* cell = t.as<ast::Cell>()) {
    std::string_view on = sheet;
    if (cell->ref.sheet) {
      if (!cell->ref.sheet->is_named()) return std::nullopt;
      on = *cell->ref.sheet->name();
    }
    const auto it = values.find(key_of(on, cell->ref.col, cell->ref.row));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  if (const auto* name = t.as<ast::Name>()) {
    if (depth >= 4) return std::nullopt;
    const std::string* formula = find_name(names, name->ref.name);
    if (formula == nullptr) return std::nullopt;
    auto parsed = engine_core::parser::parse(strip_equals(*formula));
    if (!parsed) return std::nullopt;
    return lookup(values, names, sheet, *parsed, depth + 1);
  }
  return std::nullopt;
}

tl::expected<std::pair<std::string, engine_core::reference::RangeRef>, std::string> range_of(const Names& names,
                                                                                            std::string_view sheet,
                                                                                            std::string_view text,
                                                                                            int depth) {
  auto parsed = engine_core::parser::parse(strip_equals(text));
  if (!parsed) return Failure(fmt::format("{} is not a range Vantrio can read", text));
  const ast::Expr& t = ungrouped(*parsed);
  if (t.is<ast::Cell>()) return Failure(fmt::format("{} is one cell, not a matrix", text));
  if (const auto* range = t.as<ast::Range>()) {
    std::string on(sheet);
    if (const auto& s = range->ref.start.sheet) {
      if (!s->is_named()) return Failure(fmt::format("{} is on a sheet Vantrio cannot place", text));
      on = *s->name();
    }
    return std::pair{std::move(on), range->ref};
  }
  if (const auto* name = t.as<ast::Name>()) {
    if (depth >= 4) return Failure(fmt::format("the name {} refers to a name that refers to a name", name->ref.name));
    const std::string* formula = find_name(names, name->ref.name);
    if (formula == nullptr) return Failure(fmt::format("the name {} is not defined in this workbook", name->ref.name));
    return range_of(names, sheet, *formula, depth + 1);
  }
  return Failure(fmt::format("{} is not a range or a name", text));
}

Workbook::Workbook(const engine_core::merge::Source& source) : names_(source.defined_names) {
  for (const auto& c : source.cells) {
    Key key{lower(c.sheet), engine_core::unicode::ascii_upper(c.cell)};
    if (c.cached)
      if (const auto* n = c.cached->as<engine_core::value::Scalar::Number>()) values_[key] = n->value;
    if (c.formula || (c.cached && !c.cached->is_empty())) occupied_.insert(std::move(key));
  }
}

tl::expected<wasmapi::riskplan::MatrixRead, std::string> Workbook::matrix(std::string_view sheet,
                                                                          std::string_view text) const {
  auto range = range_of(names_, sheet, text, 0);
  if (!range) return Failure(range.error());
  const auto& [on, ref] = *range;
  const std::uint32_t c0 = std::min(ref.start.col, ref.end.col), c1 = std::max(ref.start.col, ref.end.col);
  const std::uint32_t r0 = std::min(ref.start.row, ref.end.row), r1 = std::max(ref.start.row, ref.end.row);
  // Judged from the bounds before any cell is read: RiskCorrmat(A:XFD,1) names seventeen
  // billion cells.
  const std::uint64_t rows = std::uint64_t{r1} - r0 + 1, columns = std::uint64_t{c1} - c0 + 1;
  if (rows != columns) return Failure(fmt::format("{} is not a square range", text));
  if (rows > kMaxMatrixRows) return Failure(fmt::format("{} is too large for a correlation matrix", text));
  wasmapi::riskplan::MatrixRead read{on, {}, c0, r0};
  read.rows.reserve(rows);
  for (std::uint32_t r = r0; r <= r1; ++r) {
    auto& row = read.rows.emplace_back();
    row.reserve(columns);
    for (std::uint32_t c = c0; c <= c1; ++c) {
      const auto it = values_.find(key_of(on, c, r));
      row.push_back(it == values_.end() ? std::nullopt : std::optional<double>(it->second));
    }
  }
  return read;
}

bool Workbook::empty(std::string_view sheet, std::string_view cell) const {
  return !occupied_.contains(Key{lower(sheet), engine_core::unicode::ascii_upper(cell)});
}

tl::expected<Prepared, std::string> prepare() {
  std::string folder;
  {
    auto lock = run::try_lock_for_read();
    if (!lock) return Failure(std::string("A run is going; the model is read when it ends."));
    const auto reading = busy::hold(busy::kConversionRead);
    auto dumped = excel::dump(true);
    if (!dumped) return Failure(dumped.error());
    folder = std::move(*dumped);
  }  // the busy slot goes first, then the run lock; the rest reads files only
  auto book = excel::active_book();
  if (!book) return Failure(book.error());
  auto text = files::read(std::filesystem::path(folder) / "formulas.dat");
  if (!text) return Failure(fmt::format("Vantrio could not read the model: {}", text.error()));
  std::vector<wasmapi::riskplan::Row> rows;
  for (const auto& record : wire::records(*text))
    if (record.size() >= 4 && record[0] == *book)
      rows.push_back({std::string(record[1]), std::string(record[2]), std::string(record[3])});
  if (rows.empty() && !text->empty()) return Failure(fmt::format("{} has no formulas to convert.", *book));
  auto snapshot = snapshot::read_folder(folder);
  if (!snapshot) return Failure(snapshot.error());
  const auto source = std::find_if(snapshot->books.begin(), snapshot->books.end(), [&](const auto& s) {
    return engine_core::unicode::ascii_iequal(s.file, *book);
  });
  if (source == snapshot->books.end()) return Failure(fmt::format("the model dump has no values for {}", *book));
  const Workbook workbook(*source);
  const auto reader = [&](std::string_view sheet, const ast::Expr& tree) {
    return lookup(workbook.values(), workbook.names(), sheet, tree, 0);
  };
  return Prepared{std::move(*book), wasmapi::riskplan::plan(rows, reader, &workbook)};
}

tl::expected<std::pair<std::string, bool>, std::string> write(const Prepared& prepared) {
  if (!prepared.plan.writes.empty()) {
    if (auto applied = apply_all(batches(prepared.book, prepared.plan.writes, prepared.plan.together)); !applied)
      return Failure(applied.error());
    if (auto checked = recheck(); !checked) dialogs::hub_log(fmt::format("convert: check after writing: {}", checked.error()));
  }
  return wasmapi::riskplan::summary(prepared.plan);
}

nlohmann::ordered_json plan_reply(const Prepared& prepared) {
  std::size_t assumptions = 0, forecasts = 0, inputs = 0;
  for (const auto& w : prepared.plan.writes) {
    if (w.what == "assumption") ++assumptions;
    else if (w.what == "forecast") ++forecasts;
    else if (w.what.empty() && !w.expected.empty()) ++inputs;
  }
  return nlohmann::ordered_json{{"book", prepared.book},
                                {"assumptions", assumptions},
                                {"forecasts", forecasts},
                                {"inputs", inputs},
                                {"results", prepared.plan.results},
                                {"refused", prepared.plan.refused},
                                {"notes", prepared.plan.notes}};
}

void convert_open(const Show& show) { show("convert", "convert.html", "Convert from @RISK", 520, 560); }

tl::expected<nlohmann::ordered_json, std::string> convert_plan() {
  auto prepared = prepare();
  if (!prepared) return Failure(prepared.error());
  auto reply = plan_reply(*prepared);
  {
    std::lock_guard guard(PREPARED.mutex);
    PREPARED.value = std::move(*prepared);
  }
  return reply;
}

tl::expected<nlohmann::ordered_json, std::string> convert_apply() {
  std::optional<Prepared> taken;
  {
    std::lock_guard guard(PREPARED.mutex);
    taken.swap(PREPARED.value);
  }
  if (!taken) return Failure(std::string("Nothing to convert. Open the window again."));
  auto written = write(*taken);
  if (!written) return Failure(written.error());
  return nlohmann::ordered_json{{"text", written->first}, {"complete", written->second}};
}

}  // namespace vantrio::convert
