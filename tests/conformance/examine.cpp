/*
 * Recalculates one workbook with the in-house engine and tallies how its formula values compare
 * with the stored ones. The workbook goes through reading, merging, compiling and a single run,
 * and a failure to read or compile returns at once with its reason. Cells whose values cannot be
 * reproduced are gathered from the compiled engine and excepted. Base then lets the preflight
 * comparison ask for the values left in the scratch, so the run has to come before the comparison.
 */
#include "examine.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "calc/model/inhouse.h"
#include "engine_core/graph/profile.h"
#include "engine_core/model/merge.h"
#include "engine_core/text/parser.h"
#include "engine_core/model/preflight.h"
#include "workbook/source.h"

namespace conformance {
namespace {

namespace preflight = engine_core::preflight;
using engine_core::graph::CellId;

// Functions whose value Excel computed from something the engine does not reproduce: random
// draws, the clock, and Excel's own environment.
bool irreproducible(std::string_view name) {
  const std::string fn = engine_core::parser::normalise_fn(name);
  for (const std::string_view n : {"RAND", "RANDBETWEEN", "RANDARRAY", "NOW", "TODAY", "INFO", "CELL"}) {
    if (fn == n) return true;
  }
  return false;
}

// Holds references only, so the engine and the scratch must outlive it.
class Base final : public preflight::Engine {
 public:
  Base(const calc::inhouse::InHouse& engine, const calc::inhouse::Scratch& scratch)
      : engine_(engine), scratch_(scratch) {}
  bool calls(const CellId& cell, bool (*test)(std::string_view name)) const override {
    return engine_.calls(cell, [test](std::string_view name) { return test(name); });
  }
  tl::expected<preflight::Observed, std::string> value(const engine_core::merge::MergedCell& cell) const override {
    const auto id = cell.id();
    // Without an id there is no key to look the value up by, so the cell is reported as an error.
    if (!id) return tl::make_unexpected(std::string("unaddressable"));
    return engine_.value(scratch_, *id);
  }

 private:
  const calc::inhouse::InHouse& engine_;
  const calc::inhouse::Scratch& scratch_;
};

constexpr std::string_view kUnsupported = "unsupported: ";

}  // namespace

Outcome examine(const std::filesystem::path& path) {
  // The cells stay compact until the merge makes them, one at a time.
  auto source = workbook::source::from_file_to_merge(path);
  if (!source) return Outcome::failed("not read: " + source.error().text());
  engine_core::profile::event("stage.read", source->cells.size() + (source->later ? source->later->size_hint() : 0));
  // Copied before the source is moved into the vector, because the merge still needs the name.
  const std::string primary = source->file;
  std::vector<engine_core::merge::Source> sources;
  sources.push_back(std::move(*source));
  engine_core::merge::Merged merged = engine_core::merge::merge(primary, sources);
  // The merged model holds all the engine needs: the read workbook goes before compiling, which
  // needs as much memory again.
  std::vector<engine_core::merge::Source>().swap(sources);
  engine_core::profile::event("stage.merge", merged.cells.size());

  auto engine = calc::inhouse::InHouse::compile(merged);
  if (!engine) return Outcome::failed("not compiled: " + engine.error());
  engine_core::profile::event("stage.compile", merged.cells.size());
  // One recalculation: the scratch takes the engine's literal store rather than a copy of it.
  calc::inhouse::Scratch scratch = engine->sole_scratch();
  engine->run(scratch);
  engine_core::profile::event("stage.recalc", merged.cells.size());

  // Irreproducible cells and everything downstream of them.
  std::vector<CellId> seeds;
  for (const auto& cell : merged.cells) {
    if (cell.content.held()) continue;
    const auto id = cell.id();
    if (id && engine->calls(*id, [](std::string_view name) { return irreproducible(name); })) seeds.push_back(*id);
  }
  // A set, so a seed that also depends on another seed is held once. Without a graph only the
  // seeds themselves are excepted.
  std::set<CellId> except(seeds.begin(), seeds.end());
  if (!seeds.empty() && engine->model().graph) {
    for (const auto& id : engine->model().graph->downstream(seeds, false)) except.insert(id);
  }

  const Base base(*engine, scratch);
  const preflight::Report report = preflight::compare_except(merged.cells, except, base);

  Outcome out;
  out.compared = report.compared;
  out.left_out = report.excepted;
  std::map<std::string, std::size_t> reasons;
  for (const auto& d : report.divergences) {
    if (std::string_view(d.computed).starts_with(kUnsupported)) {
      ++out.refused;
      // With the prefix cut off, "unsupported: depends on refused cell B2" and the same text for
      // C7 add to one reason.
      ++reasons[reason_of(std::string_view(d.computed).substr(kUnsupported.size()))];
    } else {
      ++out.differing;
      out.differences.push_back(fmt::format("{}!{}: Excel {}, engine {}", d.sheet, d.cell, d.excel, d.computed));
    }
  }
  // Every divergence went into exactly one of the two counters, so 10 compared, 2 refused and 1
  // differing leave 7. The subtraction is unsigned and relies on there being no more divergences
  // than compared cells.
  out.agreed = out.compared - out.refused - out.differing;
  out.reasons.assign(reasons.begin(), reasons.end());
  // The map delivered the reasons in text order, and the stable sort keeps that order among equal
  // counts, so equal results are listed identically.
  std::stable_sort(out.reasons.begin(), out.reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace conformance
