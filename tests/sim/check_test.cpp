// The model check end to end on small workbooks, and its stages: the preparation records,
// the base run and its comparison with Excel's values, the plan of live and frozen cells,
// the Lotus inference, and pruning that keeps every forecast bit for bit.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_core/graph/profile.h"
#include "model_fixture.h"
#include "run_harness.h"
#include "sim/check.h"
#include "sim/rng.h"
#include "workbook/scope.h"

namespace {

namespace state = engine_core::state;
using MergeSource = engine_core::merge::Source;
using engine_core::value::Scalar;
using sim::pipeline::BaseRun;
using sim::pipeline::Checked;
using sim::pipeline::CheckResult;
using sim::pipeline::Refused;
using sim::preparation::Diagnostic;
using sim::preparation::ReadFacts;
using sim::testing::at;
using sim::testing::book;
using sim::testing::formula_cell;
using sim::testing::value_cell;

Scalar num(double x) { return Scalar::number(x); }

// One assumption A1 (displayed 10) and a forecast C1 of B1 = A1 * 2.
std::vector<engine_core::merge::Cell> base_cells() {
  return {formula_cell("Sheet1", "A1", "=MC_NORMAL(10,1,10)", num(10)), formula_cell("Sheet1", "B1", "=A1*2", num(20)),
          formula_cell("Sheet1", "B2", "=5+1", num(6)),
          formula_cell("Sheet1", "C1", "=MC_OUTPUT(B1+D9,\"Out\")", num(20))};
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : "; ") + i;
  return out;
}

std::string warning_text(const state::Warning& w) {
  std::string s(sim::preparation::code(w));
  if (const auto* c = w.as<state::Warning::CachedValues>()) s += fmt::format(" {} {}", c->workbook, c->count);
  if (const auto* l = w.as<state::Warning::LotusSheets>()) s += " " + join(l->sheets);
  if (const auto* d = w.as<state::Warning::CalculationsDiffer>()) s += fmt::format(" {}", d->count);
  if (const auto* d = w.as<state::Warning::DefinitionValuesDiffer>()) s += fmt::format(" {}", d->count);
  return s;
}

std::string blocked_text(const state::Blocked& b) {
  std::string s(sim::preparation::code(b));
  if (const auto* n = b.as<state::Blocked::NotConnected>()) s += fmt::format(" {} by {}", n->workbook, n->reader);
  if (const auto* l = b.as<state::Blocked::Loop>()) s += " " + join(l->members);
  if (const auto* c = b.as<state::Blocked::FormulaNotComputable>()) s += " " + c->cell;
  if (const auto* d = b.as<state::Blocked::InvalidDefinition>()) s += " " + d->cell;
  if (const auto* p = b.as<state::Blocked::UnreadPart>()) s += " " + p->part;
  return s;
}

std::string diagnostic_text(const Diagnostic& d) {
  const auto note = d.explanation.find("\nOutside the requested calculation; ");
  const std::string tail = note == std::string::npos ? "?" : d.explanation.substr(note + 36);
  return fmt::format("{} {} {} ({})", d.level, d.code, d.cell, tail);
}

struct CheckRun {
  std::string text;
  std::vector<sim::pipeline::Stage> stages;
  std::optional<Checked> checked;
  engine_core::merge::Merged merged;
};

CheckRun run_check(const std::vector<MergeSource>& sources, ReadFacts facts = {}) {
  CheckRun r;
  r.merged = sim::testing::merged_of(sources);
  auto discovered = sim::discover::from_cells(r.merged);
  std::vector<engine_core::graph::CellId> declared, forecasts;
  for (const auto& [cell, d] : discovered.assumptions) declared.push_back(cell);
  for (const auto& p : discovered.pending) declared.push_back(p.cell);
  for (const auto& f : discovered.forecasts) forecasts.push_back(f.cell);
  CheckResult result = sim::pipeline::check(r.merged, std::move(discovered), declared, forecasts, {}, std::move(facts),
                                            [&](sim::pipeline::Stage s) { r.stages.push_back(s); });
  if (!result) {
    r.text = "failed: " + result.error();
    return r;
  }
  std::vector<std::string> w, d, b;
  const auto gather = [&](const auto& warnings, const auto& diagnostics) {
    for (const auto& x : warnings) w.push_back(warning_text(x));
    for (const auto& x : diagnostics) d.push_back(diagnostic_text(x));
  };
  if (auto* refused = std::get_if<Refused>(&*result)) {
    gather(refused->warnings, refused->diagnostics);
    for (const auto& x : refused->blocked) b.push_back(blocked_text(x));
    r.text = fmt::format("blocked compared={} [{}] warnings [{}] diagnostics [{}]", refused->compared, join(b), join(w),
                         join(d));
    return r;
  }
  auto& checked = std::get<Checked>(*result);
  gather(checked.warnings, checked.diagnostics);
  r.text = fmt::format("ready held={} compared={} warnings [{}] diagnostics [{}]", checked.held, checked.compared,
                       join(w), join(d));
  r.checked.emplace(std::move(checked));
  return r;
}

std::vector<engine_core::merge::Cell> with(std::vector<engine_core::merge::Cell> more) {
  auto cells = base_cells();
  for (auto& c : more) {
    const auto same =
        std::find_if(cells.begin(), cells.end(), [&](const auto& x) { return x.sheet == c.sheet && x.cell == c.cell; });
    if (same != cells.end()) {
      *same = std::move(c);
    } else {
      cells.push_back(std::move(c));
    }
  }
  return cells;
}

engine_core::read::ReadFailure cells_failure(std::string range) {
  engine_core::read::ReadFailure f;
  f.kind = engine_core::read::ReadKind::Cells;
  f.sheet = "Sheet1";
  f.range = std::move(range);
  f.reason = "The cells could not be read";
  return f;
}

