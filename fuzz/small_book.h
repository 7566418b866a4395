#pragma once
// The small workbooks that the fuzz targets of the whole engine run: a workbook written as
// lines of text is merged, compiled and run as a trial runs it, and every such target makes
// the same checks of it. Nothing may crash or hang, a model that compiles runs, two fresh
// scratches give the same value in every cell bit for bit, a scratch run again gives what it
// gave before, and a scratch that ran earlier trials agrees with a fresh one after an input
// changes (a value that depends on the previous trial is a wrong result).
//
// One line each:
//   "A1=formula"        an ordinary formula
//   "A1:=formula"       a dynamic-array formula
//   "A1#C3=formula"     a dynamic-array formula whose spill was recorded as A1:C3
//   "A1{=formula"       a legacy array formula over A1
//   "A1{C3=formula"     a legacy array formula over A1:C3
//   "A1 value"          a value: a number, TRUE or FALSE, an error ("#N/A"), nothing (an
//                       empty cell), 'text (a text kept as written) or any other text
//   "!NAME=formula"     a defined name of the workbook
//   "S!NAME=formula"    a defined name of sheet S (or T)
//   "[Tbl]A7:C10=X,Y,Z" a table with a header row and those columns; "…+=" adds a totals row
//   "@C3x=formula"      a cell of sheet S at an address written as it is, readable or not
//                       (also "@C3x value")
// A cell or table whose first column letter is at most M is on sheet S, any other on T.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calc/model/inhouse.h"
#include "engine_core/model/merge.h"
#include "engine_core/reference/reference.h"
#include "worker_thread.h"

