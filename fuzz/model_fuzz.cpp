// Feeds arbitrary small workbooks through merging, compilation and runs of the engine: each
// input line is one cell, "A1=formula", "A1:=formula" (a dynamic-array formula),
// "A1{=formula" (a legacy array formula), "A1#C3=formula" (a spill recorded as A1:C3) or
// "A1 value". Nothing may crash or hang, a model that compiles runs, and two fresh scratches
// give the same value in every cell, as must a scratch that runs twice.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calc/model/inhouse.h"
#include "calc/eval/worker.h"
#include "engine_core/reference/a1.h"
#include "engine_core/model/merge.h"
#include "engine_core/reference/reference.h"

using namespace calc;
namespace merge = engine_core::merge;
using engine_core::value::Scalar;

namespace {

struct Fixed final : volatiles::RandomSource {
  double uniform(std::uint64_t trial, const volatiles::Draw& d) const override {
    return static_cast<double>((trial * 7 + d.cell.row + d.site * 3 + d.ordinal) % 97) / 97.0;
  }
};

// One cell from one input line; nothing when the line names no cell.
std::optional<merge::Cell> cell_of(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && ((line[at] >= 'A' && line[at] <= 'Z') || (line[at] >= '0' && line[at] <= '9'))) ++at;
  if (at == 0 || at == line.size()) return std::nullopt;
  merge::Cell c;
  c.sheet = line.front() <= 'M' ? "S" : "T";
  c.cell = std::string(line.substr(0, at));
  if (!engine_core::reference::parse_a1(c.cell)) return std::nullopt;
  std::string_view rest = line.substr(at);
  if (rest.starts_with("#")) {
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    c.spill = c.cell + ":" + std::string(rest.substr(1, eq - 1));
    c.entry = engine_core::entry::Entry::Dynamic;
    rest.remove_prefix(eq);
  } else if (rest.starts_with(":=")) {
    c.entry = engine_core::entry::Entry::Dynamic;
    rest.remove_prefix(1);
  } else if (rest.starts_with("{=")) {
    c.entry = engine_core::entry::Entry::Cse;
    c.spill = c.cell;
    rest.remove_prefix(1);
  }
  if (rest.starts_with("=")) {
    c.formula.emplace(std::string(rest.substr(1)));
    return c;
  }
  if (rest.starts_with(" ")) {
    rest.remove_prefix(1);
    char* end = nullptr;
    const std::string text(rest);
    const double x = std::strtod(text.c_str(), &end);
    c.cached = (end != text.c_str() && *end == '\0') ? Scalar::number(x) : Scalar::text(text);
    return c;
  }
  return std::nullopt;
}

std::string shown(const model::Reading& r) { return r ? std::to_string(static_cast<int>(r->kind())) + r->text() : "!" + r.error(); }

void run(std::string_view input) {
  merge::Source source;
  source.file = "Book1.xlsx";
  source.sheets = {"S", "T"};
  std::size_t lines = 0;
  while (!input.empty() && lines < 64) {
    const auto nl = input.find('\n');
    if (auto c = cell_of(input.substr(0, nl))) source.cells.push_back(std::move(*c));
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    ++lines;
  }
  std::vector<merge::Source> sources;
  sources.push_back(std::move(source));
  auto merged = merge::merge("Book1.xlsx", sources);
  std::vector<engine_core::graph::CellId> cells;
  for (const auto& c : merged.cells)
    if (const auto id = c.id()) cells.push_back(*id);
  auto engine = inhouse::InHouse::compile(merged);
  if (!engine) return;

  volatiles::Volatiles v;
  v.clock = 45000.5;
  v.random = std::make_shared<Fixed>();
  auto first = engine->scratch();
  auto second = engine->scratch();
  inhouse::InHouse::set_volatiles(first, v);
  inhouse::InHouse::set_volatiles(second, v);
  engine->run(first);
  engine->run(second);
  for (const auto& id : cells) {
    if (shown(engine->value(first, id)) != shown(engine->value(second, id))) std::abort();
  }
  // A second run of the same scratch gives what its first run gave.
  std::vector<std::string> before;
  for (const auto& id : cells) before.push_back(shown(engine->value(first, id)));
  engine->run(first);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (shown(engine->value(first, cells[i])) != before[i]) std::abort();
  }
  (void)engine->dynamic_dependencies(first);
  (void)engine->static_dependencies();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!worker::run([&] { run(input); })) std::abort();
  return 0;
}