TEST(Check, Outcomes) {
  struct Case {
    const char* what;
    std::vector<engine_core::merge::Cell> cells;
    std::vector<engine_core::read::ReadFailure> failures;
    ReadFacts facts;
    std::string expected;
  };
  const ReadFacts gone{{{"Gone.xlsx", "it was corrupt"}}, {}, false};
  const std::vector<Case> cases{
      {"ready", base_cells(), {}, {}, "ready held=1 compared=2 warnings [] diagnostics []"},
      {"gap inside",
       base_cells(),
       {cells_failure("B1:B1")},
       {},
       "blocked compared=0 [snapshot_unreadable Cell range (Sheet1!B1:B1)] warnings [] diagnostics []"},
      {"gap outside",
       base_cells(),
       {cells_failure("Z1:Z5")},
       {},
       "ready held=1 compared=2 warnings [] diagnostics [error snapshot_unreadable  (missing information not used.)]"},
      {"failed workbook inside",
       with({formula_cell("Sheet1", "D9", "=[Gone.xlsx]S!A1", num(0))}),
       {},
       gone,
       "blocked compared=0 [workbook_unreadable] warnings [] diagnostics []"},
      {"failed workbook outside",
       with({formula_cell("Sheet1", "E1", "=[Gone.xlsx]S!A1", num(3))}),
       {},
       gone,
       "ready held=2 compared=2 warnings [] diagnostics [error workbook_unreadable  (workbook not included and unused "
       "referring cells held at their caches or #N/A.)]"},
      {"needed workbook not open",
       base_cells(),
       {},
       ReadFacts{{}, {"Rates.xlsx"}, false},
       "blocked compared=0 [workbook_not_connected Rates.xlsx by an assumption or forecast] warnings [] diagnostics "
       "[]"},
      {"refused under a forecast",
       with({formula_cell("Sheet1", "D9", "=DATEDIF(1,A1+400,\"YD\")", num(1))}),
       {},
       {},
       "blocked compared=3 [unsupported C1; unsupported D9] warnings [] diagnostics []"},
      {"refused outside, no cache",
       with({formula_cell("Sheet1", "E1", "=DATEDIF(1,A1+400,\"YD\")")}),
       {},
       {},
       "ready held=2 compared=2 warnings [] diagnostics [error unsupported E1 (held at #N/A because no cached value is "
       "available.)]"},
      {"refused outside, cached",
       with({formula_cell("Sheet1", "E1", "=DATEDIF(1,A1+400,\"YD\")", num(1))}),
       {},
       {},
       "ready held=2 compared=2 warnings [] diagnostics [error unsupported E1 (held at Excel's cached value.)]"},
      {"closed workbook readers held",
       with({formula_cell("Sheet1", "D9", "=[Gone.xlsx]S!A1*0+D8*0", num(0)),
             formula_cell("Sheet1", "D8", "=[Gone.xlsx]S!A2", num(1)),
             formula_cell("Sheet1", "E1", "=[Gone.xlsx]S!A3", num(1))}),
       {},
       {},
       "ready held=4 compared=2 warnings [external_values_frozen Gone.xlsx 1] diagnostics [warning "
       "external_values_frozen  (this warning does not apply to the run.)]"},
      {"live closed-workbook reader inside",
       with({formula_cell("Sheet1", "D9", "=A1*[Gone.xlsx]S!A1*0+D8*0", num(0)),
             formula_cell("Sheet1", "D8", "=A1*[Gone.xlsx]S!A2*0", num(0))}),
       {},
       {},
       "blocked compared=2 [workbook_not_connected Gone.xlsx by Book.xlsx Sheet1!D9] warnings [] diagnostics []"},
      {"live closed-workbook reader outside",
       with({formula_cell("Sheet1", "E1", "=A1*[Gone.xlsx]S!A1", num(4))}),
       {},
       {},
       "ready held=2 compared=2 warnings [] diagnostics [error workbook_not_connected E1 (held at Excel's cached "
       "value.)]"},
      {"loop inside",
       with({formula_cell("Sheet1", "D9", "=D8+A1", num(0)), formula_cell("Sheet1", "D8", "=D7", num(0)),
             formula_cell("Sheet1", "D7", "=D6", num(0)), formula_cell("Sheet1", "D6", "=D5", num(0)),
             formula_cell("Sheet1", "D5", "=D9", num(0))}),
       {},
       {},
       "blocked compared=0 [circular_reference Sheet1!D5; Sheet1!D6; Sheet1!D7; Sheet1!D8] warnings [] diagnostics []"},
      {"loop outside",
       with({formula_cell("Sheet1", "E1", "=E2+1", num(1)), formula_cell("Sheet1", "E2", "=E1", num(1))}),
       {},
       {},
       "ready held=3 compared=2 warnings [] diagnostics [error circular_reference E1 (held at Excel's cached value.); "
       "error circular_reference E2 (held at Excel's cached value.)]"},
      {"invalid declaration inside",
       with({formula_cell("Sheet1", "D9", "=MC_NORMAL(0,-1,0)", num(0))}),
       {},
       {},
       "blocked compared=2 [assumption_unreadable D9] warnings [] diagnostics []"},
      {"misspelt function inside",
       with({formula_cell("Sheet1", "D9", "=MC_NORML(0,1,0)", num(0))}),
       {},
       {},
       "blocked compared=2 [assumption_unreadable D9] warnings [] diagnostics []"},
      {"invalid declaration outside",
       with({formula_cell("Sheet1", "E1", "=MC_NORMAL(0,-1,0)", num(0))}),
       {},
       {},
       "ready held=1 compared=2 warnings [] diagnostics [error assumption_unreadable E1 (not sampled.)]"},
      {"pending resolved",
       with({formula_cell("Sheet1", "A2", "=MC_NORMAL(F1,1,5)", num(5)), value_cell("Sheet1", "F1", num(7))}),
       {},
       {},
       "ready held=1 compared=2 warnings [] diagnostics []"},
      {"pending reads a varying cell",
       with(
           {formula_cell("Sheet1", "A2", "=MC_NORMAL(B1,1,5)", num(5)), formula_cell("Sheet1", "D9", "=A2*0", num(0))}),
       {},
       {},
       "blocked compared=3 [assumption_unreadable A2] warnings [] diagnostics []"},
      {"definition mismatch",
       with({formula_cell("Sheet1", "A1", "=MC_NORMAL(10,1,10)", num(11))}),
       {},
       {},
       "ready held=1 compared=2 warnings [definition_value_mismatch 1] diagnostics []"},
      {"divergence",
       with({formula_cell("Sheet1", "B1", "=A1*2", num(21))}),
       {},
       {},
       "ready held=1 compared=2 warnings [preflight_divergence 1] diagnostics []"},
      {"calculation pending",
       with({formula_cell("Sheet1", "B1", "=A1*2", num(21))}),
       {},
       ReadFacts{{}, {}, true},
       "ready held=1 compared=2 warnings [calculation_pending] diagnostics []"},
      {"calculation pending keeps diagnostics",
       with({formula_cell("Sheet1", "B1", "=A1*2", num(21)), formula_cell("Sheet1", "E1", "=A1*3", num(1))}),
       {},
       ReadFacts{{}, {}, true},
       "ready held=1 compared=3 warnings [calculation_pending] diagnostics [warning preflight_divergence E1 (this "
       "warning does not apply to the run.)]"},
      {"lotus sheet switched",
       with({value_cell("Sheet1", "A5", Scalar::text("5")), formula_cell("Sheet1", "D9", "=A5+1+A1*0", num(1)),
             formula_cell("Sheet1", "C1", "=MC_OUTPUT(B1+D9,\"Out\")", num(21))}),
       {},
       {},
       "ready held=1 compared=3 warnings [lotus_inferred Sheet1 (Book.xlsx)] diagnostics []"},
      {"lotus given up",
       with({value_cell("Sheet1", "A5", Scalar::text("5")), formula_cell("Sheet1", "D9", "=A5+1+A1*0+D8*0", num(1)),
             formula_cell("Sheet1", "D8", "=A5*1+A1*0", num(5)),
             formula_cell("Sheet1", "C1", "=MC_OUTPUT(B1+D9,\"Out\")", num(21))}),
       {},
       {},
       "ready held=1 compared=4 warnings [preflight_divergence 2] diagnostics []"},
  };
  for (const auto& c : cases) {
    MergeSource s = book("Book.xlsx", {"Sheet1"}, c.cells);
    s.read_failures = c.failures;
    const CheckRun r = run_check({s}, c.facts);
    EXPECT_EQ(r.text, c.expected) << c.what;
    if (r.checked) {
      EXPECT_EQ(r.stages, (std::vector<sim::pipeline::Stage>{0, 1, 2})) << c.what;
    }
  }
}