namespace fuzz_book {

namespace merge = engine_core::merge;
using engine_core::graph::CellId;
using engine_core::value::Scalar;

inline constexpr std::string_view kFile = "Book1.xlsx";

struct Fixed final : calc::volatiles::RandomSource {
  double uniform(std::uint64_t trial, const calc::volatiles::Draw& d) const override {
    return static_cast<double>((trial * 7 + d.cell.row + d.site * 3 + d.ordinal) % 97) / 97.0;
  }
};

inline std::string sheet_of(char first) { return first <= 'M' ? "S" : "T"; }

inline Scalar value_of(std::string_view text) {
  if (text.empty()) return Scalar::empty();
  if (text == "TRUE" || text == "FALSE") return Scalar::boolean(text == "TRUE");
  if (text.front() == '\'') return Scalar::text(std::string(text.substr(1)));
  for (std::string_view e : {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#SPILL!", "#CALC!"})
    if (text == e) return Scalar::error(std::string(e));
  const std::string owned(text);
  char* end = nullptr;
  const double x = std::strtod(owned.c_str(), &end);
  return (end != owned.c_str() && *end == '\0') ? Scalar::number(x) : Scalar::text(owned);
}

// One cell from one input line; nothing when the line names no cell.
inline std::optional<merge::Cell> cell_of(std::string_view line) {
  if (line.starts_with("@")) {
    const auto end = line.find_first_of("= ");
    if (end == std::string_view::npos) return std::nullopt;
    merge::Cell c;
    c.sheet = "S";
    c.cell = std::string(line.substr(1, end - 1));
    if (line[end] == '=')
      c.formula.emplace(std::string(line.substr(end + 1)));
    else
      c.cached = value_of(line.substr(end + 1));
    return c;
  }
  std::size_t at = 0;
  while (at < line.size() && ((line[at] >= 'A' && line[at] <= 'Z') || (line[at] >= '0' && line[at] <= '9'))) ++at;
  if (at == 0 || at == line.size()) return std::nullopt;
  merge::Cell c;
  c.sheet = sheet_of(line.front());
  c.cell = std::string(line.substr(0, at));
  if (!engine_core::reference::parse_a1(c.cell)) return std::nullopt;
  std::string_view rest = line.substr(at);
  if (rest.starts_with("#") || rest.starts_with("{")) {
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const bool legacy = rest.front() == '{';
    const std::string_view end = rest.substr(1, eq - 1);
    c.spill = end.empty() ? c.cell : c.cell + ":" + std::string(end);
    c.entry = legacy ? engine_core::entry::Entry::Cse : engine_core::entry::Entry::Dynamic;
    rest.remove_prefix(eq);
  } else if (rest.starts_with(":=")) {
    c.entry = engine_core::entry::Entry::Dynamic;
    rest.remove_prefix(1);
  }
  if (rest.starts_with("=")) {
    c.formula.emplace(std::string(rest.substr(1)));
    return c;
  }
  if (rest.starts_with(" ")) {
    c.cached = value_of(rest.substr(1));
    return c;
  }
  return std::nullopt;
}

// A defined name or a table from one line; false when the line is neither.
inline bool name_or_table(std::string_view line, merge::Source& source) {
  if (line.starts_with("!") || line.starts_with("S!") || line.starts_with("T!")) {
    const bool scoped = line.front() != '!';
    const std::string_view rest = line.substr(scoped ? 2 : 1);
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    const std::string name(rest.substr(0, eq));
    std::string formula(rest.substr(eq + 1));
    if (scoped)
      source.scoped_names.push_back({name, std::string(1, line.front()), std::move(formula)});
    else
      source.defined_names[name] = std::move(formula);
    return true;
  }
  if (line.starts_with("[")) {
    const auto close = line.find(']');
    const auto eq = line.find('=');
    if (close == std::string_view::npos || eq == std::string_view::npos || eq < close || close + 1 >= line.size())
      return false;
    merge::Table t;
    t.name = std::string(line.substr(1, close - 1));
    std::string_view range = line.substr(close + 1, eq - close - 1);
    if (range.ends_with("+")) {
      t.has_totals = true;
      range.remove_suffix(1);
    }
    t.range = std::string(range);
    t.sheet = sheet_of(line[close + 1]);
    std::string_view columns = line.substr(eq + 1);
    while (!columns.empty()) {
      const auto comma = columns.find(',');
      t.columns.emplace_back(columns.substr(0, comma));
      columns.remove_prefix(comma == std::string_view::npos ? columns.size() : comma + 1);
    }
    source.tables.push_back(std::move(t));
    return true;
  }
  return false;
}

// Adds the lines of a text (at most `max_lines` of them) to a workbook.
inline void read_lines(std::string_view text, merge::Source& source, std::size_t max_lines = 64) {
  std::size_t lines = 0;
  while (!text.empty() && lines < max_lines) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (!name_or_table(line, source)) {
      if (auto c = cell_of(line)) source.cells.push_back(std::move(*c));
    }
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lines;
  }
}

inline merge::Source empty_book() {
  merge::Source source;
  source.file = std::string(kFile);
  source.sheets = {"S", "T"};
  return source;
}

// A reading as one text that keeps every bit of a number.
inline std::string shown(const calc::model::Reading& r) {
  if (!r) return "!" + r.error();
  if (const auto* n = r->as<Scalar::Number>()) return "n" + std::to_string(std::bit_cast<std::uint64_t>(n->value));
  return std::to_string(static_cast<int>(r->kind())) + r->text();
}

[[noreturn]] inline void differ(const char* what, const CellId& cell, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s at %s: %s then %s\n", what, cell.display().c_str(), a.c_str(), b.c_str());
  std::abort();
}

// A cell whose value is known beforehand: one of the given errors, or a refusal (the formula
// did not parse, or it reads a refused cell).
struct Expected {
  std::string sheet;
  std::string cell;
  std::vector<std::string> errors;
};

inline void expect(const calc::inhouse::InHouse& engine, const calc::inhouse::Scratch& scratch,
                   const merge::Merged& merged, const Expected& e) {
  const auto ref = engine_core::reference::parse_a1(e.cell);
  const auto key = merged.key(kFile, e.sheet);
  if (!ref || !key) return;
  const CellId id{*key, ref->col, ref->row};
  const auto r = engine.value(scratch, id);
  // Refusals made before any evaluation: the formula's text, names or references, a cell it
  // reads, or a cycle its references close (through a reference another cell computes, too:
  // the cell is refused whatever its own call would give).
  if (!r) {
    // INFO("origin") is refused before its arguments are counted.
    for (std::string_view before :
         {"did not parse", "structured reference", "depends on", "INFO(\"origin\")", "circular reference"})
      if (r.error().starts_with(before)) return;
  }
  if (const auto* err = r ? r->as<Scalar::Error>() : nullptr)
    for (const auto& want : e.errors)
      if (err->text == want) return;
  differ("an unexpected value", id, e.errors.empty() ? "" : e.errors.front(), shown(r));
}

// The checks, on the workbook of the given source.
inline void check(merge::Source source, std::span<const Expected> expected = {}) {
  std::vector<merge::Source> sources;
  sources.push_back(std::move(source));
  auto merged = merge::merge(std::string(kFile), sources);
  // Every merged cell, and the cells a small spill from a formula cell would cover.
  std::vector<CellId> cells;
  for (const auto& c : merged.cells) {
    const auto id = c.id();
    if (!id) continue;
    cells.push_back(*id);
    if (c.content.formula())
      for (std::uint32_t dr = 0; dr < 3; ++dr)
        for (std::uint32_t dc = 0; dc < 3; ++dc)
          if (dr + dc > 0) cells.push_back(CellId{id->sheet, id->col + dc, id->row + dr});
  }
  auto engine = calc::inhouse::InHouse::compile(merged);
  if (!engine) return;

  calc::volatiles::Volatiles v;
  v.clock = 45000.5;
  v.random = std::make_shared<Fixed>();
  v.info.emplace();
  v.info->emplace("directory", calc::value::Value::text("/Users/a/"));
  v.info->emplace("numfile", calc::value::Value::number(1));
  v.info->emplace("osversion", calc::value::Value::text("Macintosh (Intel) Version 14.1"));
  v.info->emplace("recalc", calc::value::Value::text("Automatic"));
  v.info->emplace("release", calc::value::Value::text("16.78"));
  v.info->emplace("system", calc::value::Value::text("mac"));
  v.file_names.emplace();
  v.file_names->default_file = calc::volatiles::FileName{"/Users/a/[Book1.xlsx]", "Book1.xlsx", std::nullopt};
  auto first = engine->scratch();
  auto second = engine->scratch();
  calc::inhouse::InHouse::set_volatiles(first, v);
  calc::inhouse::InHouse::set_volatiles(second, v);
  engine->run(first);
  engine->run(second);
  for (const auto& e : expected) expect(*engine, first, merged, e);
  std::vector<std::string> before;
  before.reserve(cells.size());
  for (const auto& id : cells) {
    before.push_back(shown(engine->value(first, id)));
    const std::string other = shown(engine->value(second, id));
    if (other != before.back()) differ("two scratches differ", id, before.back(), other);
  }
  // A second run of the same scratch gives what its first run gave.
  engine->run(first);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string again = shown(engine->value(first, cells[i]));
    if (again != before[i]) differ("a rerun differs", cells[i], before[i], again);
  }
  (void)engine->dynamic_dependencies(first);
  (void)engine->static_dependencies();

  // A new trial input: the scratch that ran before agrees with one that never ran.
  const CellId input{*merged.key(kFile, "S"), 0, 0};
  auto fresh = engine->scratch();
  calc::inhouse::InHouse::set_volatiles(fresh, v);
  const bool set_first = engine->set(first, input, 7.25).has_value();
  const bool set_fresh = engine->set(fresh, input, 7.25).has_value();
  if (set_first != set_fresh) std::abort();
  engine->run(first);
  engine->run(fresh);
  for (const auto& id : cells) {
    const std::string a = shown(engine->value(fresh, id));
    const std::string b = shown(engine->value(first, id));
    if (a != b) differ("a later trial differs from a fresh scratch", id, a, b);
  }
}

// Runs the checks on a worker's stack, as a run evaluates: the parser admits trees far
// deeper than a default thread stack holds.
inline void check_on_worker(merge::Source source, std::span<const Expected> expected = {}) {
  fuzz_worker::on_worker([&] { check(std::move(source), expected); });
}

}  // namespace fuzz_book