TEST(Check, ReadyCarriesWhatTheTrialsNeed) {
  const CheckRun r = run_check(
      {book("Book.xlsx", {"Sheet1"},
            with({formula_cell("Sheet1", "A2", "=MC_NORMAL(F1,1,5)", num(5)), value_cell("Sheet1", "F1", num(7))}))});
  ASSERT_TRUE(r.checked) << r.text;
  const auto& c = *r.checked;
  EXPECT_TRUE(c.discovered.pending.empty());
  EXPECT_TRUE(c.discovered.mismatches.empty());
  ASSERT_TRUE(c.discovered.assumptions.contains(at("Book.xlsx", "Sheet1", "A2")));
  EXPECT_EQ(c.forecast_reach,
            (engine_core::graph::CellSet{at("Book.xlsx", "Sheet1", "A1"), at("Book.xlsx", "Sheet1", "B1"),
                                         at("Book.xlsx", "Sheet1", "C1"), at("Book.xlsx", "Sheet1", "D9")}));
  // The frozen constant lost its formula but the model remembers it.
  EXPECT_EQ(r.merged.held.at(at("Book.xlsx", "Sheet1", "B2")), "5+1");
}

TEST(Check, RefusedAtTheReadingStageCompilesNothing) {
  MergeSource s = book("Book.xlsx", {"Sheet1"}, base_cells());
  s.read_failures = {cells_failure("B1:B1")};
  const CheckRun r = run_check({s});
  EXPECT_EQ(r.stages, (std::vector<sim::pipeline::Stage>{0}));
  // The engine takes the trees when it compiles: they are still in the model.
  const auto trees = workbook::scope::formula_trees(r.merged);
  EXPECT_FALSE(trees.empty());
}

TEST(Check, EqualModelsGiveEqualResults) {
  const auto cells = with({formula_cell("Sheet1", "E1", "=E2+1", num(1)), formula_cell("Sheet1", "E2", "=E1", num(1)),
                           formula_cell("Sheet1", "E3", "=[Gone.xlsx]S!A3", num(1)),
                           formula_cell("Sheet1", "E4", "=[Alpha.xlsx]S!A3", num(1)),
                           formula_cell("Sheet1", "E5", "=DATEDIF(1,A1+400,\"YD\")")});
  const CheckRun a = run_check({book("Book.xlsx", {"Sheet1"}, cells)});
  const CheckRun b = run_check({book("Book.xlsx", {"Sheet1"}, cells)});
  ASSERT_TRUE(a.checked && b.checked) << a.text;
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.checked->diagnostics, b.checked->diagnostics);
  EXPECT_EQ(a.checked->forecast_reach, b.checked->forecast_reach);
  EXPECT_EQ(a.merged.held, b.merged.held);
  // Workbooks in name order, whatever order their readers come in.
  std::vector<std::string> books;
  for (const auto& d : a.checked->diagnostics)
    if (d.code == "external_values_frozen") books.push_back(d.workbook);
  EXPECT_EQ(books, (std::vector<std::string>{"Alpha.xlsx", "Gone.xlsx"}));
}

// ---- Preparation records ---------------------------------------------------------------------

TEST(PreparationRecords, CodesAndNotes) {
  using B = state::Blocked;
  using W = state::Warning;
  struct Case {
    std::variant<B, W> problem;
    const char* code;
  };
  const std::vector<Case> cases{
      {B{B::UnreadPart{"B", "Cell range", "r"}}, "snapshot_unreadable"},
      {B{B::UnreadableWorkbook{false, "B", "r"}}, "workbook_unreadable"},
      {B{B::UnreadableCell{}}, "cell_unreadable"},
      {B{B::NotConnected{"W", "x"}}, "workbook_not_connected"},
      {B{B::UnlistedSheet{}}, "undeclared_sheet"},
      {B{B::SuppliedTwice{}}, "duplicate_workbook"},
      {B{B::NumberedLink{}}, "index_form_reference"},
      {B{B::Loop{{"S!A1"}}}, "circular_reference"},
      {B{B::PendingRecalculation{}}, "calculation_pending"},
      {B{B::SameNameWorkbooks{}}, "ambiguous_workbook_name"},
      {B{B::Disagreement{}}, "preflight_divergence"},
      {B{B::FormulaNotComputable{}}, "unsupported"},
      {B{B::InvalidDefinition{}}, "assumption_unreadable"},
      {B{B::NoForecast{}}, "no_forecast"},
      {B{B::NoAssumptions{}}, "no_assumptions"},
      {W{W::CalculationsDiffer{}}, "preflight_divergence"},
      {W{W::DefinitionValuesDiffer{}}, "definition_value_mismatch"},
      {W{W::CachedValues{"W", 2}}, "external_values_frozen"},
      {W{W::AssumptionNotRead{}}, "forecast_ignores_assumption"},
      {W{W::PendingRecalculation{}}, "calculation_pending"},
      {W{W::ClosedWorkbooks{{"W"}}}, "assumptions_need_open_workbooks"},
      {W{W::LotusSheets{{"S (B)"}}}, "lotus_inferred"},
  };
  for (const auto& c : cases) {
    if (const auto* b = std::get_if<B>(&c.problem)) {
      const Diagnostic d = Diagnostic::excluded_error(*b, "Book", "S", "A1", "not sampled");
      EXPECT_EQ(d.code, c.code);
      EXPECT_EQ(d.level, "error");
      EXPECT_EQ(d.title, b->title());
      EXPECT_EQ(d.explanation, b->explanation() + "\nOutside the requested calculation; not sampled.");
    } else {
      const auto& w = std::get<W>(c.problem);
      const Diagnostic d = Diagnostic::excluded_warning(w, "Book", "", "");
      EXPECT_EQ(d.code, c.code);
      EXPECT_EQ(d.level, "warning");
      EXPECT_EQ(d.explanation,
                w.explanation() + "\nOutside the requested calculation; this warning does not apply to the run.");
    }
  }
}

TEST(PreparationRecords, ExcludeCellHoldsTheCacheOrNa) {
  auto merged = sim::testing::merged_of(
      {book("Book.xlsx", {"S"}, {formula_cell("S", "A1", "=1+1", num(2)), formula_cell("S", "A2", "=1+2")})});
  using B = state::Blocked;
  const B blocked{B::FormulaNotComputable{false, false, "why", "Book.xlsx", "S", "A1"}};
  const auto d1 = sim::preparation::exclude_cell(merged.cells[0], blocked, merged.held);
  const auto d2 = sim::preparation::exclude_cell(merged.cells[1], blocked, merged.held);
  EXPECT_TRUE(d1.explanation.ends_with("; held at Excel's cached value."));
  EXPECT_TRUE(d2.explanation.ends_with("; held at #N/A because no cached value is available."));
  EXPECT_EQ(merged.cells[0].content.held()->scalar, num(2));
  EXPECT_EQ(merged.cells[1].content.held()->scalar, Scalar::error("#N/A"));
  EXPECT_EQ(merged.held.size(), 2u);
}

TEST(PreparationRecords, CachedWarningsAndMerging) {
  const auto [warnings, diagnostics] =
      sim::pipeline::cached_warnings({{{"B", false}, 2}, {{"A", true}, 1}, {{"A", false}, 3}});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warning_text(warnings[0]), "external_values_frozen A 1");
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].workbook, "A");
  EXPECT_EQ(diagnostics[1].workbook, "B");

  std::vector<state::Warning> target{state::Warning{state::Warning::CachedValues{"Gone.xlsx", 2}}};
  sim::pipeline::merge_warnings(target, {state::Warning{state::Warning::CachedValues{"Gone.xlsx", 3}},
                                         state::Warning{state::Warning::CachedValues{"GONE.xlsx", 1}},
                                         state::Warning{state::Warning::PendingRecalculation{}}});
  std::vector<std::string> texts;
  for (const auto& w : target) texts.push_back(warning_text(w));
  EXPECT_EQ(texts, (std::vector<std::string>{"external_values_frozen Gone.xlsx 5", "external_values_frozen GONE.xlsx 1",
                                             "calculation_pending"}));
}

// ---- Base run and preflight --------------------------------------------------------------------

BaseRun base_of(engine_core::merge::Merged& merged, calc::volatiles::Volatiles v = {}) {
  auto engine = calc::inhouse::InHouse::compile(merged);
  EXPECT_TRUE(engine.has_value());
  if (!engine) std::abort();
  return BaseRun::from_plan(std::move(*engine), std::move(v));
}

TEST(BaseRun, RandomVolatileAndDownstreamCells) {
  auto merged = sim::testing::merged_of(
      {book("Book.xlsx", {"S"},
            {value_cell("S", "A1", num(1)), formula_cell("S", "B1", "=RAND()"), formula_cell("S", "B2", "=B1*2"),
             formula_cell("S", "B3", "=NOW()"), formula_cell("S", "B4", "=TODAY()"),
             formula_cell("S", "B5", "=INDIRECT(\"B2\")+1"), formula_cell("S", "B6", "=A1+1"),
             formula_cell("S", "B7", "=B6")})});
  const BaseRun base = base_of(merged);
  const auto id = [](const char* a) { return at("Book.xlsx", "S", a); };
  EXPECT_EQ(base.random_cells(), (std::vector<engine_core::graph::CellId>{id("B1")}));
  EXPECT_EQ(base.volatile_cells(), (engine_core::graph::CellSet{id("B1"), id("B2"), id("B3"), id("B5")}));
  EXPECT_EQ(base.downstream_of(std::vector{id("A1")}), (engine_core::graph::CellSet{id("A1"), id("B6"), id("B7")}));
  // A keyed source of seed 0 stood in for the missing one; its draws were recorded.
  ASSERT_EQ(base.draws.size(), 1u);
  const auto v = base.value(id("B1"));
  ASSERT_TRUE(v && v->as<Scalar::Number>());
  EXPECT_EQ(v->as<Scalar::Number>()->value, sim::implicit::keyed(0, ~std::uint64_t{0}, base.draws[0]));
  auto layout = base.implicit_layout(16);
  EXPECT_EQ(layout.cells, (std::vector<engine_core::graph::CellId>{id("B1")}));
  const engine_core::graph::CellSet reach{id("B2")};
  layout.retain([&](const auto&, const engine_core::graph::CellId& c) { return reach.contains(c); });
  EXPECT_TRUE(layout.draws.empty());
}

TEST(BaseRun, NoRandomFormulasNoDraws) {
  auto merged = sim::testing::merged_of({book("Book.xlsx", {"S"}, {formula_cell("S", "A1", "=1+2", num(3))})});
  const BaseRun base = base_of(merged);
  EXPECT_TRUE(base.draws.empty());
  EXPECT_TRUE(base.volatile_cells().empty());
  EXPECT_TRUE(base.implicit_layout(16).draws.empty());
  const auto report = base.compare(merged.cells, {});
  EXPECT_EQ(report.compared, 1u);
  EXPECT_TRUE(report.divergences.empty());
}

TEST(BaseRun, Preflight) {
  const double rel = 1 + 5e-7;
  auto merged = sim::testing::merged_of(
      {book("Book.xlsx", {"S"},
            {value_cell("S", "A1", num(1)), formula_cell("S", "B1", "=IRR({-100,110})", num(0.1 * rel)),
             formula_cell("S", "B2", "=RATE(1,0,-100,110)", num(0.1 * rel)),
             formula_cell("S", "B3", "=SUM(1,2)", num(3 * rel)), formula_cell("S", "B4", "=_xll.ADDIN(1)", num(5)),
             formula_cell("S", "B5", "=RAND()", num(0.5)), formula_cell("S", "B6", "=B5*2", num(9)),
             formula_cell("S", "B7", "=INDIRECT(\"B5\")", num(9)), formula_cell("S", "B8", "=TODAY()", num(45000)),
             formula_cell("S", "B9", "=DATEDIF(1,400,\"YD\")", num(34)), formula_cell("S", "C1", "=1+1"),
             formula_cell("S", "C2", "=\"a \"", Scalar::text(" a"))})});
  const BaseRun base = base_of(merged);
  const auto report = base.compare(merged.cells, base.volatile_cells());
  std::vector<std::string> divergent;
  for (const auto& d : report.divergences) divergent.push_back(d.cell + " " + d.computed);
  ASSERT_GE(divergent.size(), 2u);
  EXPECT_EQ(divergent[0], "B3 3");
  EXPECT_TRUE(std::find(divergent.begin(), divergent.end(),
                        "B9 unsupported: " + base.value(at("Book.xlsx", "S", "B9")).error()) != divergent.end());
  for (const auto& d : divergent) {
    EXPECT_FALSE(d.starts_with("B1 ") || d.starts_with("B2 ") || d.starts_with("B4") || d.starts_with("B6") ||
                 d.starts_with("B7") || d.starts_with("C2"))
        << d;
  }
  EXPECT_EQ(report.held, 1u);
  EXPECT_EQ(report.excepted, 3u);  // B5, B6 and B7, which reads B5 through INDIRECT
  EXPECT_EQ(report.uncached, 2u);  // C1, and the add-in call the engine cannot name
  EXPECT_EQ(report.compared, 6u);  // B1 B2 B3 B8 B9 C2: TODAY is compared
}

// ---- Plans --------------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::uint64_t>>& events() {
  static std::vector<std::pair<std::string, std::uint64_t>> e;
  return e;
}
void record(std::string_view label, std::uint64_t n) { events().emplace_back(std::string(label), n); }

TEST(Plan, NotesLiveFrozenAndMarks) {
  auto merged = sim::testing::merged_of(
      {book("Book.xlsx", {"S"},
            {value_cell("S", "A1", num(1)), formula_cell("S", "B1", "=rand()*2"), formula_cell("S", "B2", "=B1+1"),
             formula_cell("S", "B3", "=NOW()"), formula_cell("S", "B4", "=INDIRECT(\"A1\")"),
             formula_cell("S", "B5", "=1+"), formula_cell("S", "B6", "=A1*3"), formula_cell("S", "B7", "=B6+1")})});
  const auto id = [](const char* a) { return at("Book.xlsx", "S", a); };
  engine_core::profile::set_sink(&record);
  ASSERT_TRUE(engine_core::profile::enabled());
  events().clear();
  const auto items = sim::prune::model_items(merged);
  const auto aliases = workbook::scope::spill_aliases(merged);
  const std::vector roots{id("A1")};
  const auto plan = sim::prune::plan_inner(items, *merged.books, aliases, roots, nullptr);
  std::vector<std::string> names;
  for (const auto& [n, v] : events())
    if (n.starts_with("prune.")) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"prune.begin", "prune.scanned", "prune.graph", "prune.before_downstream",
                                             "prune.live", "prune.frozen", "prune.cycles"}));
  using Notes = std::vector<sim::prune::Note>;
  EXPECT_EQ(plan.random_notes, (Notes{{id("B1"), "RAND draws a fresh uniform every trial"}}));
  EXPECT_EQ(plan.volatile_notes,
            (Notes{{id("B3"), "NOW is volatile \u2014 Excel re-evaluates it every recalculation"}}));
  EXPECT_EQ(plan.runtime_notes, (Notes{{id("B4"), "INDIRECT builds its reference at runtime"}}));
  EXPECT_EQ(plan.unresolved_notes, (Notes{{id("B4"), "INDIRECT target has no base-run dependency evidence"}}));
  ASSERT_EQ(plan.unparsed.size(), 1u);
  EXPECT_TRUE(plan.unparsed[0].second.ends_with(": 1+")) << plan.unparsed[0].second;
  EXPECT_EQ(plan.live, (engine_core::graph::CellSet{id("A1"), id("B1"), id("B2"), id("B3"), id("B4"), id("B5"),
                                                    id("B6"), id("B7")}));
  EXPECT_FALSE(plan.before);

  // With base-run evidence INDIRECT's reads are known, and NOW alone stays out of `before`.
  merged.cells[1].hold(num(0));  // B1 no longer random
  std::vector<std::pair<std::string, std::uint64_t>> freeze_events;
  auto m2 = sim::testing::merged_of(
      {book("Book.xlsx", {"S"},
            {value_cell("S", "A1", num(1)), value_cell("S", "A2", num(2)), formula_cell("S", "B3", "=NOW()"),
             formula_cell("S", "B4", "=INDIRECT(\"A2\")"), formula_cell("S", "B6", "=B3+1")})});
  const BaseRun base = base_of(m2);
  const auto evidence = sim::pipeline::evidence_plan(m2, roots, base, {});
  EXPECT_EQ(evidence.runtime_notes, (Notes{{id("B4"), "reference selected at runtime"}}));
  EXPECT_TRUE(evidence.unresolved_notes.empty());
  EXPECT_EQ(evidence.resolved_runtime, 1u);
  ASSERT_TRUE(evidence.before);
  EXPECT_FALSE(evidence.before->contains(id("B3")));
  EXPECT_TRUE(evidence.live.contains(id("B3")));
  EXPECT_TRUE(evidence.live.contains(id("B6")));
  EXPECT_FALSE(evidence.live.contains(id("B4")));  // it reads A2, which never changes
}

TEST(Plan, FreezeMarksAndPruneHoldsNumbersOnly) {
  auto merged =
      sim::testing::merged_of({book("Book.xlsx", {"S"},
                                    {value_cell("S", "A1", num(1)), formula_cell("S", "B1", "=2+3"),
                                     formula_cell("S", "B2", "=\"t\"&\"x\""), formula_cell("S", "B3", "=A1*B1")})});
  const auto id = [](const char* a) { return at("Book.xlsx", "S", a); };
  const std::vector roots{id("A1")};
  const BaseRun base = base_of(merged);
  const auto pruned = sim::pipeline::prune_in_place(merged, roots, base);
  EXPECT_EQ(pruned.held, 1u);
  EXPECT_EQ(merged.held.at(id("B1")), "2+3");
  EXPECT_FALSE(merged.held.contains(id("B2")));  // a text stays a formula
  EXPECT_FALSE(merged.held.contains(id("B3")));  // live

  auto m2 = sim::testing::merged_of({book("Book.xlsx", {"S"}, {formula_cell("S", "B1", "=2+3")})});
  engine_core::profile::set_sink(&record);
  events().clear();
  sim::pipeline::freeze(m2, {}, {}, {}, {});
  std::vector<std::string> names;
  for (const auto& [n, v] : events())
    if (n.starts_with("freeze.")) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"freeze.begin", "freeze.formulas", "freeze.spills", "freeze.plan"}));
  // Without a cached value the constant stays a formula.
  EXPECT_FALSE(m2.cells[0].content.held());
}

TEST(Plan, UnsettledReferenceAddsTheRoots) {
  // The INDIRECT's target text depends on the assumption: the trials may read other cells.
  auto merged = sim::testing::merged_of(
      {book("Book.xlsx", {"S"},
            {value_cell("S", "A1", num(1)), value_cell("S", "C1", num(5)), value_cell("S", "C2", num(6)),
             formula_cell("S", "B1", "=INDIRECT(\"C\"&A1)"), formula_cell("S", "B2", "=B1*2")})});
  const auto id = [](const char* a) { return at("Book.xlsx", "S", a); };
  const BaseRun base = base_of(merged);
  const std::vector roots{id("A1")}, forecasts{id("B2")};
  const auto reach = sim::pipeline::calculation_reach(merged, base, forecasts, roots, {}, {});
  EXPECT_TRUE(reach.unsettled);
  EXPECT_TRUE(reach.everything);
  EXPECT_TRUE(sim::pipeline::forecast_reach(merged, base, forecasts, roots).contains(id("A1")));
}

// The plan and the reach after the base run use the engine's own graph when it is the graph of
// their inputs. Each case compares them with a graph built anew from the engine's formulas, the
// roots given apart: an assumption held as a value inside a range a formula reads must still
// make that reader live and lie in the reach.
TEST(Plan, EngineGraphGivesTheSamePlanAndReach) {
  struct Case {
    const char* name;
    std::vector<engine_core::merge::Cell> cells;
    std::vector<const char*> live;  // cells that must be live
    const char* forecast;           // a forecast that reads the root
  };
  const std::vector<Case> cases = {
      {"a root inside a range a formula reads",
       {value_cell("S", "A1", num(1)), value_cell("S", "A2", num(2)), formula_cell("S", "B1", "=SUM(A1:A2)"),
        formula_cell("S", "B2", "=B1*2"), formula_cell("S", "B3", "=5+1")},
       {"B1", "B2"},
       "B2"},
      {"a root read only as a single cell",
       {value_cell("S", "A1", num(1)), value_cell("S", "C1", num(3)), formula_cell("S", "B1", "=SUM(C1:C2)+A1"),
        formula_cell("S", "B2", "=SUM(C1:C2)"), formula_cell("S", "B3", "=B2+B1")},
       {"B1", "B3"},
       "B3"},
      {"a formula that does not parse",
       {value_cell("S", "A1", num(1)), formula_cell("S", "B1", "=A1+1"), formula_cell("S", "B2", "=1+"),
        formula_cell("S", "B3", "=B1+B2")},
       {"B1", "B3"},
       "B3"},
      {"a reference selected at runtime",
       {value_cell("S", "A1", num(1)), value_cell("S", "C1", num(3)), formula_cell("S", "B1", "=INDIRECT(\"C1\")*2"),
        formula_cell("S", "B2", "=A1+B1"), formula_cell("S", "B3", "=C1*4")},
       {"B2"},
       "B2"},
      {"random, clock and runtime calls among formulas of one shape",
       {value_cell("S", "A1", num(1)), value_cell("S", "C1", num(3)), value_cell("S", "C2", num(4)),
        value_cell("S", "C3", num(5)), formula_cell("S", "B1", "=RAND()*C1"), formula_cell("S", "B2", "=RAND()*C2"),
        formula_cell("S", "B3", "=RAND()*C3"), formula_cell("S", "D1", "=C1*2"), formula_cell("S", "D2", "=C2*2"),
        formula_cell("S", "D3", "=C3*2"), formula_cell("S", "E1", "=NOW()+D1"), formula_cell("S", "E2", "=D2+1"),
        formula_cell("S", "E3", "=OFFSET(C1,1,0)+D3"), formula_cell("S", "F1", "=A1+B2+E1+E3")},
       {"B1", "B2", "B3", "E1", "F1"},
       "F1"},
  };
  const auto id = [](const char* a) { return at("Book.xlsx", "S", a); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = sim::testing::merged_of({book("Book.xlsx", {"S"}, c.cells)});
    const BaseRun base = base_of(merged);
    const std::vector roots{id("A1")}, forecasts{id(c.forecast)};
    const auto aliases = workbook::scope::spill_aliases(merged);
    const auto trees = base.engine.model().trees();
    std::vector<engine_core::graph::Item> items;
    for (const auto& t : trees) items.push_back(engine_core::graph::Item::parsed(t.cell, *t.tree, t.delta));

    const auto fresh = sim::prune::plan_inner(items, *merged.books, aliases, roots, &base.dynamic());
    const auto plan = sim::pipeline::evidence_plan(merged, roots, base, {});
    EXPECT_EQ(plan.live, fresh.live);
    EXPECT_EQ(plan.before, fresh.before);
    EXPECT_EQ(plan.frozen, fresh.frozen);
    EXPECT_EQ(plan.cycles, fresh.cycles);
    EXPECT_EQ(plan.runtime_notes, fresh.runtime_notes);
    EXPECT_EQ(plan.unresolved_notes, fresh.unresolved_notes);
    EXPECT_EQ(plan.unparsed, fresh.unparsed);
    EXPECT_EQ(plan.resolved_runtime, fresh.resolved_runtime);
    EXPECT_EQ(plan.graph_cells, fresh.graph_cells);
    for (const char* cell : c.live) EXPECT_TRUE(plan.live.contains(id(cell))) << cell;

    for (const auto& f : base.engine.model().graph->failures())
      items.push_back(engine_core::graph::Item::failed(f.cell, f.text, f.error));
    engine_core::graph::ExtraEdges complete;
    for (const auto& d : base.dynamic())
      if (d.complete) complete[d.cell] = d.reads;
    const auto graph = engine_core::graph::Graph::build_ids(items, *merged.books, aliases, roots);
    const auto reach = sim::pipeline::calculation_reach(merged, base, forecasts, roots, {}, {});
    EXPECT_EQ(reach.cells, graph.upstream(workbook::scope::seeds(forecasts, aliases), false, complete));
    EXPECT_TRUE(reach.cells.contains(id("A1")));
    // The engine's graph is left as it was: a second plan agrees with the first.
    EXPECT_EQ(sim::pipeline::evidence_plan(merged, roots, base, {}).live, plan.live);
  }
}

// The freezing builds its graph without the roots, as the compile builds its own, a root that an
// area holds reaching that area's readers by an added edge: it holds exactly the cells a plan over
// a graph with the roots finds frozen, and hands its graph on, the compile's own, when it holds none.
TEST(Plan, FreezeHoldsWhatAGraphWithTheRootsFindsFrozen) {
  struct Case {
    const char* name;
    std::vector<engine_core::merge::Cell> cells;
    std::vector<const char*> roots;
    std::vector<const char*> held;
  };
  const std::vector<Case> cases = {
      {"a root inside a range a formula reads",
       {value_cell("S", "A1", num(1)), value_cell("S", "A2", num(2)), formula_cell("S", "B1", "=SUM(A1:A2)", num(3)),
        formula_cell("S", "B2", "=B1*2", num(6)), formula_cell("S", "B3", "=5+1", num(6))},
       {"A2"},
       {"B3"}},
      {"a root read as a single cell",
       {value_cell("S", "A1", num(1)), formula_cell("S", "B1", "=A1*2", num(2)), formula_cell("S", "B2", "=7*2", num(14))},
       {"A1"},
       {"B2"}},
      {"roots in ranges, a formula and a cell nothing reads among them",
       {value_cell("S", "A1", num(1)), value_cell("S", "A2", num(2)), value_cell("S", "A3", num(3)),
        formula_cell("S", "B1", "=SUM(A2:A3)", num(5)), formula_cell("S", "B2", "=A1+1", num(2)),
        formula_cell("S", "C1", "=B2*2", num(4)), formula_cell("S", "C2", "=SUM(B1:B1)+1", num(6)),
        formula_cell("S", "C3", "=COUNT(D1:D9)", num(0)), formula_cell("S", "D1", "=1+1", num(2))},
       {"A3", "B2", "D5"},
       {"D1"}},
      {"a root only a reference-only use reads",
       {value_cell("S", "A1", num(1)), formula_cell("S", "B1", "=ROWS(A1:A4)", num(4)),
        formula_cell("S", "B2", "=B1*2", num(8))},
       {"A1"},
       {}},
      {"nothing frozen",
       {value_cell("S", "A1", num(1)), formula_cell("S", "B1", "=A1*2", num(2)), formula_cell("S", "B2", "=B1+1", num(3))},
       {"A1"},
       {}},
  };
  const auto id = [](const char* a) { return at("Book.xlsx", "S", a); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = sim::testing::merged_of({book("Book.xlsx", {"S"}, c.cells)});
    const auto before = sim::testing::merged_of({book("Book.xlsx", {"S"}, c.cells)});
    std::vector<engine_core::graph::CellId> roots;
    for (const char* r : c.roots) roots.push_back(id(r));
    const auto items = sim::prune::model_items(before);
    const auto aliases = workbook::scope::spill_aliases(before);
    const auto plan = sim::prune::plan_inner(items, *before.books, aliases, roots, nullptr);
    std::vector<engine_core::graph::CellId> frozen, want;
    for (const auto& item : items)
      if (!plan.live.contains(item.cell)) frozen.push_back(item.cell);
    for (const char* h : c.held) want.push_back(id(h));
    EXPECT_EQ(frozen, want);

    const auto out = sim::pipeline::freeze(merged, roots, {}, {}, {});
    std::vector<engine_core::graph::CellId> held;
    for (const auto& [cell, text] : merged.held) held.push_back(cell);
    EXPECT_EQ(held, want);
    ASSERT_EQ(out.graph.graph != nullptr, want.empty());
    if (!out.graph.graph) continue;
    const auto own = engine_core::graph::Graph::build_ids(items, *before.books, aliases);
    const auto& g = *out.graph.graph;
    EXPECT_TRUE(std::equal(g.nodes().identities().begin(), g.nodes().identities().end(),
                           own.nodes().identities().begin(), own.nodes().identities().end()));
    EXPECT_EQ(g.areas().size(), own.areas().size());
    for (const auto& item : items) EXPECT_EQ(g.precedents(item.cell), own.precedents(item.cell));
    EXPECT_EQ(out.graph.aliases, aliases);
  }
}

// ---- Lotus inference ------------------------------------------------------------------------------

TEST(Lotus, Inference) {
  // Every base run draws the one RAND cell once: the draws count the extra base runs.
  struct Counting final : calc::volatiles::RandomSource {
    mutable std::atomic<int> calls{0};
    double uniform(std::uint64_t, const calc::volatiles::Draw&) const override {
      ++calls;
      return 0.5;
    }
  };
  const auto run = [](std::vector<engine_core::merge::Cell> cells, std::vector<std::string> lotus = {}) {
    cells.push_back(formula_cell("Sheet2", "Z1", "=RAND()"));
    auto counting = std::make_shared<Counting>();
    calc::volatiles::Volatiles v;
    v.random = counting;
    MergeSource s = book("Book.xlsx", {"Sheet1", "Sheet2"}, std::move(cells));
    s.lotus_sheets = std::move(lotus);
    auto merged = sim::testing::merged_of({s});
    BaseRun base = base_of(merged, v);
    auto report = base.compare(merged.cells, base.volatile_cells());
    const std::size_t before = report.divergences.size();
    const int first = counting->calls.load();
    auto inferred = sim::pipeline::infer_lotus(merged, v, std::move(base), std::move(report));
    std::vector<std::string> sheets;
    for (const auto& k : inferred.sheets) sheets.push_back(k.sheet());
    return fmt::format("{} -> {} [{}] lotus={} runs={}", before, inferred.report.divergences.size(), join(sheets),
                       merged.lotus_sheets.size(), counting->calls.load() / first - 1);
  };
  const auto text5 = value_cell("Sheet1", "A1", Scalar::text("5"));
  EXPECT_EQ(run({value_cell("Sheet1", "A1", num(5)), formula_cell("Sheet1", "B1", "=A1+1", num(6))}),
            "0 -> 0 [] lotus=0 runs=0");
  EXPECT_EQ(run({text5, formula_cell("Sheet1", "B1", "=A1+1", num(1))}), "1 -> 0 [Sheet1] lotus=1 runs=1");
  // B1 on Sheet2 diverges only because its precedent on Sheet1 does: Sheet2 is no candidate.
  EXPECT_EQ(
      run({text5, formula_cell("Sheet1", "B1", "=A1+1", num(1)), formula_cell("Sheet2", "B1", "=Sheet1!B1*2", num(2))}),
      "2 -> 0 [Sheet1] lotus=1 runs=1");
  // Lotus rules would make an agreeing cell disagree: nothing is switched.
  EXPECT_EQ(run({text5, formula_cell("Sheet1", "B1", "=A1+1", num(1)), formula_cell("Sheet1", "B2", "=A1*1", num(5))}),
            "1 -> 1 [] lotus=0 runs=1");
  // A sheet already evaluated by Lotus rules is never a candidate again.
  EXPECT_EQ(run({value_cell("Sheet1", "A1", Scalar::text("x")), formula_cell("Sheet1", "B1", "=A1&\"y\"", num(1))},
                {"Sheet1"}),
            "1 -> 1 [] lotus=1 runs=0");
  // Two candidate sheets, one explained: the retry keeps only the confirmed one.
  EXPECT_EQ(run({text5, formula_cell("Sheet1", "B1", "=A1+1", num(1)), formula_cell("Sheet2", "C1", "=2+2", num(5))}),
            "2 -> 1 [Sheet1] lotus=1 runs=2");
}

TEST(Lotus, NoticeInAndOutOfReach) {
  const auto s1 = engine_core::books::SheetKey::make("Book.xlsx", "Sheet1");
  const auto s2 = engine_core::books::SheetKey::make("Book.xlsx", "Sheet2");
  sim::pipeline::Reach reach;
  reach.cells = {at("Book.xlsx", "Sheet1", "A1")};
  const std::vector cells{at("Book.xlsx", "Sheet1", "A1"), at("Book.xlsx", "Sheet2", "A1")};
  const auto out = sim::preparation::lotus(std::vector{s1, s2}, reach, cells);
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(warning_text(out.warnings[0]), "lotus_inferred Sheet1 (Book.xlsx)");
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0].sheet, "Sheet2");
  EXPECT_EQ(out.diagnostics[0].level, "warning");
}

// ---- Pruning keeps results ---------------------------------------------------------------------------

// A generated model: assumptions on Inputs!A1:A4, a RAND cell, constants and a block of
// formulas across two sheets mixing arithmetic, IF, SUM over ranges, INDIRECT and OFFSET.
std::vector<MergeSource> generated(std::uint64_t seed) {
  sim::rng::Rng rng(seed);
  const auto pick = [&](std::uint64_t n) { return static_cast<std::size_t>(rng.next() % n); };
  std::vector<engine_core::merge::Cell> cells;
  for (int i = 1; i <= 4; ++i) cells.push_back(value_cell("Inputs", fmt::format("A{}", i), num(i)));
  for (int i = 1; i <= 6; ++i) cells.push_back(value_cell("Inputs", fmt::format("C{}", i), num(10 * i + 1)));
  cells.push_back(formula_cell("Inputs", "B1", "=RAND()"));
  std::vector<std::string> refs{"Inputs!A1", "Inputs!A2", "Inputs!A3", "Inputs!A4",
                                "Inputs!B1", "Inputs!C1", "Inputs!C2", "Inputs!C5"};
  for (int i = 1; i <= 24; ++i) {
    const std::string a = refs[pick(refs.size())], b = refs[pick(refs.size())];
    std::string f;
    switch (pick(6)) {
      case 0: f = fmt::format("={}*{}+{}", a, b, i); break;
      case 1: f = fmt::format("=IF({}>{},{}-1,{}/2)", a, b, a, b); break;
      case 2: f = fmt::format("=SUM(Inputs!C1:C{})+{}", 1 + pick(6), a); break;
      case 3: f = fmt::format("=INDIRECT(\"Inputs!C{}\")*{}", 1 + pick(6), a); break;
      case 4: f = fmt::format("=OFFSET(Inputs!C1,{},0)+{}", pick(6), b); break;
      default: f = fmt::format("={}+{}", a, i); break;
    }
    const std::string cell = fmt::format("D{}", i);
    cells.push_back(formula_cell("Calc", cell, f));
    refs.push_back("Calc!" + cell);
  }
  return {book("Gen.xlsx", {"Inputs", "Calc"}, std::move(cells))};
}

// Every formula's cached value is the engine's own.
void cache_own_values(engine_core::merge::Merged& merged, const BaseRun& base) {
  for (auto& cell : merged.cells)
    if (!cell.content.held())
      if (const auto id = cell.id())
        if (auto v = base.value(*id)) cell.cached = *v;
}

TEST(Prune, KeepsForecastsBitForBit) {
  const auto id = [](const char* s, std::string a) { return at("Gen.xlsx", s, a); };
  const std::vector roots{id("Inputs", "A1"), id("Inputs", "A2"), id("Inputs", "A3"), id("Inputs", "A4")};
  for (std::uint64_t model = 1; model <= 4; ++model) {
    auto sources = generated(model);
    auto merged = sim::testing::merged_of(sources);
    const auto forecasts = std::vector{id("Calc", "D24"), id("Calc", "D20"), id("Calc", "D13")};
    auto random = std::make_shared<const sim::testing::HashSource>(model);
    calc::volatiles::Volatiles v;
    v.random = random;
    BaseRun base = base_of(merged, v);
    cache_own_values(merged, base);
    const auto pruned = sim::pipeline::prune_in_place(merged, roots, base);
    auto small = calc::inhouse::InHouse::replan(base.engine, merged);
    ASSERT_TRUE(small.has_value()) << small.error();
    // The trial engine holds only live formulas, and most of the model was frozen.
    for (const auto& t : small->model().trees()) EXPECT_TRUE(pruned.live.contains(t.cell)) << t.cell.display();
    EXPECT_GT(pruned.held, 0u);
    EXPECT_LT(small->model().steps.size(), base.engine.model().steps.size());
    auto full_scratch = base.engine.scratch();
    auto small_scratch = small->scratch();
    calc::inhouse::InHouse::set_volatiles(full_scratch, v);
    calc::inhouse::InHouse::set_volatiles(small_scratch, v);
    sim::rng::Rng draw(model * 977);
    for (std::uint64_t trial = 0; trial < 24; ++trial) {
      full_scratch.env.trial = small_scratch.env.trial = trial;
      for (const auto& r : roots) {
        const double x = draw.uniform() * 10 - 2;
        ASSERT_TRUE(base.engine.set(full_scratch, r, x));
        ASSERT_TRUE(small->set(small_scratch, r, x));
      }
      base.engine.run(full_scratch);
      small->run(small_scratch);
      for (const auto& f : forecasts) {
        const auto a = base.engine.value(full_scratch, f), b = small->value(small_scratch, f);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) continue;
        ASSERT_EQ(a->kind(), b->kind()) << model << " " << f.display();
        if (const auto* n = a->as<Scalar::Number>()) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(n->value),
                    std::bit_cast<std::uint64_t>(b->as<Scalar::Number>()->value))
              << "model " << model << " trial " << trial << " " << f.display();
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(Resolve, ReaderReasons) {
  struct Case {
    const char* formula;
    const char* reason;  // empty: resolved
  };
  const std::vector<Case> cases{
      {"=MC_NORMAL(F1,1,5)", ""},
      {"=MC_NORMAL(F9,1,5)", "which is empty (cell Sheet1!F9)"},
      {"=MC_NORMAL(F2,1,5)", "which holds the text \"x\", not a number (cell Sheet1!F2)"},
      {"=MC_NORMAL(F3,1,5)", "which holds TRUE, not a number (cell Sheet1!F3)"},
      {"=MC_NORMAL(B1,1,5)",
       "which depends on an assumption and so changes every trial. A parameter may read only cells that stay fixed "
       "during the simulation (cell Sheet1!B1)"},
      {"=MC_NORMAL(G1,1,5)",
       "which depends on an assumption and so changes every trial. A parameter may read only "
       "cells that stay fixed during the simulation (cell Sheet1!G1)"},
      {"=MC_NORMAL(F1:F2,1,5)", "which is a range of 2 cells; a parameter reads one"},
      {"=MC_NORMAL(F4,1,5)", "which holds #DIV/0!, not a number (cell Sheet1!F4)"},
      {"=MC_NORMAL(F5,1,5)", "(cell Sheet1!F5)"},
  };
  for (const auto& c : cases) {
    auto merged = sim::testing::merged_of(
        {book("Book.xlsx", {"Sheet1"},
              {formula_cell("Sheet1", "A1", "=MC_NORMAL(10,1,10)", num(10)),
               formula_cell("Sheet1", "B1", "=A1*2", num(20)), value_cell("Sheet1", "F1", num(7)),
               value_cell("Sheet1", "F2", Scalar::text("x")), value_cell("Sheet1", "F3", Scalar::boolean(true)),
               formula_cell("Sheet1", "F4", "=1/0"), formula_cell("Sheet1", "F5", "=DATEDIF(1,400,\"YD\")"),
               formula_cell("Sheet1", "G1", "=RAND()"), formula_cell("Sheet1", "A2", c.formula, num(5))})});
    auto discovered = sim::discover::from_cells(merged);
    ASSERT_EQ(discovered.pending.size(), 1u) << c.formula;
    const BaseRun base = base_of(merged);
    const auto failed = sim::discover::resolve(discovered, merged, base);
    EXPECT_TRUE(discovered.pending.empty());
    if (*c.reason == '\0') {
      EXPECT_TRUE(failed.empty()) << c.formula;
      EXPECT_TRUE(discovered.assumptions.contains(at("Book.xlsx", "Sheet1", "A2")));
      continue;
    }
    ASSERT_EQ(failed.size(), 1u) << c.formula;
    EXPECT_TRUE(failed[0].error.message.ends_with(c.reason)) << failed[0].error.message;
    if (std::string_view(c.formula).find("F5") != std::string_view::npos) {
      const std::string refusal = base.value(at("Book.xlsx", "Sheet1", "F5")).error();
      EXPECT_TRUE(failed[0].error.message.ends_with("which could not be computed: " + refusal + " (cell Sheet1!F5)"))
          << failed[0].error.message;
    }
  }
}

}  // namespace
