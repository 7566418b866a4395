// The engine facade over merged workbooks: compile, inputs, runs, readings, refusals,
// spills, dynamic references, replanning, and workers running one engine at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "calc/eval/array_bound.h"
#include "calc/eval/worker.h"
#include "calc/model/fast.h"
#include "engine_core/text/parser.h"
#include "model_support.h"

namespace calc::testing {
namespace {

using inhouse::InHouse;

const char* const kB1 = "Book1.xlsx";
const char* const kB2 = "Book2.xlsx";

std::string read(const InHouse& e, const inhouse::Scratch& s, const CellId& c) { return reading_text(e.value(s, c)); }

// A cell of sheet S and what reading it gives.
struct CellReading {
  const char* cell;
  const char* reading;
};

// The scratches of a rerun check: `reused` ran a trial with the workbook's values, then one at
// S!A1 = 7.25; `fresh` ran only the second. No run may depend on the trial before it.
// `after_first` looks at `reused` between its two trials.
struct TwoTrials {
  inhouse::Scratch reused;
  inhouse::Scratch fresh;
};
TwoTrials two_trials(const InHouse& e, const std::function<void(const inhouse::Scratch&)>& after_first = {}) {
  TwoTrials t{e.scratch(), e.scratch()};
  const CellId a1 = at(kB1, "S", "A1");
  e.run(t.reused);
  if (after_first) after_first(t.reused);
  EXPECT_TRUE(e.set(t.reused, a1, 7.25).has_value());
  e.run(t.reused);
  EXPECT_TRUE(e.set(t.fresh, a1, 7.25).has_value());
  e.run(t.fresh);
  return t;
}

// ---- Two workbooks, inputs and outputs -----------------------------------------------------

std::vector<Source> two_books() {
  return {book(kB1, {"Sheet1"},
               {value_cell("Sheet1", "A1", Scalar::number(1)), formula_cell("Sheet1", "A2", "=A1*2"),
                formula_cell("Sheet1", "A3", "=[Book2.xlsx]Data!B1+A2"), formula_cell("Sheet1", "A4", "=B4+1"),
                value_cell("Sheet1", "B4", Scalar::number(41))}),
          book(kB2, {"Data"},
               {value_cell("Data", "B1", Scalar::number(10)), formula_cell("Data", "B2", "=B1+[Book1.xlsx]Sheet1!A2"),
                formula_cell("Data", "B3", "=INDIRECT(\"[Book1.xlsx]Sheet1!A3\")*1")})};
}

TEST(InHouse, TwoWorkbooksTakeInputsAndReportValues) {
  const InHouse e = engine_of(two_books());
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "Sheet1", "A3")), "Number 12");
  EXPECT_EQ(read(e, s, at(kB2, "Data", "B2")), "Number 12");
  EXPECT_EQ(read(e, s, at(kB2, "Data", "B3")), "Number 12");  // INDIRECT text naming the other workbook
  EXPECT_EQ(read(e, s, at(kB1, "Sheet1", "A4")), "Number 42");

  ASSERT_TRUE(e.set(s, at(kB1, "Sheet1", "A1"), 5).has_value());
  EXPECT_EQ(read(e, s, at(kB1, "Sheet1", "A1")), "Number 5");  // set, before any run
  e.run(s);
  // Exactly the cells downstream of A1 change.
  EXPECT_EQ(read(e, s, at(kB1, "Sheet1", "A2")), "Number 10");
  EXPECT_EQ(read(e, s, at(kB1, "Sheet1", "A3")), "Number 20");
  EXPECT_EQ(read(e, s, at(kB2, "Data", "B2")), "Number 20");
  EXPECT_EQ(read(e, s, at(kB2, "Data", "B3")), "Number 20");
  EXPECT_EQ(read(e, s, at(kB1, "Sheet1", "A4")), "Number 42");
  EXPECT_EQ(read(e, s, at(kB2, "Data", "B1")), "Number 10");
  EXPECT_EQ(read(e, s, at(kB1, "Sheet1", "Z99")), "Empty");
}

// The graph of the parsed formulas a caller built becomes the model's own only where the
// compile's graph would be the same; either way the engine is the one compiled without it.
TEST(InHouse, TakesTheCallersGraphOnlyWhereItIsTheCompilesOwn) {
  namespace graph = engine_core::graph;
  struct Case {
    const char* name;
    std::vector<engine_core::merge::Cell> more;
    bool taken;
    bool fewer = false;          // the caller's graph leaves the last formula out
    bool other_aliases = false;  // the caller's graph has a spill alias the compile has not
  };
  const std::vector<Case> cases = {
      {"plain formulas", {}, true},
      {"a rectangle read, memoised by the compile",
       {formula_cell("S", "C1", "=SUM(A1:B2)*2"), formula_cell("S", "C2", "=C1+1")},
       true},
      {"a formula that does not parse", {formula_cell("S", "C1", "=1+"), formula_cell("S", "C2", "=B1+1")}, true},
      {"ISFORMULA answered by the compile", {formula_cell("S", "C1", "=IF(ISFORMULA(B2),A1,0)")}, false},
      {"a graph of fewer formulas", {}, false, true},
      {"a graph of other spill aliases", {}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<engine_core::merge::Cell> cells{value_cell("S", "A1", Scalar::number(1)),
                                                value_cell("S", "A2", Scalar::number(2)),
                                                formula_cell("S", "B1", "=A1*2"), formula_cell("S", "B2", "=A2*2+B1")};
    cells.insert(cells.end(), c.more.begin(), c.more.end());
    const std::vector<Source> sources{book(kB1, {"S"}, cells)};
    auto merged = engine_core::merge::merge(kB1, sources);
    auto plain = engine_core::merge::merge(kB1, sources);
    std::vector<graph::Item> items;
    for (const auto& cell : merged.cells) {
      const auto* f = cell.content.formula();
      const auto id = cell.id();
      if (!f || !f->tree || !id) continue;
      items.push_back(*f->tree ? graph::Item::parsed(*id, **f->tree, f->offset)
                               : graph::Item::failed(*id, f->tree->error().text, f->tree->error().message));
    }
    if (c.fewer) items.pop_back();
    graph::Prebuilt parsed;
    parsed.graph = std::make_shared<const graph::Graph>(graph::Graph::build_ids(items, *merged.books));
    if (c.other_aliases) parsed.aliases[at(kB1, "S", "D2")] = at(kB1, "S", "D1");
    // Watched, not held: a graph the compile turns down is let go before the model's own is built,
    // and the model's may then stand at the very address the caller's had.
    const std::weak_ptr<const graph::Graph> given = parsed.graph;

    auto e = InHouse::compile(merged, std::move(parsed));
    auto fresh = InHouse::compile(plain);
    ASSERT_TRUE(e.has_value() && fresh.has_value());
    EXPECT_EQ(!given.expired() && given.lock() == e->model().graph, c.taken);
    // Turned down, the caller's graph is freed at once rather than kept beside the model's own.
    EXPECT_EQ(given.expired(), !c.taken);
    const graph::Graph& g = *e->model().graph;
    const graph::Graph& f = *fresh->model().graph;
    ASSERT_EQ(e->model().steps.size(), fresh->model().steps.size());
    for (std::size_t i = 0; i < e->model().steps.size(); ++i) {
      const auto cell = e->model().external_id(e->model().steps[i].cell);
      EXPECT_EQ(cell, fresh->model().external_id(fresh->model().steps[i].cell));
      EXPECT_EQ(g.precedents(cell), f.precedents(cell)) << cell.display();
      EXPECT_EQ(g.downstream(std::vector{cell}, false), f.downstream(std::vector{cell}, false)) << cell.display();
    }
    EXPECT_EQ(g.nodes().keys().size(), f.nodes().keys().size());
    EXPECT_TRUE(std::equal(g.nodes().identities().begin(), g.nodes().identities().end(),
                           f.nodes().identities().begin(), f.nodes().identities().end()));
    EXPECT_EQ(g.failures(), f.failures());
    const auto order = g.topo_order();
    const auto fresh_order = f.topo_order();
    ASSERT_TRUE(order && fresh_order);
    EXPECT_EQ(*order, *fresh_order);
    auto s = e->scratch();
    auto t = fresh->scratch();
    e->run(s);
    fresh->run(t);
    for (const char* a : {"B1", "B2", "C1", "C2"})
      EXPECT_EQ(read(*e, s, at(kB1, "S", a)), read(*fresh, t, at(kB1, "S", a))) << a;
  }
}

TEST(InHouse, UnknownSheetsAndSecondCompile) {
  auto sources = two_books();
  auto merged = engine_core::merge::merge(kB1, sources);
  auto e = InHouse::compile(merged);
  ASSERT_TRUE(e.has_value()) << e.error();
  auto s = e->scratch();
  const CellId nowhere = at("Other.xlsx", "S", "A1");
  EXPECT_EQ(e->set(s, nowhere, 1).error(), "no sheet \"[Other.xlsx]S\" in the merged model");
  EXPECT_EQ(e->value(s, nowhere).error(), "no sheet \"[Other.xlsx]S\"");
  const auto again = InHouse::compile(merged);
  EXPECT_EQ(again.error(), "Book1.xlsx Sheet1!A2 was already compiled; the model owns its tree now");
}

// An input handle stores what `set` stores, for a cell with a dense place (read through a
// fixed reference) and for one without (read only through INDIRECT, or by nothing).
TEST(InHouse, InputHandlesStoreWhatSetStores) {
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(1)), formula_cell("S", "A2", "=A1*2"),
                                     formula_cell("S", "A3", "=INDIRECT(\"A5\")*3+A1")})});
  const CellId a1 = at(kB1, "S", "A1"), a5 = at(kB1, "S", "A5"), z9 = at(kB1, "S", "Z9");
  const auto h1 = e.input(a1), h5 = e.input(a5), h9 = e.input(z9);
  ASSERT_TRUE(h1 && h5 && h9);
  EXPECT_NE(h1->slot, InHouse::Input::kNoSlot);
  EXPECT_EQ(h5->slot, InHouse::Input::kNoSlot);
  EXPECT_EQ(e.input(at("Other.xlsx", "S", "A1")).error(), "no sheet \"[Other.xlsx]S\" in the merged model");
  auto by_handle = e.scratch();
  auto by_cell = e.scratch();
  for (const double x : {2.5, -1.0, 1e300}) {
    e.set(by_handle, *h1, x);
    e.set(by_handle, *h5, x + 1);
    e.set(by_handle, *h9, x);
    ASSERT_TRUE(e.set(by_cell, a1, x) && e.set(by_cell, a5, x + 1) && e.set(by_cell, z9, x));
    EXPECT_EQ(read(e, by_handle, a1), read(e, by_cell, a1));  // before the run
    e.run(by_handle);
    e.run(by_cell);
    for (const char* cell : {"A1", "A2", "A3", "A5", "Z9"})
      EXPECT_EQ(read(e, by_handle, at(kB1, "S", cell)), read(e, by_cell, at(kB1, "S", cell))) << cell << " " << x;
    if (x == 2.5) {
      EXPECT_EQ(read(e, by_handle, at(kB1, "S", "A3")), "Number 13");
    }
  }
}

// A formula cell set between runs keeps showing its last outcome until the next run, which
// computes it again, as it does for a cell the general evaluator placed.
TEST(InHouse, SettingAFormulaCellBetweenRunsLeavesItsOutcomeUntilTheNextRun) {
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(1)), formula_cell("S", "A2", "=A1*2"),
                                     formula_cell("S", "A3", "=A1&\"!\""), formula_cell("S", "A4", "=A2+1")})});
  auto s = e.scratch();
  e.run(s);
  for (const char* cell : {"A2", "A3"}) ASSERT_TRUE(e.set(s, at(kB1, "S", cell), 7).has_value());
  EXPECT_EQ(read(e, s, at(kB1, "S", "A2")), "Number 2");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A3")), "Text 1!");
  ASSERT_TRUE(e.set(s, at(kB1, "S", "A1"), 4).has_value());
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A2")), "Number 8");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A3")), "Text 4!");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A4")), "Number 9");
}

// A step refused in one run (its formula reads a cell that did not parse) and computed by its
// arithmetic program in the next shows each run's own outcome, also when the run generation
// wraps round to the number of the run that refused it; every step ends a run stamped.
TEST(InHouse, AStepRefusedInOneRunAndComputedInTheNextShowsEachOutcome) {
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(-1)), formula_cell("S", "C1", "=1+"),
                                     formula_cell("S", "B1", "=IF(A1>0,A1*2,C1)"), formula_cell("S", "B2", "=B1+1")})});
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "refused: depends on refused cell C1");
  EXPECT_EQ(read(e, s, at(kB1, "S", "B2")), "refused: depends on refused cell C1");
  ASSERT_TRUE(e.set(s, at(kB1, "S", "A1"), 1).has_value());
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "Number 2");
  EXPECT_EQ(read(e, s, at(kB1, "S", "B2")), "Number 3");
  for (std::uint32_t i = 0; i < e.model().steps.size(); ++i) EXPECT_EQ(e.model().stamp(s, i), s.generation);
  ASSERT_TRUE(e.set(s, at(kB1, "S", "A1"), -1).has_value());
  s.generation = 0;
  e.run(s);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B2")), "refused: depends on refused cell C1");
  s.generation = 0xFFFFFFFE;
  ASSERT_TRUE(e.set(s, at(kB1, "S", "A1"), 2).has_value());
  e.run(s);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "Number 4");
  EXPECT_EQ(read(e, s, at(kB1, "S", "B2")), "Number 5");
}

TEST(InHouse, CyclesAreRefusedWithTheirCells) {
  auto merged = engine_core::merge::merge(
      kB1, std::vector<Source>{book(kB1, {"S"}, {formula_cell("S", "A1", "=B1"), formula_cell("S", "B1", "=A1")})});
  EXPECT_EQ(InHouse::compile(merged).error(),
            "compiling the merged workbook: circular reference among 2 cells: [Book1.xlsx]S!A1 [Book1.xlsx]S!B1");
  auto self = engine_core::merge::merge(kB1, std::vector<Source>{book(kB1, {"S"}, {formula_cell("S", "A1", "=A1+1")})});
  EXPECT_EQ(InHouse::compile(self).error(),
            "compiling the merged workbook: circular reference among 1 cell: [Book1.xlsx]S!A1");
  std::vector<engine_core::merge::Cell> ring;
  for (int i = 1; i <= 7; ++i) ring.push_back(formula_cell("S", fmt::format("A{}", i), fmt::format("=A{}", i % 7 + 1)));
  auto seven = engine_core::merge::merge(kB1, std::vector<Source>{book(kB1, {"S"}, ring)});
  const auto refused = InHouse::compile(seven);
  EXPECT_EQ(refused.error(),
            "compiling the merged workbook: circular reference among 7 cells: [Book1.xlsx]S!A1 [Book1.xlsx]S!A2 "
            "[Book1.xlsx]S!A3 [Book1.xlsx]S!A4 [Book1.xlsx]S!A5");
}

TEST(InHouse, ValueCellWithoutAnAddressIsRefused) {
  auto merged = engine_core::merge::merge(kB1, std::vector<Source>{book(kB1, {"S"}, {formula_cell("S", "A1", "=1")})});
  engine_core::merge::MergedCell odd;
  odd.sheet = engine_core::books::SheetKey::make(kB1, "S");
  odd.cell = "R2C2";
  odd.content.v = engine_core::merge::Content::Value{Scalar::number(1)};
  merged.cells.push_back(odd);
  EXPECT_EQ(InHouse::compile(merged).error(),
            "Book1.xlsx S: \"R2C2\" is not a cell address. Refusing rather than guessing at one.");
}

TEST(InHouse, FormulaAtAnAddressThatDoesNotReadChangesNoCell) {
  // "C3x" names no cell: its formula is reported by that text, and A1 keeps its own value.
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(5)), formula_cell("S", "C3x", "=1"),
                                     formula_cell("S", "B1", "=A1+1"), formula_cell("S", "B2", "=SUM(A1:A3)")})});
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), "Number 5");
  EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "Number 6");
  EXPECT_EQ(read(e, s, at(kB1, "S", "B2")), "Number 5");
  EXPECT_FALSE(e.parse_failed(at(kB1, "S", "A1")));
  ASSERT_EQ(e.unaddressed().size(), 1u);
  const model::Unaddressed& u = e.unaddressed().front();
  EXPECT_EQ(u.address, "C3x");
  EXPECT_EQ(u.sheet, engine_core::books::SheetKey::make(kB1, "S"));
  EXPECT_EQ(u.text, "1");
  EXPECT_EQ(u.error, "unrecognised cell address \"C3x\"");
  // A replanned engine keeps the report and still leaves A1 alone.
  auto merged = engine_core::merge::merge(
      kB1, std::vector<Source>{book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(5)), formula_cell("S", "C3x", "=1"),
                                     formula_cell("S", "B1", "=A1+1")})});
  const auto replanned = InHouse::replan(e, merged);
  ASSERT_TRUE(replanned.has_value()) << replanned.error();
  EXPECT_EQ(replanned->unaddressed().size(), 1u);
  auto r = replanned->scratch();
  replanned->run(r);
  EXPECT_EQ(read(*replanned, r, at(kB1, "S", "A1")), "Number 5");
  EXPECT_EQ(read(*replanned, r, at(kB1, "S", "B1")), "Number 6");
}

TEST(InHouse, MemoCallsWrittenInAWorkbookAreNoFunction) {
  // The compiler's memo of SUM($A$1:$A$2) takes slot 0. A workbook that spells out a call of the
  // compiler's own name reaches no memo: in Excel it names no function. B1 is computed after
  // the others, so a shared slot would hand it what D1 or E1 stored.
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(1)), value_cell("S", "A2", Scalar::number(2)),
                                     value_cell("S", "C1", Scalar::number(1)),
                                     formula_cell("S", "D1", "=_MEMO(0,A1*100)"),
                                     formula_cell("S", "E1", "=_memo(0,SUM(A1:A2)*7)+_xlfn._MEMO(1,A2)"),
                                     formula_cell("S", "B1", "=SUM($A$1:$A$2)*C1+IFERROR(D1+E1,0)*0")})});
  ASSERT_NE(e.model().steps.back().source->formula_text().find("_MEMO(0,"), std::string::npos);
  auto s = e.scratch();
  for (int run = 1; run <= 2; ++run) {
    e.run(s);
    EXPECT_EQ(read(e, s, at(kB1, "S", "D1")), "Error #NAME?") << "run " << run;
    EXPECT_EQ(read(e, s, at(kB1, "S", "E1")), "Error #NAME?") << "run " << run;
    EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "Number 3") << "run " << run;
  }
}

TEST(InHouse, ASpillAnchorRefusedInACycleRefusesItsRecordedBlock) {
  // L1's OFFSET reaches B1:H7 while A1 is 1 (a 7x7 result where the file recorded 2x2), and
  // H1:N7, over L1 itself, once A1 is 7.25. The block L1:M2 then holds the cycle's refusal:
  // the same in a scratch that ran the first trial as in a new one, and never an empty cell
  // that P10 could take for 0 (a fuzz finding).
  const InHouse e =
      engine_of({book(kB1, {"S"},
                      {value_cell("S", "A1", Scalar::number(1)),
                       formula_cell("S", "L1", "=OFFSET(A1:A3,,A1,7,7)", Entry::Dynamic, std::string("L1:M2")),
                       formula_cell("S", "P10", "=IFERROR(M2,5)")})});
  auto [reused, fresh] = two_trials(e);
  const CellReading expected[] = {
      {"L1", "refused: circular reference through a dynamic reference"},
      {"M1", "Error #ERROR!"},
      {"L2", "Error #ERROR!"},
      {"M2", "Error #ERROR!"},
      {"P10", "refused: depends on refused cell L1"},
  };
  for (const auto& x : expected) {
    EXPECT_EQ(read(e, fresh, at(kB1, "S", x.cell)), x.reading) << x.cell << " in a new scratch";
    EXPECT_EQ(read(e, reused, at(kB1, "S", x.cell)), x.reading) << x.cell << " in a scratch that ran before";
  }
}

TEST(InHouse, ACellListedTwiceIsItsLastRecord) {
  // Only a damaged or crafted file lists one cell twice. Its last record stands for the cell
  // whole: formula, entry kind and recorded spill. A step that took its formula from one
  // record and its block from the other read its own block, so a scratch that ran an earlier
  // trial saw that trial's refusal there while a new scratch saw nothing (a fuzz finding).
  const std::string lookup = "=IF(A1>0,VLOOKUP(A1,D1:XE3,2,FALSE),0)%";
  struct Case {
    const char* name;
    std::vector<engine_core::merge::Cell> cells;
    std::vector<CellReading> expected;  // after a trial at A1 = 0, then one at A1 = 7.25
  };
  const Case cases[] = {
      {"a dynamic formula over EA2:EB2, then an ordinary one",
       {formula_cell("S", "EA2", "=1", Entry::Dynamic, std::string("EA2:EB2")), formula_cell("S", "EA2", lookup)},
       {{"EA2", "Error #N/A"}, {"EB2", "Empty"}}},
      {"a legacy array over EA2:EB2, then an ordinary one",
       {formula_cell("S", "EA2", "=1", Entry::Cse, std::string("EA2:EB2")), formula_cell("S", "EA2", lookup)},
       {{"EA2", "Error #N/A"}, {"EB2", "Empty"}}},
      {"an ordinary formula, then a dynamic one over EA2:EB2",
       {formula_cell("S", "EA2", lookup), formula_cell("S", "EA2", "=SEQUENCE(1,2)", Entry::Dynamic,
                                                        std::string("EA2:EB2"))},
       {{"EA2", "Number 1"}, {"EB2", "Number 2"}}},
      {"a formula, then one that does not parse",
       {formula_cell("S", "EA2", "=A1*2"), formula_cell("S", "EA2", "=1+")},
       {{"EA2", "refused: did not parse: unexpected end of formula (token 2)"}}},
      {"a formula that does not parse, then one that does",
       {formula_cell("S", "EA2", "=1+"), formula_cell("S", "EA2", "=A1*2")},
       {{"EA2", "Number 14.5"}}},
  };
  for (const Case& c : cases) {
    std::vector<engine_core::merge::Cell> cells{value_cell("S", "A1", Scalar::number(0)),
                                                value_cell("S", "D1", Scalar::number(0)),
                                                value_cell("S", "E1", Scalar::text("x"))};
    cells.insert(cells.end(), c.cells.begin(), c.cells.end());
    const InHouse e = engine_of({book(kB1, {"S"}, cells)});
    auto [reused, fresh] = two_trials(e);
    for (const auto& x : c.expected) {
      EXPECT_EQ(read(e, fresh, at(kB1, "S", x.cell)), x.reading) << c.name << ": " << x.cell << " in a new scratch";
      EXPECT_EQ(read(e, reused, at(kB1, "S", x.cell)), x.reading)
          << c.name << ": " << x.cell << " in a scratch that ran before";
    }
  }
}

TEST(InHouse, ARangeHoldingItsOwnFormulaIsReadOnlyWhereTheFunctionReads) {
  // Each formula stands at EA2 inside a range it hands to a function that reads the range
  // cell by cell, never EA2 itself. The first trial (A1 = 0) refuses EA2 through the name A0,
  // whose definition does not parse; the second (A1 = 7.25) looks up. The range's single
  // value, where it meets the formula's row and column, is EA2: it still held the first trial's
  // refusal, which refused the second trial in a scratch that ran the first and not in a new
  // one (fuzz findings).
  const CellReading cases[] = {
      {"=IF(A1>0,VLOOKUP(A1,D1:XE3,2,FALSE),A0)", "Error #N/A"},
      {"=IF(A1>0,VLOOKUP(A1,D1:EB3,2,TRUE),A0)", "Error #N/A"},
      {"=IFERROR(VLOOKUP(A1,D1:XE3,2,FALSE),0)+IF(A1>0,0,A0)", "Number 0"},
      {"=IF(A1>0,XLOOKUP(A1,D1:D3,DZ1:EC3),A0)", "Error #N/A"},
      {"=IF(A1>0,SUMIF(D1:D3,1,DZ1:EC3),A0)", "Number 0"},
      // The same calls lifted over their arguments (a computed argument makes them so) read
      // the range whole as well.
      {"=VLOOKUP(A1,D1:XE3,2,@0)+IF(A1>0,0,A0)", "Error #N/A"},
      {"=VLOOKUP(A1,D1:XE3,2,TAKE(FALSE,1))+IF(A1>0,0,A0)", "Error #N/A"},
      {"=SUM(VLOOKUP(A1,D1:XE3,2,SEQUENCE(2)-1))+IF(A1>0,0,A0)", "Error #N/A"},
      {"=HLOOKUP(A1,D1:XE3,3,@0)+IF(A1>0,0,A0)", "Error #N/A"},
      {"=SUMIF(D1:D3,@1,DZ1:EC3)+IF(A1>0,0,A0)", "Number 0"},
      {"=AVERAGEIF(D1:D3,@1,DZ1:EC3)+IF(A1>0,0,A0)", "Error #DIV/0!"},
      // A lifted call in a branch makes the IF an array IF; its one condition still leaves the
      // other branch, the undefined name, unread.
      {"=IF(A1>0,VLOOKUP(A1,D1:XE3,2,@0),A0)", "Error #N/A"},
      {"=IF(A1>0,SUM(VLOOKUP(A1,D1:XE3,2,SEQUENCE(2)-1)),A0)", "Error #N/A"},
  };
  for (const CellReading& c : cases) {
    Source source = book(kB1, {"S"}, {value_cell("S", "A1", Scalar::number(0)), formula_cell("S", "EA2", c.cell)});
    source.defined_names["A0"] = "=1+";
    const InHouse e = engine_of({source});
    auto [reused, fresh] = two_trials(e, [&](const inhouse::Scratch& first) {
      EXPECT_EQ(read(e, first, at(kB1, "S", "EA2")), "refused: defined name A0") << c.cell;
    });
    EXPECT_EQ(read(e, fresh, at(kB1, "S", "EA2")), c.reading) << c.cell << " in a new scratch";
    EXPECT_EQ(read(e, reused, at(kB1, "S", "EA2")), c.reading) << c.cell << " in a scratch that ran before";
  }
}

TEST(InHouse, ALookupReadingPastItsResultRangeSeesTheCurrentTrial) {
  // LOOKUP reads a result range shorter than its keys on past its end: E1 or C3:D3 give E3 at
  // the third key. That read is known only at run time, so E3 is computed first; read in model
  // order, a scratch that ran the first trial saw its 10 and a new scratch nothing (a fuzz
  // finding). A result as long as the keys is read only where it is written.
  struct Case {
    const char* formula;
    const char* reading;  // after the trial at A1 = 7.25
    bool listed;          // among the dynamic dependencies, reading E3
    Entry entry = Entry::Plain;
  };
  const Case cases[] = {
      {"=LOOKUP(3,G1:G3,E1)", "Number 72.5", true},
      {"=LOOKUP(3,G1:G3,C3:D3)", "Number 72.5", true},
      {"=LOOKUP(3,G1:G3,$E$1:E1)", "Number 72.5", true},
      {"=LOOKUP(3,G1:G3,E1:E3)", "Number 72.5", false},
      {"=LOOKUP(1,G1:G3,E1)", "Number 0", true},
      // Array-entered over D1:D2, where the search may take several keys.
      {"=LOOKUP(G3,G1:G3,E1)", "Number 72.5", true, Entry::Cse},
  };
  for (const Case& c : cases) {
    const InHouse e =
        engine_of({book(kB1, {"S"},
                        {value_cell("S", "A1", Scalar::number(1)), value_cell("S", "G1", Scalar::number(1)),
                         value_cell("S", "G2", Scalar::number(2)), value_cell("S", "G3", Scalar::number(3)),
                         formula_cell("S", "D1", c.formula, c.entry,
                                      c.entry == Entry::Plain ? std::nullopt : std::optional<std::string>("D1:D2")),
                         formula_cell("S", "E3", "=A1*10")})});
    auto [reused, fresh] = two_trials(e);
    EXPECT_EQ(read(e, fresh, at(kB1, "S", "D1")), c.reading) << c.formula << " in a new scratch";
    EXPECT_EQ(read(e, reused, at(kB1, "S", "D1")), c.reading) << c.formula << " in a scratch that ran before";
    std::vector<CellId> reads;
    bool listed = false;
    for (const auto& d : e.dynamic_dependencies(fresh))
      if (d.cell == at(kB1, "S", "D1")) {
        listed = d.dynamic_reads;
        reads = d.reads;
      }
    EXPECT_EQ(listed, c.listed) << c.formula;
    if (c.listed && std::string_view(c.formula).starts_with("=LOOKUP(3")) {
      EXPECT_EQ(reads, std::vector<CellId>{at(kB1, "S", "E3")}) << c.formula;
    }
  }
}

TEST(InHouse, ALookupReadingPastItsResultIntoACycleIsRefused) {
  // The fuzz finding whole: once A1 is 7.25, I1's OFFSET covers I1:J2 itself, and the inner
  // LOOKUP reads A1:B1 on to I1. L7 was #N/A in a new scratch and a number from the trial
  // before in one that ran it.
  std::vector<engine_core::merge::Cell> cells{
      value_cell("S", "A1", Scalar::number(1)),
      value_cell("S", "A2", Scalar::number(2)),
      value_cell("S", "A3", Scalar::number(3)),
      value_cell("S", "A4", Scalar::number(-1.5)),
      value_cell("S", "A5", Scalar::number(0)),
      value_cell("S", "A8", Scalar::number(4)),
      value_cell("S", "A9", Scalar::number(5)),
      value_cell("S", "A10", Scalar::error("#NUM!")),
      formula_cell("S", "I1", "=OFFSET(A1:A3,0.5,A1,7,7)", Entry::Cse, std::string("I1:J2")),
      formula_cell("S", "L7", "=LOOKUP(1,LOOKUP(ABS(A1),A:A,A1:B1),A:A)")};
  const InHouse e = engine_of({book(kB1, {"S"}, cells)});
  auto [reused, fresh] = two_trials(
      e, [&](const inhouse::Scratch& first) { EXPECT_EQ(read(e, first, at(kB1, "S", "L7")), "Error #N/A"); });
  for (const auto* s : {&fresh, &reused}) {
    EXPECT_EQ(read(e, *s, at(kB1, "S", "I1")), "refused: circular reference through a dynamic reference");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "L7")), "refused: circular reference through a dynamic reference");
  }
}

TEST(InHouse, AValueRangeShapedByARunTimeCriteriaRangeIsReadInOrder) {
  // SUMIF and AVERAGEIF read their value range in their criteria range's shape. With the
  // criteria range from OFFSET that shape is known only at run time: E1 becomes E1:E7, which
  // holds E3, and A1:A3 becomes A1:G7, which holds F1 itself. Read in model order, a scratch
  // that ran an earlier trial saw that trial's E3 or F1's own refusal, and a new scratch
  // nothing (a fuzz finding).
  const CellReading cases[] = {
      {"=SUMIF(OFFSET(G1,0,0,A1,1),\">0\",E1)", "Number 72.5"},
      {"=AVERAGEIF(OFFSET(G1,0,0,A1,1),\">1\",E1)", "Number 72.5"},
      {"=AVERAGEIF(OFFSET(A1:A3,,A1,7,7),\">0\",A1:A3)", "refused: circular reference through a dynamic reference"},
  };
  for (const CellReading& c : cases) {
    const InHouse e = engine_of(
        {book(kB1, {"S"},
              {value_cell("S", "A1", Scalar::number(1)), value_cell("S", "G1", Scalar::number(1)),
               value_cell("S", "G2", Scalar::number(2)), value_cell("S", "G3", Scalar::number(3)),
               formula_cell("S", "F1", c.cell), formula_cell("S", "E3", "=A1*10")})});
    auto [reused, fresh] = two_trials(e);
    EXPECT_EQ(read(e, fresh, at(kB1, "S", "F1")), c.reading) << c.cell << " in a new scratch";
    EXPECT_EQ(read(e, reused, at(kB1, "S", "F1")), c.reading) << c.cell << " in a scratch that ran before";
  }
}

// The workbook of the lifted lookups: A1 = 1, keys 1, 2, 3 in G1:G3 beside 10, 20 and H3 =
// A1*30, a formula after the lookups' D1 in the model's order; then `more`.
InHouse lookup_book(std::vector<engine_core::merge::Cell> more) {
  std::vector<engine_core::merge::Cell> cells{
      value_cell("S", "A1", Scalar::number(1)),  value_cell("S", "G1", Scalar::number(1)),
      value_cell("S", "G2", Scalar::number(2)),  value_cell("S", "G3", Scalar::number(3)),
      value_cell("S", "H1", Scalar::number(10)), value_cell("S", "H2", Scalar::number(20)),
      formula_cell("S", "H3", "=A1*30")};
  cells.insert(cells.end(), more.begin(), more.end());
  return engine_of({book(kB1, {"S"}, cells)});
}

// A formula at D1 over the lookup book in each entry kind, the array kinds holding D1:D2,
// then `after`, a formula placed after D1 in the model's order, read after two trials in a
// new scratch and in one that ran before: D1 is `plain` when
// ordinary (D2 then empty), else `first` over `second`.
struct BlockCase {
  const char* formula;
  const char* plain;  // D1 of an ordinary formula
  const char* first;  // D1 and D2 of the array-entered and the spilled formula
  const char* second;
};

void expect_block_in_every_entry(const BlockCase& c, const std::vector<engine_core::merge::Cell>& before,
                                 const engine_core::merge::Cell& after) {
  for (const Entry entry : {Entry::Plain, Entry::Cse, Entry::Dynamic}) {
    std::vector<engine_core::merge::Cell> cells = before;
    cells.push_back(formula_cell("S", "D1", c.formula, entry,
                                 entry == Entry::Plain ? std::nullopt : std::optional<std::string>("D1:D2")));
    cells.push_back(after);
    const InHouse e = lookup_book(std::move(cells));
    auto [reused, fresh] = two_trials(e);
    const std::string how = entry == Entry::Plain ? "ordinary" : entry == Entry::Cse ? "array-entered" : "spilled";
    for (const auto* s : {&fresh, &reused}) {
      const char* scratch = s == &fresh ? " in a new scratch" : " in a scratch that ran before";
      EXPECT_EQ(read(e, *s, at(kB1, "S", "D1")), entry == Entry::Plain ? c.plain : c.first)
          << c.formula << ' ' << how << scratch;
      EXPECT_EQ(read(e, *s, at(kB1, "S", "D2")), entry == Entry::Plain ? "Empty" : c.second)
          << c.formula << ' ' << how << scratch;
    }
  }
}

TEST(InHouse, LookupsSearchOncePerLookupValueInAnArrayFormula) {
  // An array of lookup values in an array formula, legacy or spilled, gives one result per
  // value, in its shape: {3;1} finds 3 and 1, a 2x1 block. A legacy formula outside one reads
  // one value there: an array constant's first, a range's cell in the formula's row (J1).
  // H3 and I6 are formulas placed after D1 in the model's order, and LOOKUP(…,H1) reads H3
  // past its one-cell result range: whatever cell a key picks is computed first, so each
  // reads the current trial's 217.5 (A1 = 7.25), in a new scratch as in one that ran before.
  const BlockCase cases[] = {
      {"=LOOKUP({3;1},G1:G3,H1:H3)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=LOOKUP({3;1},G1:G3,H1)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=LOOKUP(J1:J2,G1:G3,H1)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=LOOKUP({0;2},G1:G3,H1)", "Error #N/A", "Error #N/A", "Number 20"},
      {"=LOOKUP({3;1},G1:H3)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=LOOKUP({3;1},{1;2;3},{10;20;30})", "Number 30", "Number 30", "Number 10"},
      {"=VLOOKUP({3;1},G1:H3,2,FALSE)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=VLOOKUP(J1:J2,G1:H3,2)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=HLOOKUP({3;1},G5:I6,2,FALSE)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=HLOOKUP(J1:J2,G5:I6,2)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=MATCH({3;1},G1:G3,0)", "Number 3", "Number 3", "Number 1"},
      {"=XMATCH({3;1},G1:G3)", "Number 3", "Number 3", "Number 1"},
      {"=XMATCH(J1:J2,G1:G3)", "Number 3", "Number 3", "Number 1"},
      {"=XLOOKUP({3;1},G1:G3,H1:H3)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=XLOOKUP(J1:J2,G1:G3,H1:H3)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=XLOOKUP({3;4},G1:G3,H1:H3,\"none\")", "Number 217.5", "Number 217.5", "Text none"},
      {"=XLOOKUP({4;1},G1:G3,H1:H3)", "Error #N/A", "Error #N/A", "Number 10"},
  };
  for (const BlockCase& c : cases)
    expect_block_in_every_entry(
        c, {value_cell("S", "G5", Scalar::number(1)), value_cell("S", "H5", Scalar::number(2)),
            value_cell("S", "I5", Scalar::number(3)), value_cell("S", "G6", Scalar::number(10)),
            value_cell("S", "H6", Scalar::number(20)), value_cell("S", "J1", Scalar::number(3)),
            value_cell("S", "J2", Scalar::number(1))},
        formula_cell("S", "I6", "=A1*30"));
}

TEST(InHouse, ALookupLiftedInAnArgumentReadWholeReadsInOrder) {
  // SUMPRODUCT reads its argument whole, so an ordinary formula's LOOKUP or XLOOKUP there
  // searches for J1 and J2 both, though the formula cell's row meets only J1 (1). The search
  // for 3 reads H3, past LOOKUP's one-cell result range or inside XLOOKUP's, and H3 comes
  // after D1 in the model's order: read unordered, a new scratch saw nothing there and one
  // that ran before its earlier trial's 30 (a sum of 10 or 40).
  const CellReading cases[] = {
      {"=SUMPRODUCT(LOOKUP(J1:J2,G1:G3,H1))", "Number 227.5"},
      {"=SUMPRODUCT(LOOKUP(J1:J2+0,G1:G3,H1))", "Number 227.5"},
      {"=SUMPRODUCT(LOOKUP({1;3},G1:G3,H1))", "Number 227.5"},
      {"=SUMPRODUCT(XLOOKUP(J1:J2,G1:G3,H1:H3))", "Number 227.5"},
      {"=SUMPRODUCT(XLOOKUP(J1:J2+0,G1:G3,H1:H3))", "Number 227.5"},
      // Alone, the formula reads the one value its row meets.
      {"=LOOKUP(J1:J2,G1:G3,H1)", "Number 10"},
      {"=XLOOKUP(J1:J2,G1:G3,H1:H3)", "Number 10"},
  };
  for (const CellReading& c : cases) {
    const InHouse e = lookup_book({value_cell("S", "J1", Scalar::number(1)), value_cell("S", "J2", Scalar::number(3)),
                                   formula_cell("S", "D1", c.cell)});
    auto [reused, fresh] = two_trials(e);
    EXPECT_EQ(read(e, fresh, at(kB1, "S", "D1")), c.reading) << c.cell << " in a new scratch";
    EXPECT_EQ(read(e, reused, at(kB1, "S", "D1")), c.reading) << c.cell << " in a scratch that ran before";
  }
}

TEST(InHouse, IndexPicksOnceForEachPositionOfAnArrayFormula) {
  // INDEX given several row or column numbers in an array formula, legacy or spilled, gives
  // one value per number, broadcast as a lifted call's arguments are ({=INDEX(data,{1,2,3})}
  // fills three cells with the first three items); an ordinary formula reads the first
  // number alone. H3 and G3 hold formulas after D1 in the model's order: every cell a number
  // can pick is computed first, so each reads the current trial's A1 = 7.25, in a new
  // scratch as in one that ran before.
  const BlockCase cases[] = {
      {"=INDEX(H1:H3,{3;1})", "Number 217.5", "Number 217.5", "Number 10"},
      {"=INDEX(H1:H3,J1:J2)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=INDEX(H1:H3,SEQUENCE(2,1,3,-2))", "Number 217.5", "Number 217.5", "Number 10"},
      {"=INDEX(G1:H3,{3;1},2)", "Number 217.5", "Number 217.5", "Number 10"},
      {"=INDEX(G1:H3,3,{2;1})", "Number 217.5", "Number 217.5", "Number 72.5"},
      {"=INDEX(G1:H3,{3;1},{2;1})", "Number 217.5", "Number 217.5", "Number 1"},
      {"=INDEX(H1:H3,{3;1})*2", "Number 435", "Number 435", "Number 20"},
      {"=INDEX(H1:H3,{3;4})", "Number 217.5", "Number 217.5", "Error #REF!"},
      {"=INDEX(H1:H3,{3;#N/A})", "Number 217.5", "Number 217.5", "Error #N/A"},
      {"=INDEX({10;20;30},{3;1})", "Number 30", "Number 30", "Number 10"},
  };
  for (const BlockCase& c : cases)
    expect_block_in_every_entry(c, {value_cell("S", "J1", Scalar::number(3)), value_cell("S", "J2", Scalar::number(1))},
                                formula_cell("S", "G3", "=A1*10"));
}

TEST(InHouse, ReadsThatALambdaParameterPlacesAreComputedFirst) {
  // A lambda given to a helper reads where its parameters point: H3 holds a formula after D1
  // in the model's order, and each formula reads it once for the key 3. Listed only where
  // the parameter is known, the read saw nothing in a new scratch and the earlier trial's 30
  // in one that ran before; every cell such a read can reach is computed first instead, in
  // every entry kind (an array formula's INDEX, which may pick for several numbers, once gave
  // up on the parameter and computed nothing first: a fuzz finding). A range to such a read
  // reaches the box of both its ends, F2 among them.
  struct Case {
    const char* formula;
    const char* reading;
    Entry entry = Entry::Plain;
  };
  const std::string cycle = "refused: circular reference through a dynamic reference";
  const Case cases[] = {
      {"=SUM(BYROW(G1:G3,LAMBDA(r,XLOOKUP(r,G1:G3,H1:H3))))", "Number 247.5"},
      {"=SUM(BYCOL(TRANSPOSE(G1:G3),LAMBDA(c,XLOOKUP(c,G1:G3,H1:H3))))", "Number 247.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,XLOOKUP(k,G1:G3,H1:H3))))", "Number 247.5"},
      {"=SUM(SCAN(0,G1:G3,LAMBDA(a,k,XLOOKUP(k,G1:G3,H1:H3))))", "Number 247.5"},
      {"=REDUCE(0,G1:G3,LAMBDA(a,k,a+XLOOKUP(k,G1:G3,H1:H3)))", "Number 247.5"},
      {"=SUM(MAKEARRAY(3,1,LAMBDA(r,c,XLOOKUP(r,G1:G3,H1:H3))))", "Number 247.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,INDEX(H1:H3,k))))", "Number 247.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,INDEX(H1:H3,k))))", "Number 247.5", Entry::Dynamic},
      {"=SUM(MAP(G1:G3,LAMBDA(k,INDEX(H1:H3,k))))", "Number 247.5", Entry::Cse},
      {"=SUM(BYROW(G1:G3,LAMBDA(k,INDEX(H1:H3,k))))", "Number 247.5", Entry::Dynamic},
      {"=SUM(MAP(G1:G3,LAMBDA(k,INDEX(G1:H3,k,2))))", "Number 247.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,INDEX(G1:H3,k,2))))", "Number 247.5", Entry::Cse},
      {"=REDUCE(0,G1:G3,LAMBDA(a,k,a+SUM(INDEX(H1:H3,k))))", "Number 247.5"},
      {"=REDUCE(0,G1:G3,LAMBDA(a,k,a+SUM(INDEX(H1:H3,k))))", "Number 247.5", Entry::Dynamic},
      // OFFSET may reach any cell of its base's sheet, D1's own among them; INDIRECT any cell
      // at all, unless its text is known before the lambda runs.
      {"=SUM(MAP(G1:G3,LAMBDA(k,OFFSET(H1,k-1,0))))", cycle.c_str()},
      {"=SUM(MAP(G1:G3,LAMBDA(k,SUM(INDIRECT(\"H\"&k)))))", cycle.c_str()},
      {"=SUM(MAP(G1:G3,LAMBDA(k,SUM(INDIRECT(\"H\"&k)))))", cycle.c_str(), Entry::Dynamic},
      {"=SUM(MAP(G1:G3,LAMBDA(k,SUM(INDIRECT(\"H3\")))))", "Number 652.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,VLOOKUP(k,G1:H3,2,FALSE))))", "Number 247.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,LOOKUP(k,G1:G3,H1:H3))))", "Number 247.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,SUMIF(G1:G3,k,H1:H3))))", "Number 247.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,SUM(XLOOKUP(k,G1:G3,H1:H3):H3))))", "Number 702.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,SUM(E1:INDEX(H1:H3,k)))))", "Number 14797.5"},
      {"=SUM(MAP(G1:G3,LAMBDA(k,SUM(INDEX(H1:H3,k):E1))))", "Number 14797.5", Entry::Dynamic},
      {"=SUM(MAP(G1:G3,LAMBDA(k,SUM(E1:INDEX(H1:H3,k)))))", "Number 14797.5", Entry::Cse},
      {"=LET(r,1,SUM(MAP(G1:G3,LAMBDA(r,INDEX(H1:H3,r)))))", "Number 247.5"},
      {"=LET(r,1,SUM(MAP(G1:G3,LAMBDA(r,INDEX(H1:H3,r)))))", "Number 247.5", Entry::Dynamic},
  };
  for (const Case& c : cases) {
    const InHouse e = lookup_book(
        {formula_cell("S", "D1", c.formula, c.entry,
                      c.entry == Entry::Plain ? std::nullopt : std::optional<std::string>("D1")),
         formula_cell("S", "F2", "=A1*1000")});
    auto [reused, fresh] = two_trials(e);
    EXPECT_EQ(read(e, fresh, at(kB1, "S", "D1")), c.reading) << c.formula << " in a new scratch";
    EXPECT_EQ(read(e, reused, at(kB1, "S", "D1")), c.reading) << c.formula << " in a scratch that ran before";
  }
}

TEST(InHouse, DynamicReadsOfASpilledBlockComputeItsAnchorFirst) {
  // A1 and A2 come before L1 in the model's order, and name L1's block only through OFFSET and
  // INDIRECT. L5 reads its own block: a cycle, in the first run as in every later one.
  const InHouse e = engine_of(
      {book(kB1, {"S"},
            {formula_cell("S", "L1", "=SEQUENCE(2,2)", Entry::Dynamic, std::string("L1:M2")),
             formula_cell("S", "A1", "=SUM(OFFSET(M1,0,0,2,1))"), formula_cell("S", "A2", "=INDIRECT(\"M2\")*10"),
             formula_cell("S", "L5", "=SUM(OFFSET(M5,0,0,2,1))+SEQUENCE(2,2)", Entry::Dynamic, std::string("L5:M6"))})});
  const CellReading expected[] = {
      {"A1", "Number 6"},
      {"A2", "Number 40"},
      {"L5", "refused: circular reference through a dynamic reference"},
      {"M5", "Error #ERROR!"},
  };
  auto s = e.scratch();
  for (int run = 1; run <= 2; ++run) {
    e.run(s);
    for (const auto& x : expected) EXPECT_EQ(read(e, s, at(kB1, "S", x.cell)), x.reading) << x.cell << " run " << run;
  }
}

// Replanning after a pruning that froze nothing reuses the check's model whole; one frozen cell
// makes it restrict the model, and the frozen cell then reads as the value it was held at.
TEST(InHouse, ReplanSharesTheCompiledModelWhileEveryFormulaStays) {
  auto merged = engine_core::merge::merge(
      kB1, std::vector<Source>{book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(2)), formula_cell("S", "B1", "=A1*2"),
                                     formula_cell("S", "B2", "=B1+A1"), formula_cell("S", "B3", "=1+")})});
  auto compiled = InHouse::compile(merged);
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  const auto same = InHouse::replan(*compiled, merged);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(same->model().graph, compiled->model().graph);
  EXPECT_EQ(same->model().fast, compiled->model().fast);
  EXPECT_EQ(same->model().steps.size(), compiled->model().steps.size());
  auto s = same->scratch();
  same->run(s);
  EXPECT_EQ(read(*same, s, at(kB1, "S", "B1")), "Number 4");
  EXPECT_EQ(read(*same, s, at(kB1, "S", "B2")), "Number 6");
  EXPECT_TRUE(same->parse_failed(at(kB1, "S", "B3")));

  for (auto& cell : merged.cells)
    if (cell.cell == "B2") (void)cell.hold(Scalar::number(7));
  const auto smaller = InHouse::replan(*compiled, merged);
  ASSERT_TRUE(smaller.has_value()) << smaller.error();
  EXPECT_NE(smaller->model().graph, compiled->model().graph);
  EXPECT_EQ(smaller->model().steps.size(), compiled->model().steps.size() - 1);
  auto t = smaller->scratch();
  smaller->run(t);
  EXPECT_EQ(read(*smaller, t, at(kB1, "S", "B1")), "Number 4");
  EXPECT_EQ(read(*smaller, t, at(kB1, "S", "B2")), "Number 7");
  EXPECT_TRUE(smaller->parse_failed(at(kB1, "S", "B3")));
}

// A sole scratch takes the engine's literal store instead of a copy: it computes what a copied
// scratch computes, numbers, texts, errors, blanks and whole-column extents alike, in its first
// run and after an input is set; the engine still answers about its model, and any later ask
// for the store it gave away fails loudly instead of running on blanks.
TEST(InHouse, ASoleScratchComputesWhatACopiedOneDoes) {
  const auto engine = engine_of({book(
      kB1, {"S", "T"},
      {value_cell("S", "A1", Scalar::number(2)), value_cell("S", "A2", Scalar::text("x")),
       value_cell("S", "A3", Scalar::error("#N/A")), value_cell("S", "A9", Scalar::number(1e-310)),
       formula_cell("S", "B1", "=A1*3"), formula_cell("S", "B2", "=A2&\"y\""),
       formula_cell("S", "B3", "=IFERROR(A3,-1)+A4"), formula_cell("S", "B4", "=SUMIF(A:A,\">0\")+COUNTA(A:A)"),
       formula_cell("S", "B5", "=ROWS(A:A)+COUNTBLANK(A1:A12)"), formula_cell("S", "B6", "=1+"),
       formula_cell("S", "B7", "=B6+1"), formula_cell("T", "C40", "=COUNT(S!A:A)+S!B1+ROWS(S!B:B)"),
       formula_cell("T", "C41", "=MATCH(\"x\",S!A:A,0)")})});
  const std::vector<std::string_view> cells{"A1", "A2", "A3", "A4", "A9", "B1", "B2", "B3", "B4", "B5", "B6", "B7"};
  const auto readings = [&](const InHouse& e, const inhouse::Scratch& s) {
    std::vector<std::string> out;
    for (const auto c : cells) out.push_back(read(e, s, at(kB1, "S", c)));
    out.push_back(read(e, s, at(kB1, "T", "C40")));
    out.push_back(read(e, s, at(kB1, "T", "C41")));
    return out;
  };
  InHouse taker = engine;
  auto copied = engine.scratch();
  auto sole = taker.sole_scratch();
  engine.run(copied);
  taker.run(sole);
  EXPECT_EQ(readings(taker, sole), readings(engine, copied));
  EXPECT_EQ(read(taker, sole, at(kB1, "S", "B4")), "Number 6");
  EXPECT_EQ(read(taker, sole, at(kB1, "T", "C40")), "Number 1048584");
  EXPECT_EQ(read(taker, sole, at(kB1, "T", "C41")), "Number 2");
  ASSERT_TRUE(engine.set(copied, at(kB1, "S", "A1"), 5).has_value());
  ASSERT_TRUE(taker.set(sole, at(kB1, "S", "A1"), 5).has_value());
  engine.run(copied);
  taker.run(sole);
  EXPECT_EQ(readings(taker, sole), readings(engine, copied));
  EXPECT_EQ(read(taker, sole, at(kB1, "S", "B1")), "Number 15");

  EXPECT_TRUE(taker.parse_failed(at(kB1, "S", "B6")));
  EXPECT_EQ(taker.model().steps.size(), engine.model().steps.size());
  EXPECT_THROW((void)taker.scratch(), std::logic_error);
  EXPECT_THROW((void)taker.sole_scratch(), std::logic_error);
  EXPECT_THROW((void)taker.literals(), std::logic_error);
  const std::vector<engine_core::books::SheetKey> lotus{engine_core::books::SheetKey::make(kB1, "S")};
  EXPECT_THROW((void)InHouse::with_lotus(taker, lotus), std::logic_error);
  // The engine it was copied from still has its own.
  auto again = engine.scratch();
  engine.run(again);
  EXPECT_EQ(read(engine, again, at(kB1, "S", "B1")), "Number 6");
}

// A replan from an engine the caller gives up computes what a replan from a shared one does: the
// model is taken over whole while every formula stays (the same graph and programs, nothing
// copied), restricted otherwise; the given engine is left empty. Literal numbers, held values
// included, live in the model's dense slots from the start, in every scratch.
TEST(InHouse, ReplanFromAGivenUpEngine) {
  const auto source = [] {
    return std::vector<Source>{book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(2)), formula_cell("S", "B1", "=A1*2"),
                                     formula_cell("S", "B2", "=B1+A1"), formula_cell("S", "B3", "=1+")})};
  };
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "B2 held" : "all kept");
    auto merged = engine_core::merge::merge(kB1, source());
    auto compiled = InHouse::compile(merged);
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    if (hold)
      for (auto& cell : merged.cells)
        if (cell.cell == "B2") (void)cell.hold(Scalar::number(7));
    const auto shared = InHouse::replan(*compiled, merged);
    ASSERT_TRUE(shared.has_value()) << shared.error();
    const auto graph = compiled->model().graph;
    const auto programs = compiled->model().fast;
    const auto owned = InHouse::replan(std::move(*compiled), merged);
    ASSERT_TRUE(owned.has_value()) << owned.error();
    EXPECT_TRUE(compiled->model().steps.empty());
    EXPECT_EQ(compiled->model().graph, nullptr);
    EXPECT_EQ(owned->model().graph == graph, !hold);
    EXPECT_EQ(owned->model().fast == programs, !hold);
    EXPECT_EQ(owned->model().steps.size(), shared->model().steps.size());
    ASSERT_NE(owned->model().fast, nullptr);
    EXPECT_EQ(owned->literals().slots(), owned->model().fast->slots.get());
    for (const InHouse* e : {&*shared, &*owned}) {
      auto s = e->scratch();
      EXPECT_EQ(s.sheet.slots(), e->model().fast->slots.get());
      e->run(s);
      EXPECT_EQ(read(*e, s, at(kB1, "S", "A1")), "Number 2");
      EXPECT_EQ(read(*e, s, at(kB1, "S", "B1")), "Number 4");
      EXPECT_EQ(read(*e, s, at(kB1, "S", "B2")), hold ? "Number 7" : "Number 6");
      EXPECT_TRUE(e->parse_failed(at(kB1, "S", "B3")));
    }
  }
}

TEST(InHouse, ParseFailuresAndWhatReadsThem) {
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {formula_cell("S", "A1", "=1+"), formula_cell("S", "A2", "=A1+1"),
                                     formula_cell("S", "A3", "=B9"), formula_cell("S", "A4", "=1/0")})});
  auto s = e.scratch();
  e.run(s);
  const auto failed = e.value(s, at(kB1, "S", "A1"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("did not parse: ")) << failed.error();
  EXPECT_TRUE(e.parse_failed(at(kB1, "S", "A1")));
  EXPECT_FALSE(e.parse_failed(at(kB1, "S", "A2")));
  EXPECT_EQ(read(e, s, at(kB1, "S", "A2")), "refused: depends on refused cell A1");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A3")), "Number 0");  // a blank read stores 0
  EXPECT_EQ(read(e, s, at(kB1, "S", "A4")), "Error #DIV/0!");
  // The error takes its cell as origin when it is stored.
  const auto id = e.model().engine_id(at(kB1, "S", "A4"));
  const auto stored = s.sheet.get(id->sheet, id->col, id->row);
  EXPECT_EQ(stored.as<value::ExcelError>()->origin_row, 3u);
}

// A reading through an output handle is the reading by cell, run after run: a formula's
// outcome, a value cell, an empty cell, a parse failure, a refused cell and an unknown sheet.
TEST(InHouse, OutputHandlesReadWhatValueReads) {
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {value_cell("S", "B1", Scalar::number(2)), formula_cell("S", "A1", "=1+"),
                                     formula_cell("S", "A2", "=A1+1"), formula_cell("S", "A3", "=B1*3"),
                                     formula_cell("S", "A4", "=1/(B1-2)")})});
  const std::vector<CellId> cells = {at(kB1, "S", "A1"), at(kB1, "S", "A2"), at(kB1, "S", "A3"), at(kB1, "S", "A4"),
                                     at(kB1, "S", "B1"), at(kB1, "S", "C9"), at("Other.xlsx", "S", "A1")};
  std::vector<InHouse::Output> outputs;
  for (const CellId& c : cells) outputs.push_back(e.output(c));
  EXPECT_NE(outputs[2].step, InHouse::Output::kNoStep);
  EXPECT_EQ(outputs[4].step, InHouse::Output::kNoStep);
  auto s = e.scratch();
  const auto input = e.input(at(kB1, "S", "B1"));
  ASSERT_TRUE(input);
  for (const double x : {2.0, 5.0}) {
    e.set(s, *input, x);
    e.run(s);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto by_cell = e.value(s, cells[i]);
      const auto by_handle = e.value(s, outputs[i]);
      EXPECT_EQ(reading_text(by_handle), reading_text(by_cell)) << i << " at " << x;
      if (!by_cell) {
        EXPECT_EQ(by_handle.error(), by_cell.error()) << i;
      }
    }
  }
}

// Calls nested as deep as the parser reads are compiled and run from a thread with an ordinary
// stack (this test's own: the run moves to a worker with the evaluator's stack), as ordinary
// and as legacy array formulas; one level more is refused with the parser's reason. In an
// array formula each call once evaluated its argument twice (as an array, then as an ordinary
// call's operand), so the work doubled with every level: 25 levels took 40 s.
TEST(InHouse, CallsNestedToTheParsersBoundRunOnAnyThread) {
  const auto nested = [](std::size_t levels, std::string_view inner) {
    std::string text = "=";
    for (std::size_t i = 0; i < levels; ++i) text += "ABS(";
    text += inner;
    text.append(levels, ')');
    return text;
  };
  // The deepest nesting the parser reads.
  std::size_t most = engine_core::parser::kMaxDepth;
  while (most > 0 && !engine_core::parser::parse(nested(most, "A1"))) --most;
  ASSERT_GT(most, engine_core::parser::kMaxDepth - 4);
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(-2.5)),
                                     formula_cell("S", "B1", nested(most, "A1")),
                                     formula_cell("S", "B2", nested(most + 1, "A1")),
                                     formula_cell("S", "C1", nested(most, "A1"), Entry::Cse, "C1"),
                                     formula_cell("S", "C2", nested(most + 1, "A1"), Entry::Cse, "C2"),
                                     // Arrays through every level, and a parameter read as one value.
                                     formula_cell("S", "D1", nested(most - 2, "{-1,2}"), Entry::Cse, "D1:E1"),
                                     formula_cell("S", "F1", "=ROUND(" + nested(most - 8, "A1").substr(1) + "," +
                                                                 nested(5, "A1").substr(1) + ")",
                                                  Entry::Cse, "F1")})});
  auto s = e.scratch();
  e.run(s);
  for (const char* cell : {"B1", "C1"}) EXPECT_EQ(read(e, s, at(kB1, "S", cell)), "Number 2.5") << cell;
  for (const char* cell : {"B2", "C2"}) {
    EXPECT_TRUE(e.parse_failed(at(kB1, "S", cell))) << cell;
    EXPECT_THAT(read(e, s, at(kB1, "S", cell)), ::testing::HasSubstr("nests more than 16384 levels deep")) << cell;
  }
  EXPECT_EQ(read(e, s, at(kB1, "S", "D1")), "Number 1");
  EXPECT_EQ(read(e, s, at(kB1, "S", "E1")), "Number 2");
  EXPECT_EQ(read(e, s, at(kB1, "S", "F1")), "Number 2.5");
  ASSERT_TRUE(e.set(s, at(kB1, "S", "A1"), 7).has_value());
  e.run(s);
  for (const char* cell : {"B1", "C1"}) EXPECT_EQ(read(e, s, at(kB1, "S", cell)), "Number 7") << cell;
}

// Reading a formula cell keeps nothing in the scratch: reading every cell after a run (as the
// check's comparison does) leaves only the refused steps' outcomes, which are kept by the run.
// A formula cell set between runs still reads as its last outcome.
TEST(InHouse, ReadingFormulaCellsKeepsNothingInTheScratch) {
  const InHouse e = engine_of({book(kB1, {"S"},
                                    {value_cell("S", "A1", Scalar::number(3)), formula_cell("S", "B1", "=A1*2"),
                                     formula_cell("S", "C1", "=1/0"), formula_cell("S", "D1", "=1+"),
                                     formula_cell("S", "E1", "=D1+1"), formula_cell("S", "F1", "=\"x\"&B1")})});
  auto s = e.scratch();
  e.run(s);
  const std::size_t kept = s.held.size();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"B1", "Number 6"}, {"C1", "Error #DIV/0!"}, {"E1", "refused: depends on refused cell D1"}, {"F1", "Text x6"}};
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& [cell, want] : cases) EXPECT_EQ(read(e, s, at(kB1, "S", cell)), want) << cell;
  EXPECT_EQ(s.held.size(), kept);
  ASSERT_TRUE(e.set(s, at(kB1, "S", "B1"), 9).has_value());
  EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "Number 6");
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "Number 6");
  EXPECT_EQ(read(e, s, at(kB1, "S", "F1")), "Text x6");
}

// ---- Compiling once per shared tree ---------------------------------------------------------

TEST(InHouse, EachSharedTreeIsLoweredOnce) {
  std::vector<engine_core::merge::Cell> cells;
  for (int r = 1; r <= 1000; ++r) {
    cells.push_back(value_cell("S", fmt::format("A{}", r), Scalar::number(r)));
    cells.push_back(formula_cell("S", fmt::format("B{}", r), fmt::format("=A{}*2", r)));
    cells.push_back(formula_cell("S", fmt::format("C{}", r), fmt::format("=ISFORMULA(B{})", r)));
    cells.push_back(formula_cell("S", fmt::format("D{}", r), fmt::format("=FORMULATEXT($B$1)&B{}", r)));
  }
  const InHouse e = engine_of({book(kB1, {"S"}, cells)});
  std::set<const lowered::Lowered*> trees[4];
  for (const model::Step& step : e.model().steps) trees[step.cell.col].insert(step.tree.get());
  EXPECT_EQ(e.model().steps.size(), 3000u);
  EXPECT_EQ(trees[1].size(), 1u);     // one relative formula in 1000 cells
  EXPECT_EQ(trees[2].size(), 1000u);  // ISFORMULA about a relative cell: compiled per cell
  EXPECT_EQ(trees[3].size(), 1u);     // FORMULATEXT about an absolute cell: shared
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B7")), "Number 14");
  EXPECT_EQ(read(e, s, at(kB1, "S", "C7")), "TRUE");
  EXPECT_EQ(read(e, s, at(kB1, "S", "D7")), "Text =A1*214");
}

// ---- Spills ---------------------------------------------------------------------------------

TEST(InHouse, SpillsAreWrittenOrRefusedByTheirRecordedExtent) {
  const InHouse e = engine_of(
      {book(kB1, {"S"},
            {formula_cell("S", "A1", "={1,2;3,4}", Entry::Dynamic, "A1:B2"),
             formula_cell("S", "D1", "={1,2;3,4}", Entry::Dynamic, "D1:D3"), formula_cell("S", "F1", "=SUM(A1:B2)"),
             value_cell("S", "H1", Scalar::number(1)), value_cell("S", "H2", Scalar::number(2)),
             value_cell("S", "H3", Scalar::number(3)), formula_cell("S", "J1", "=H1:H3*10", Entry::Cse, "J1:K3")})});
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B2")), "Number 4");
  EXPECT_EQ(read(e, s, at(kB1, "S", "F1")), "Number 10");
  EXPECT_EQ(read(e, s, at(kB1, "S", "D1")),
            "refused: spill extent changed: the file recorded a 3x1 spill, this run computed 2x2");
  EXPECT_EQ(read(e, s, at(kB1, "S", "D3")), "Error #ERROR!");
  EXPECT_EQ(read(e, s, at(kB1, "S", "E1")), "Empty");  // outside the recorded block
  // A legacy array formula over two columns repeats its one column.
  EXPECT_EQ(read(e, s, at(kB1, "S", "K3")), "Number 30");
}

TEST(InHouse, AnIfWithOneConditionSpillsTheBranchItTakes) {
  // The result is the chosen branch in its own shape, so it meets the recorded extent only in
  // the trials whose condition Excel saw: B1 was saved spilling three rows, D1 one cell. In
  // the other trials the spill is refused, never filled out with the other branch's value.
  const InHouse e = engine_of(
      {book(kB1, {"S"},
            {value_cell("S", "A1", Scalar::number(0)),
             formula_cell("S", "B1", "=IF(A1>0,SEQUENCE(3),\"\")", Entry::Dynamic, "B1:B3"),
             formula_cell("S", "D1", "=IF(A1>0,\"\",SEQUENCE(3))", Entry::Dynamic, "D1")})});
  auto [reused, fresh] = two_trials(e, [&](const inhouse::Scratch& first) {
    EXPECT_EQ(read(e, first, at(kB1, "S", "B1")),
              "refused: spill extent changed: the file recorded a 3x1 spill, this run computed 1x1");
    EXPECT_EQ(read(e, first, at(kB1, "S", "D1")),
              "refused: spill extent changed: the file recorded a 1x1 spill, this run computed 3x1");
  });
  for (const inhouse::Scratch* s : {&reused, &fresh}) {
    EXPECT_EQ(read(e, *s, at(kB1, "S", "B1")), "Number 1");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "B3")), "Number 3");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "D1")), "Text ");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "D2")), "Empty");
  }
}

TEST(InHouse, ACallLookingOnlyAtARefusedSpillsPlaceIsRefusedWithIt) {
  // B1 spills three rows only when A1 > 0; with A1 = 0 its result no longer fits the block the
  // file recorded, and the anchor is refused. A call that looks only at where B1# is, or how
  // large, would read the recorded block's 3 rows where Excel reads the new size: it is
  // refused with B1. A branch not taken reads nothing, and each reader computes again once
  // the spill fits.
  struct Reader {
    const char* cell;
    const char* formula;
    const char* fitting;
    Entry entry = Entry::Plain;
    const char* spill = nullptr;
  };
  const Reader readers[] = {
      {"D1", "=ROWS(B1#)", "Number 3"},
      {"D2", "=COLUMNS(B1#)", "Number 1"},
      {"D3", "=ISREF(B1#)", "TRUE"},
      {"D4", "=CELL(\"address\",B1#)", "Text $B$1"},
      {"D5", "=AREAS(B1#)", "Number 1"},
      {"D6", "=ROWS(OFFSET(B1#,0,1))", "Number 3"},
      {"D7", "=ROWS(INDEX(B1#,0,1))", "Number 3"},
      {"D8", "=ROW(B1#)", "Number 1"},
      {"D9", "=ROWS(B1#)+COLUMNS(B1#)", "Number 4"},
      {"F1", "=ROW(B1#)", "Number 1", Entry::Dynamic, "F1:F3"},
      {"G1", "=ROWS(B1#)", "Number 3", Entry::Cse, "G1"},
  };
  std::vector<engine_core::merge::Cell> cells{
      value_cell("S", "A1", Scalar::number(0)),
      formula_cell("S", "B1", "=IF(A1>0,SEQUENCE(3),\"\")", Entry::Dynamic, "B1:B3"),
      formula_cell("S", "E1", "=IF(A1>0,ROWS(B1#),7)")};
  for (const Reader& r : readers)
    cells.push_back(formula_cell("S", r.cell, r.formula, r.entry,
                                 r.spill ? std::optional<std::string>(r.spill) : std::nullopt));
  const InHouse e = engine_of({book(kB1, {"S"}, cells)});
  auto [reused, fresh] = two_trials(e, [&](const inhouse::Scratch& first) {
    for (const Reader& r : readers)
      EXPECT_EQ(read(e, first, at(kB1, "S", r.cell)), "refused: depends on refused cell B1") << r.formula;
    EXPECT_EQ(read(e, first, at(kB1, "S", "E1")), "Number 7");
  });
  for (const inhouse::Scratch* s : {&reused, &fresh}) {
    for (const Reader& r : readers) EXPECT_EQ(read(e, *s, at(kB1, "S", r.cell)), r.fitting) << r.formula;
    EXPECT_EQ(read(e, *s, at(kB1, "S", "F3")), "Number 3");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "E1")), "Number 3");
  }
}

TEST(InHouse, AnIfErrorReadForItsShapeReadsItsFallbackInEveryRun) {
  // ROWS, COLUMNS, INDEX's range and XLOOKUP's arrays take an IFERROR or IFNA element by
  // element, so its fallback is read even where the value is no error. Read there, L2:M3
  // covers the block L1 spills from F1: F1 and L1 are a cycle in every run. Found from the
  // value alone, the fallback was never computed first: F1 gave 2 in a new scratch and was
  // refused in the next run, once the first run had left its refusal in L1's block (a fuzz
  // finding). The fallback of a value read alone stays unread (E1).
  const char* const cycle = "refused: circular reference through a dynamic reference";
  const char* const readers[] = {"=ROWS(IFERROR(,L2:M3))", "=COLUMNS(IFNA(1,L2:M3))", "=INDEX(IFERROR(0,L2:M3),2,2)",
                                 "=XLOOKUP(1,IFERROR(1,L2:M3),{1;2})", "=XLOOKUP(1,{1;2},IFERROR(1,L2:M3))"};
  for (const char* formula : readers) {
    const InHouse e = engine_of(
        {book(kB1, {"S"},
              {value_cell("S", "A1", Scalar::number(1)), formula_cell("S", "F1", formula),
               formula_cell("S", "L1", "=F1", Entry::Dynamic, "L1:M2"), formula_cell("S", "E1", "=IFERROR(A1,L2)")})});
    auto [reused, fresh] = two_trials(e);
    for (const inhouse::Scratch* s : {&reused, &fresh}) {
      EXPECT_EQ(read(e, *s, at(kB1, "S", "F1")), cycle) << formula;
      EXPECT_EQ(read(e, *s, at(kB1, "S", "L1")), cycle) << formula;
      EXPECT_EQ(read(e, *s, at(kB1, "S", "E1")), "Number 7.25") << formula;
    }
  }
}

TEST(InHouse, AWholeRowOrColumnResultFillsItsWholeExtent) {
  // Reading stops at the sheet's cells, but the result of "=S!1:1" is the whole row: the
  // cells past the sheet's show 0, as Excel spills them, and a legacy array formula over
  // more rows than the column holds gets 0 there, not #N/A.
  const InHouse e = engine_of(
      {book(kB1, {"S", "T"},
            {value_cell("S", "A1", Scalar::number(1)), value_cell("S", "C1", Scalar::number(3)),
             value_cell("S", "A2", Scalar::number(5)), formula_cell("T", "A1", "=S!1:1", Entry::Dynamic, "A1:XFD1"),
             formula_cell("T", "A3", "=S!A:A", Entry::Cse, "A3:A6")})});
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "T", "A1")), "Number 1");
  EXPECT_EQ(read(e, s, at(kB1, "T", "B1")), "Number 0");
  EXPECT_EQ(read(e, s, at(kB1, "T", "C1")), "Number 3");
  EXPECT_EQ(read(e, s, at(kB1, "T", "XFD1")), "Number 0");
  EXPECT_EQ(read(e, s, at(kB1, "T", "A4")), "Number 5");
  EXPECT_EQ(read(e, s, at(kB1, "T", "A6")), "Number 0");
}

TEST(InHouse, ALiftedCallLaysOutAWholeRowArrayOncePerCall) {
  // NPV keeps its cash flows whole for every rate of a lifted call: an array computed from a
  // whole row (or column) is laid out once for the call, not once per rate, and each rate
  // answers as the same call with that rate alone does. Over a whole column each layout is a
  // million values, and a hundred rates once took a hundred of them.
  const InHouse e = engine_of(
      {book(kB1, {"S", "T"},
            {value_cell("T", "A1", Scalar::number(1)), value_cell("T", "B1", Scalar::number(2)),
             value_cell("T", "C1", Scalar::number(3)), value_cell("T", "D1", Scalar::number(5)),
             formula_cell("S", "B1", "=NPV({0;-2},T!1:1*1)", Entry::Cse, "B1:B2"),
             formula_cell("S", "C1", "=NPV({0;-2},T!1:1*1)", Entry::Dynamic, "C1:C2"),
             formula_cell("S", "D1", "=NPV(-2,T!1:1*1)", Entry::Dynamic),
             formula_cell("S", "E1", "=NPV({0.5;2},T!1:1*1)", Entry::Dynamic, "E1:E2"),
             formula_cell("S", "F1", "=NPV(2,T!1:1*1)", Entry::Dynamic)})});
  auto s = e.scratch();
  e.run(s);
  for (const char* column : {"B", "C"}) {
    EXPECT_EQ(read(e, s, at(kB1, "S", std::string(column) + "1")), "Number 11") << column;
    EXPECT_EQ(read(e, s, at(kB1, "S", std::string(column) + "2")), "Number 3") << column;  // signs alternate
  }
  EXPECT_EQ(read(e, s, at(kB1, "S", "D1")), "Number 3");
  EXPECT_EQ(read(e, s, at(kB1, "S", "E2")), read(e, s, at(kB1, "S", "F1")));
}

TEST(InHouse, AggregatesOverAGridSizedAreaReadOnlyWhatTheSheetHolds) {
  // An area of a billion cells on a sheet holding two: reading it costs what the sheet holds,
  // not what the area spans (a workbook with such a SUM once took minutes a run).
  struct Case {
    const char* formula;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"=SUM(T!A1:XFC1048575)", "Number 3"},
      {"=SUM(T!$Z1:ROA888884,T!A1)", "Number 1"},
      {"=SUM((T!A1:XFC1048575,T!B1:XFC1048575))", "Number 5"},
      {"=SUMSQ(T!A1:XFC1048575)", "Number 5"},
      {"=PRODUCT(T!A1:XFC1048575)", "Number 2"},
      {"=AVERAGE(T!A1:XFC1048575)", "Number 1.5"},
      {"=MAX(T!A1:XFC1048575)", "Number 2"},
      {"=MIN(T!A1:XFC1048575)", "Number 1"},
      {"=MEDIAN(T!A1:XFC1048575)", "Number 1.5"},
      {"=NPV(0,T!A1:XFC1048575)", "Number 3"},
      {"=SUM(U!A1:XFC1048575)", "Error #N/A"},
      {"=COUNT(U!A1:XFC1048575)", "Number 1"},
      {"=COUNTA(T!A1:XFC1048575)", "Number 2"},
      {"=COUNTBLANK(T!A1:XFC1048575)", "Number 17178804223"},
      // Empty cells past the sheet's last column keep their places in row order.
      {"=TEXTJOIN(\",\",FALSE,T!A1:D3)", "Text 1,,,,,,2,,,,,"},
      {"=SUM(T!F1:XFC1048575)", "Number 0"},
  };
  for (const Case& c : cases) {
    const InHouse e = engine_of({book(kB1, {"S", "T", "U"},
                                      {value_cell("T", "A1", Scalar::number(1)), value_cell("T", "C2", Scalar::number(2)),
                                       value_cell("U", "B2", Scalar::number(4)), value_cell("U", "E5", Scalar::error("#N/A")),
                                       formula_cell("S", "A1", c.formula)})});
    auto s = e.scratch();
    e.run(s);
    EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), c.expected) << c.formula;
  }
}

TEST(InHouse, BlockedSpills) {
  const InHouse e = engine_of({book(
      kB1, {"S"},
      {formula_cell("S", "A1", "={1;2}", Entry::Dynamic, "blocked"), value_cell("S", "A2", Scalar::text("in the way")),
       formula_cell("S", "C1", "={1;2}", Entry::Dynamic, "blocked"),
       formula_cell("S", "E1", "=7", Entry::Dynamic, "blocked")})});
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), "Error #SPILL!");
  EXPECT_EQ(read(e, s, at(kB1, "S", "C1")),
            "refused: the file records this spill as blocked, but its extent is free — a stale save, or an extent we "
            "compute differently");
  EXPECT_EQ(read(e, s, at(kB1, "S", "E1")),
            "refused: the file records this spill as blocked, but the result is a single value");
}

TEST(InHouse, RecordedSpillBeyondTheArrayBoundIsRefusedUnvisited) {
  const InHouse e = engine_of(
      {book(kB1, {"S"},
            {formula_cell("S", "A1", "={1,2}", Entry::Dynamic, "A1:XFD1048576"), formula_cell("S", "A2", "=A1+1")})});
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")),
            "refused: the file records a 1048576x16384 spill, beyond what this engine places at once");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A2")), "refused: depends on refused cell A1");
  EXPECT_TRUE(e.model().spill_aliases.empty());
}

TEST(InHouse, ValuesInTheBlockOfASpillNotPlacedAreRefusedWithItsAnchor) {
  // The file holds what Excel spilled when it saved; the block is not placed, so those values
  // are never written again and would read as constants in every trial. A block past the bound
  // on arrays is not placed either, when that bound is lower than the most a spill covers; one
  // within it is.
  const std::uint64_t before = eval_array::set_most_elements(3000);
  const InHouse e = engine_of({book(
      kB1, {"S"},
      {value_cell("S", "A1", Scalar::number(1)), formula_cell("S", "B1", "=SEQUENCE(3001)+A1", Entry::Dynamic, "B1:B3001"),
       value_cell("S", "B2", Scalar::number(3)), value_cell("S", "B3001", Scalar::number(3002)),
       formula_cell("S", "C1", "=SEQUENCE(3000)+A1", Entry::Dynamic, "C1:C3000"), value_cell("S", "C2", Scalar::number(3)),
       formula_cell("S", "D1", "=B2+1"), formula_cell("S", "D2", "=SUM(B3000:B3001)"), formula_cell("S", "D3", "=C2+1"),
       value_cell("S", "E1", Scalar::number(5)), formula_cell("S", "D4", "=E1+1")})});
  eval_array::set_most_elements(before);
  auto [reused, fresh] = two_trials(e);
  for (const inhouse::Scratch* s : {&reused, &fresh}) {
    EXPECT_EQ(read(e, *s, at(kB1, "S", "B1")),
              "refused: the file records a 3001x1 spill, beyond what this engine places at once");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "D1")), "refused: depends on refused cell B1");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "D2")), "refused: depends on refused cell B1");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "D3")), "Number 10.25");
    EXPECT_EQ(read(e, *s, at(kB1, "S", "D4")), "Number 6");
  }
}

TEST(InHouse, AWorkbookRecordingManySpillsNotPlacedIsRefused) {
  // Each value is matched against each such block: past 64 of them the workbook is refused,
  // never read in time that grows with their number times its values.
  const auto compiled = [](int spills) {
    std::vector<engine_core::merge::Cell> cells{value_cell("S", "A1", Scalar::number(1))};
    for (int i = 0; i < spills; ++i) {
      const std::string col = engine_core::reference::index_to_col(static_cast<std::uint32_t>(i + 1));
      cells.push_back(formula_cell("S", col + "1", "=SEQUENCE(31)", Entry::Dynamic, col + "1:" + col + "31"));
    }
    auto merged = engine_core::merge::merge(kB1, {book(kB1, {"S"}, cells)});
    return InHouse::compile(merged);
  };
  const std::uint64_t before = eval_array::set_most_elements(30);
  const auto most = compiled(64);
  const auto past = compiled(65);
  eval_array::set_most_elements(before);
  ASSERT_TRUE(most.has_value()) << most.error();
  auto s = most->scratch();
  most->run(s);
  EXPECT_EQ(read(*most, s, at(kB1, "S", "BM1")),
            "refused: the file records a 31x1 spill, beyond what this engine places at once");
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(),
            "the file records 65 spills beyond what this engine places (more than 4194304 cells in one block or in "
            "all blocks together); it refuses a workbook with more than 64 of them");
}

// ---- Dynamic references -----------------------------------------------------------------------

TEST(InHouse, DynamicReadsComputeLaterCellsFirst) {
  const InHouse e =
      engine_of({book(kB1, {"S"},
                      {formula_cell("S", "A1", "=OFFSET(A1,0,1)*2"), formula_cell("S", "B1", "=C1+1"),
                       value_cell("S", "C1", Scalar::number(4)), formula_cell("S", "A2", "=INDIRECT(\"A2\")"),
                       formula_cell("S", "A3", "=A2"), formula_cell("S", "A4", "=INDIRECT(\"A5\")"),
                       formula_cell("S", "A5", "=INDIRECT(\"A4\")")})});
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), "Number 10");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A2")), "refused: circular reference through a dynamic reference");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A3")), "refused: depends on refused cell A2");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A4")), "refused: circular reference through a dynamic reference");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A5")), "refused: circular reference through a dynamic reference");
  ASSERT_TRUE(e.set(s, at(kB1, "S", "C1"), 9).has_value());
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), "Number 20");
}

TEST(InHouse, AnAreaFoundFromCellsADynamicReadComputesWaitsForThem) {
  // An area a formula finds from what another of its dynamic reads holds (a range trimmed to the
  // cells OFFSET's area holds, an OFFSET moved by a cell another OFFSET picks) is found again
  // once those cells are computed: found before them, in a new scratch it stopped short of
  // formula cells not yet written, and in a scratch that ran before it saw the last trial's
  // cells. The first case is the workbook a fuzzer found: the trimmed area reaches L5, and
  // L5:A1 holds F3 itself.
  struct Case {
    const char* name;
    std::vector<engine_core::merge::Cell> cells;
    const char* first;  // with A1 = 1
    const char* again;  // after the trial at A1 = 7.25
  };
  const std::string cycle = "refused: circular reference through a dynamic reference";
  const Case cases[] = {
      {"a range to a trimmed area",
       {formula_cell("S", "F3", "=(TRIMRANGE(OFFSET(A1:A3,,7,7,7)):A1,(A1)%)"), formula_cell("S", "L1", "=A1+1"),
        formula_cell("S", "L5", "=\"x\"")},
       cycle.c_str(),
       cycle.c_str()},
      {"a sum over a range to a trimmed area",
       {formula_cell("S", "F3", "=SUM(TRIMRANGE(OFFSET(H1,0,0,9,1)):K1)"), value_cell("S", "H1", Scalar::number(2)),
        formula_cell("S", "H4", "=A1*100"), formula_cell("S", "K4", "=A1*1000")},
       "Number 1102",
       "Number 7977"},
      {"an offset moved by an offset",
       {formula_cell("S", "F3", "=OFFSET(M1,OFFSET(H1,2,2),0)"), formula_cell("S", "J3", "=1+1"),
        formula_cell("S", "M3", "=A1*10")},
       "Number 10",
       "Number 72.5"},
      {"an offset moved onto its own cell by a cell not computed yet",
       {formula_cell("S", "F3", "=OFFSET(F3,OFFSET(H1,2,2),0)"), formula_cell("S", "J3", "=1+1"),
        formula_cell("S", "F5", "=A1*10")},
       "Number 10",
       "Number 72.5"},
      {"an offset moved onto its own cell by a cell with a dynamic read",
       {formula_cell("S", "F3", "=OFFSET(F3,OFFSET(H1,2,2),0)"), formula_cell("S", "J3", "=OFFSET(K1,0,0)+2"),
        formula_cell("S", "K1", "=OFFSET(A3,0,0)-3"), formula_cell("S", "F5", "=A1*10")},
       "Number 10",
       "Number 72.5"},
      {"an offset moved by a trimmed offset's rows",
       {formula_cell("S", "F3", "=OFFSET(M1,ROWS(TRIMRANGE(OFFSET(H1,0,0,5))),0)"), value_cell("S", "H1", Scalar::number(5)),
        formula_cell("S", "H3", "=A1"),
        formula_cell("S", "M4", "=A1*10")},
       "Number 10",
       "Number 72.5"},
  };
  for (const Case& c : cases) {
    std::vector<engine_core::merge::Cell> cells{value_cell("S", "A1", Scalar::number(1)),
                                                value_cell("S", "A2", Scalar::number(2)),
                                                value_cell("S", "A3", Scalar::number(3))};
    cells.insert(cells.end(), c.cells.begin(), c.cells.end());
    const InHouse e = engine_of({book(kB1, {"S"}, cells)});
    const CellId f3 = at(kB1, "S", "F3");
    std::string first;
    auto [reused, fresh] = two_trials(e, [&](const inhouse::Scratch& s) { first = read(e, s, f3); });
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(read(e, fresh, f3), c.again) << c.name << " in a new scratch";
    EXPECT_EQ(read(e, reused, f3), c.again) << c.name << " in a scratch that ran before";
  }
}

TEST(InHouse, AFormulaReadingACycleThroughADynamicReadIsNotInIt) {
  // Only the cells of a cycle are refused as circular, and all of them; a formula that reads
  // one of them depends on a refused cell, wherever it stands in the model's order. Refused
  // by the order cells were met in, a formula could read otherwise in the next run, once its
  // dynamic areas were found from other cells. Four cases are fuzz findings: in the first, G1
  // and H3 read each other, and G1 was met once H3 had been found reading itself; in the
  // second, F1's areas reach F5 and F4 only once L5 holds a value, which F1 computes after it
  // was found reading itself; in the third, H3's trimmed area reaches G1 only through what H3
  // itself holds, the last trial's refusal or nothing; in the fourth, F3's offset lands on F3
  // while J3, which moves it, is not computed yet.
  struct Case {
    const char* name;
    std::vector<engine_core::merge::Cell> cells;
    std::vector<CellReading> readings;
  };
  const std::string cycle = "refused: circular reference through a dynamic reference";
  const Case cases[] = {
      {"a cell that reads itself, read before and after it",
       {value_cell("S", "H1", Scalar::number(1)), value_cell("S", "H3", Scalar::number(5)),
        formula_cell("S", "G1", "=SUM(OFFSET(H1,0,0,3,1))"), formula_cell("S", "H2", "=SUM(OFFSET(H1,0,0,3,1))"),
        formula_cell("S", "A5", "=SUM(OFFSET(H1,0,0,3,1))")},
       {{"G1", "refused: depends on refused cell H2"},
        {"H2", cycle.c_str()},
        {"A5", "refused: depends on refused cell H2"}}},
      {"two cells that read each other, read by a third",
       {formula_cell("S", "G1", "=OFFSET(H2,0,0)+1"), formula_cell("S", "H2", "=OFFSET(J3,0,0)+1"),
        formula_cell("S", "J3", "=OFFSET(H2,0,0)+1")},
       {{"G1", "refused: depends on refused cell H2"}, {"H2", cycle.c_str()}, {"J3", cycle.c_str()}}},
      {"two cells that read each other",
       {formula_cell("S", "G1", "=OFFSET(H2,0,0)+1"), formula_cell("S", "H2", "=OFFSET(G1,0,0)+1")},
       {{"G1", cycle.c_str()}, {"H2", cycle.c_str()}}},
      {"a cycle met after one of its cells was found reading itself",
       {formula_cell("S", "H3", "=SUM(TRIMRANGE(OFFSET(A1:A2,,7,7,7)):A1)"),
        formula_cell("S", "L1", "=A!+1", Entry::Dynamic),
        formula_cell("S", "G1", "=SUM(TRIMRANGE(OFFSET(H1,0,0,9,1)):K1)"),
        formula_cell("S", "F3", "=SUM(TRIMRANGE(OFFSET(A1:A2,,7,7,7)):A1)")},
       {{"G1", cycle.c_str()}, {"H3", cycle.c_str()}, {"F3", cycle.c_str()}}},
      {"a cell the cycle's areas reach only once the cells they trim are computed",
       {value_cell("S", "L1", Scalar::number(1)), formula_cell("S", "F1", "=SUM(TRIMRANGE(OFFSET(A1:A3,,7,7,7)):A1)"),
        formula_cell("S", "L5", "=A1+1"), formula_cell("S", "F5", "=F1+1"),
        formula_cell("S", "F4", "=MAKEARRAY(F1,)"), formula_cell("S", "F6", "=F1+1")},
       {{"F1", cycle.c_str()},
        {"F5", cycle.c_str()},
        {"F4", cycle.c_str()},
        {"F6", "refused: depends on refused cell F1"}}},
      {"a cell that reads itself only where its trimmed area reaches once it is refused",
       {formula_cell("S", "H3", "=(TRIMRANGE(OFFSET(A1:A2,,7,7,7)):A1,(A1)%)"),
        formula_cell("S", "G1", "=SUM(TRIMRANGE(OFFSET(H1,0,0,9,1)):K1)")},
       {{"H3", cycle.c_str()}, {"G1", "refused: depends on refused cell H3"}}},
      {"a cycle through the cell that moves an offset, met before that cell is computed",
       {formula_cell("S", "F3", "=OFFSET(F3,OFFSET(H1,2,2),0)"), formula_cell("S", "J3", "=OFFSET(F3,0,0)*0+2"),
        formula_cell("S", "F5", "=A1*10")},
       {{"F3", cycle.c_str()}, {"J3", cycle.c_str()}, {"F5", "Number 72.5"}}},
      // J3 waits for F6 in F3's frame, so the cycle closes at F3 while J3 is still waiting; it
      // is on the loop F3→J3→F6→F3 all the same.
      {"a cycle through a precedent of the cell that moves an offset",
       {formula_cell("S", "F3", "=OFFSET(F3,OFFSET(H1,2,2),0)"), formula_cell("S", "J3", "=F6+1"),
        formula_cell("S", "F6", "=OFFSET(F3,0,0)*0+1"), formula_cell("S", "F5", "=A1*10")},
       {{"F3", cycle.c_str()}, {"J3", cycle.c_str()}, {"F6", cycle.c_str()}}},
      {"a cycle closed through a formula's precedent",
       {formula_cell("S", "G1", "=OFFSET(H2,0,0)+1"), formula_cell("S", "H2", "=J3+1"),
        formula_cell("S", "J3", "=OFFSET(H2,0,0)+1")},
       {{"G1", "refused: depends on refused cell H2"}, {"H2", cycle.c_str()}, {"J3", cycle.c_str()}}},
      // The cells below were still waiting when their cycle closed, and were computed from the
      // refusal of a cell on it: they are on the loop too. A cell that only reads the loop is not.
      {"a cycle through an offset and two formulas",
       {formula_cell("S", "B2", "=OFFSET(C3,0,0)+1"), formula_cell("S", "C3", "=D3+1"),
        formula_cell("S", "D3", "=B2+1"), formula_cell("S", "E1", "=D3+1")},
       {{"B2", cycle.c_str()}, {"C3", cycle.c_str()}, {"D3", cycle.c_str()},
        {"E1", "refused: depends on refused cell D3"}}},
      {"a cycle through an indirect read and two formulas",
       {formula_cell("S", "B2", "=INDIRECT(\"C3\")+1"), formula_cell("S", "C3", "=D3+1"),
        formula_cell("S", "D3", "=B2+1")},
       {{"B2", cycle.c_str()}, {"C3", cycle.c_str()}, {"D3", cycle.c_str()}}},
      {"a cycle of four through an offset",
       {formula_cell("S", "B2", "=OFFSET(C3,0,0)+1"), formula_cell("S", "C3", "=D3+1"),
        formula_cell("S", "D3", "=E3+1"), formula_cell("S", "E3", "=B2+1"), formula_cell("S", "E1", "=E3+1")},
       {{"B2", cycle.c_str()}, {"C3", cycle.c_str()}, {"D3", cycle.c_str()}, {"E3", cycle.c_str()},
        {"E1", "refused: depends on refused cell E3"}}},
      {"a cycle through the second of two offsets in one formula",
       {formula_cell("S", "B2", "=OFFSET(A1,0,0)+OFFSET(C3,0,0)"), formula_cell("S", "C3", "=D3+1"),
        formula_cell("S", "D3", "=B2+1")},
       {{"B2", cycle.c_str()}, {"C3", cycle.c_str()}, {"D3", cycle.c_str()}}},
  };
  for (const Case& c : cases) {
    // The order the cells come in must not change what any of them reads.
    for (const bool backwards : {false, true}) {
      std::vector<engine_core::merge::Cell> cells{value_cell("S", "A1", Scalar::number(1))};
      cells.insert(cells.end(), c.cells.begin(), c.cells.end());
      if (backwards) std::reverse(cells.begin(), cells.end());
      const InHouse e = engine_of({book(kB1, {"S"}, cells)});
      auto [reused, fresh] = two_trials(e);
      const char* order = backwards ? " (cells listed backwards)" : "";
      for (const CellReading& r : c.readings) {
        EXPECT_EQ(read(e, fresh, at(kB1, "S", r.cell)), r.reading)
            << c.name << order << ": " << r.cell << " in a new scratch";
        EXPECT_EQ(read(e, reused, at(kB1, "S", r.cell)), r.reading)
            << c.name << order << ": " << r.cell << " after a trial";
      }
    }
  }
}

TEST(InHouse, ALoopThroughAnArgumentNotTakenIsNoCycle) {
  // A formula whose loop back to itself passes through an argument that IF, IFS, CHOOSE,
  // SWITCH, IFERROR or IFNA evaluates only where its decision leads is computed; a trial whose
  // input takes that argument refuses the loop's cells as circular, and the next trial that
  // does not computes them again. Each case reads with S!A1 = 1 (`one`), then 0 (`zero`).
  struct Case {
    const char* name;
    std::vector<engine_core::merge::Cell> cells;
    std::vector<CellReading> one;
    std::vector<CellReading> zero;
  };
  const char* const cycle = "refused: circular reference through a dynamic reference";
  const Case cases[] = {
      {"CHOOSE of the cell itself, not chosen",
       {formula_cell("S", "B1", "=CHOOSE(2, B1, \"Not a cycle\")")},
       {{"B1", "Text Not a cycle"}},
       {{"B1", "Text Not a cycle"}}},
      {"CHOOSE of the cell itself, chosen by the input",
       {formula_cell("S", "B1", "=CHOOSE(A1+1, 7, B1)")},
       {{"B1", cycle}},
       {{"B1", "Number 7"}}},
      {"IF's then-branch",
       {formula_cell("S", "B1", "=IF(A1=0, B1+1, 5)")},
       {{"B1", "Number 5"}},
       {{"B1", cycle}}},
      {"IF's else-branch",
       {formula_cell("S", "B1", "=IF(A1, 1, B1)")},
       {{"B1", "Number 1"}},
       {{"B1", cycle}}},
      {"IFS: a value after a condition that holds",
       {formula_cell("S", "B1", "=IFS(A1=1, 10, TRUE, B1)")},
       {{"B1", "Number 10"}},
       {{"B1", cycle}}},
      {"IFS: a later condition",
       {formula_cell("S", "B1", "=IFS(A1=1, 3, B1>0, 1, TRUE, 2)")},
       {{"B1", "Number 3"}},
       {{"B1", cycle}}},
      {"SWITCH's default",
       {formula_cell("S", "B1", "=SWITCH(A1, 1, \"one\", B1)")},
       {{"B1", "Text one"}},
       {{"B1", cycle}}},
      {"SWITCH: a case after the one matched",
       {formula_cell("S", "B1", "=SWITCH(A1, 0, \"zero\", 1, B1, \"other\")")},
       {{"B1", cycle}},
       {{"B1", "Text zero"}}},
      {"IFERROR's fallback",
       {formula_cell("S", "B1", "=IFERROR(1/A1, B1)")},
       {{"B1", "Number 1"}},
       {{"B1", cycle}}},
      {"IFNA's fallback",
       {formula_cell("S", "B1", "=IFNA(MATCH(A1, {1,2}, 0), B1*2)")},
       {{"B1", "Number 1"}},
       {{"B1", cycle}}},
      {"nested IFs",
       {formula_cell("S", "B1", "=IF(A1>0, 1, IF(A1<0, 2, B1))")},
       {{"B1", "Number 1"}},
       {{"B1", cycle}}},
      {"a lazy call inside a strict argument of another",
       {formula_cell("S", "B1", "=IF(IF(A1=1, TRUE, B1), 4, 5)")},
       {{"B1", "Number 4"}},
       {{"B1", cycle}}},
      {"a loop of two cells, read by a third",
       {formula_cell("S", "C1", "=IF(A1=1, 0, D1)"), formula_cell("S", "D1", "=C1+1"),
        formula_cell("S", "E1", "=D1*2")},
       {{"C1", "Number 0"}, {"D1", "Number 1"}, {"E1", "Number 2"}},
       {{"C1", cycle}, {"D1", cycle}, {"E1", "refused: depends on refused cell D1"}}},
      {"a loop of three cells through one lazy argument",
       {formula_cell("S", "C1", "=D1+1"), formula_cell("S", "D1", "=E1+1"),
        formula_cell("S", "E1", "=IFERROR(1/A1, C1)")},
       {{"C1", "Number 3"}, {"D1", "Number 2"}, {"E1", "Number 1"}},
       {{"C1", cycle}, {"D1", cycle}, {"E1", cycle}}},
      {"two cells, each read through the branch the other does not take",
       {value_cell("S", "C2", Scalar::number(4)), formula_cell("S", "C3", "=IF(A1=1, SUM(C1:C2), 9)"),
        formula_cell("S", "C1", "=IF(A1=1, 2, C3)")},
       {{"C3", "Number 6"}, {"C1", "Number 2"}},
       {{"C3", "Number 9"}, {"C1", "Number 9"}}},
      {"a range through the branch",
       {value_cell("S", "C2", Scalar::number(4)), formula_cell("S", "C3", "=IF(A1=0, SUM(C1:C2), 9)"),
        formula_cell("S", "C1", "=C3+1")},
       {{"C3", "Number 9"}, {"C1", "Number 10"}},
       {{"C3", cycle}, {"C1", cycle}}},
      {"an offset in a branch not taken",
       {formula_cell("S", "B1", "=IF(A1=0, OFFSET(B1,0,0), 4)")},
       {{"B1", "Number 4"}},
       {{"B1", cycle}}},
  };
  for (const Case& c : cases) {
    for (const bool backwards : {false, true}) {
      std::vector<engine_core::merge::Cell> cells{value_cell("S", "A1", Scalar::number(1))};
      cells.insert(cells.end(), c.cells.begin(), c.cells.end());
      if (backwards) std::reverse(cells.begin(), cells.end());
      const InHouse e = engine_of({book(kB1, {"S"}, cells)});
      const CellId a1 = at(kB1, "S", "A1");
      const std::string order = fmt::format("{}{}", c.name, backwards ? " (cells listed backwards)" : "");
      const auto expect = [&](const inhouse::Scratch& s, const std::vector<CellReading>& readings, const char* when) {
        for (const CellReading& r : readings)
          EXPECT_EQ(read(e, s, at(kB1, "S", r.cell)), r.reading) << order << ": " << r.cell << " " << when;
      };
      auto s = e.scratch();
      e.run(s);
      expect(s, c.one, "with A1 = 1");
      ASSERT_TRUE(e.set(s, a1, 0).has_value());
      e.run(s);
      expect(s, c.zero, "with A1 = 0, after a trial with 1");
      ASSERT_TRUE(e.set(s, a1, 1).has_value());
      e.run(s);
      expect(s, c.one, "with A1 = 1 again");
      auto fresh = e.scratch();
      ASSERT_TRUE(e.set(fresh, a1, 0).has_value());
      e.run(fresh);
      expect(fresh, c.zero, "with A1 = 0 in a new scratch");
    }
  }
}

TEST(InHouse, ALoopWithAPathThroughNoLazyArgumentIsRefusedAtCompile) {
  // Each loop here has a path that every evaluation reads: an argument IF always evaluates
  // (its condition), a branch beside a strict read, a lazy argument holding a name.
  const std::pair<const char*, const char*> loops[] = {
      {"=IF(B1>0, 1, 2)", "condition"},
      {"=IF(A1, B1, 0)+B1", "strict read beside the branch"},
      {"=CHOOSE(B1, 1, 2)", "index"},
      {"=SWITCH(B1, 1, 2)", "switch expression"},
  };
  for (const auto& [formula, what] : loops) {
    auto merged = engine_core::merge::merge(
        kB1, std::vector<Source>{book(kB1, {"S"}, {value_cell("S", "A1", Scalar::number(1)),
                                                  formula_cell("S", "B1", formula)})});
    const auto compiled = InHouse::compile(merged);
    ASSERT_FALSE(compiled.has_value()) << what;
    EXPECT_EQ(compiled.error(), "compiling the merged workbook: circular reference among 1 cell: [Book1.xlsx]S!B1")
        << what;
  }
}

TEST(InHouse, WholeColumnDynamicReadsComputeTheFormulasInIt) {
  // A whole column is far larger than the model: its formula cells are found among the steps,
  // not by walking a million rows.
  const InHouse e =
      engine_of({book(kB1, {"S", "In"},
                      {formula_cell("S", "A1", "=SUM(INDIRECT(\"B:B\"))"), formula_cell("S", "B1", "=In!A1*2"),
                       formula_cell("S", "B900000", "=B1*3"), value_cell("In", "A1", Scalar::number(1))})});
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), "Number 8");
  // A sheet that holds no formula but is read by one takes inputs.
  ASSERT_TRUE(e.set(s, at(kB1, "In", "A1"), 2).has_value());
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), "Number 16");
}

TEST(InHouse, LongForwardChainOfOffsetsDoesNotOverflowTheStack) {
  constexpr int kLength = 100000;
  std::vector<engine_core::merge::Cell> cells;
  cells.reserve(kLength + 1);
  for (int r = 1; r <= kLength; ++r)
    cells.push_back(formula_cell("S", fmt::format("A{}", r), fmt::format("=OFFSET(A{},1,0)+1", r)));
  cells.push_back(value_cell("S", fmt::format("A{}", kLength + 1), Scalar::number(0)));
  const InHouse e = engine_of({book(kB1, {"S"}, cells)});
  auto s = e.scratch();
  // A small stack: the resolution must not recurse once per link.
  auto ran = worker::run([&] { e.run(s); }, 1024 * 1024);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), fmt::format("Number {}", kLength));
}

TEST(InHouse, DynamicDependenciesListWhatTheyRead) {
  const InHouse e = engine_of({book(
      kB1, {"S"},
      {formula_cell("S", "A1", "=SUM(OFFSET(B1,0,0,2,1))"), formula_cell("S", "A2", "=SUM(OFFSET(B1,0,0,1000,200))"),
       formula_cell("S", "C1", "={1,2}", Entry::Dynamic, "C1:D1"), formula_cell("S", "A3", "=INDIRECT(\"D1\")")})});
  auto s = e.scratch();
  e.run(s);
  const auto deps = e.dynamic_dependencies(s);
  ASSERT_EQ(deps.size(), 3u);
  std::map<std::string, model::DynamicDependency> by_cell;
  for (const auto& d : deps) by_cell.emplace(d.cell.display(), d);
  const auto& small = by_cell.at("[Book1.xlsx]S!A1");
  EXPECT_TRUE(small.complete);
  EXPECT_EQ(small.reads, (std::vector<CellId>{at(kB1, "S", "B1"), at(kB1, "S", "B2")}));
  EXPECT_FALSE(by_cell.at("[Book1.xlsx]S!A2").complete);
  EXPECT_TRUE(by_cell.at("[Book1.xlsx]S!A2").reads.empty());
  // A spilled cell is read through its anchor.
  EXPECT_EQ(by_cell.at("[Book1.xlsx]S!A3").reads, (std::vector<CellId>{at(kB1, "S", "C1")}));
}

// ---- Volatile functions -------------------------------------------------------------------------

TEST(InHouse, StaticDependenciesNameTheVolatileCalls) {
  const InHouse e =
      engine_of({book(kB1, {"S"},
                      {formula_cell("S", "A1", "=RAND()"), formula_cell("S", "A2", "=NOW()"),
                       formula_cell("S", "A3", "=CELL((\"FileName\"),B1)"),
                       formula_cell("S", "A4", "=INFO(\"osversion\")+TODAY()"), formula_cell("S", "A5", "=B1")})});
  std::map<std::string, model::StaticDependency> by_cell;
  for (const auto& d : e.static_dependencies()) by_cell.emplace(d.cell.display().substr(14), d);
  const auto flags = [&](const char* cell) {
    const auto& d = by_cell.at(cell);
    return std::string(d.clock_or_environment ? "C" : "-") + (d.random ? "R" : "-") + (d.now ? "N" : "-") +
           (d.excel_environment ? "E" : "-");
  };
  EXPECT_EQ(flags("A1"), "-R--");
  EXPECT_EQ(flags("A2"), "C-N-");
  EXPECT_EQ(flags("A3"), "---E");
  EXPECT_EQ(flags("A4"), "C--E");
  EXPECT_EQ(flags("A5"), "----");
  EXPECT_TRUE(e.calls(at(kB1, "S", "A4"), [](std::string_view n) { return n == "TODAY"; }));
  EXPECT_FALSE(e.calls(at(kB1, "S", "A5"), [](std::string_view) { return true; }));
}

// A source that names its draws: trial, site and ordinal can be read back from the number.
struct NamingSource final : volatiles::RandomSource {
  double uniform(std::uint64_t trial, const volatiles::Draw& d) const override {
    return static_cast<double>(trial % 1000) / 1000 + d.site / 1e5 + d.ordinal / 1e7 + d.cell.row / 1e9;
  }
};

TEST(InHouse, RandomCallsDrawFromTheInstalledSource) {
  const InHouse e =
      engine_of({book(kB1, {"S"},
                      {formula_cell("S", "A1", "=RAND()"), formula_cell("S", "A2", "=RANDBETWEEN(1,1000000)"),
                       formula_cell("S", "A3", "=SUM(RANDARRAY(2,2))"), formula_cell("S", "A4", "=A1*1")})});
  auto plain = e.scratch();
  e.run(plain);
  EXPECT_EQ(read(e, plain, at(kB1, "S", "A1")),
            "refused: RAND draws from a simulation's random source, and none was given");
  EXPECT_EQ(read(e, plain, at(kB1, "S", "A3")),
            "refused: RANDARRAY draws from a simulation's random source, and none was given");

  auto s = e.scratch();
  volatiles::Volatiles v;
  v.random = std::make_shared<NamingSource>();
  InHouse::set_volatiles(s, v);
  InHouse::record_draws(s);
  s.env.trial = 7;
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), "Number 0.007");
  EXPECT_EQ(read(e, s, at(kB1, "S", "A4")), "Number 0.007");
  ASSERT_TRUE(s.env.record.has_value());
  EXPECT_EQ(s.env.record->size(), 6u);  // RAND, RANDBETWEEN and four RANDARRAY elements
  EXPECT_EQ(s.env.record->back().ordinal, 3u);
  s.env.trial = 8;
  e.run(s);
  EXPECT_EQ(read(e, s, at(kB1, "S", "A1")), "Number 0.008");
  EXPECT_EQ(s.env.record->size(), 12u);
}

// ---- Run counters, memo slots and workers ------------------------------------------------------

TEST(InHouse, ASecondRunOfAScratchGivesWhatItsFirstGave) {
  // A call that looks only at where its reference points must not be refused by what a
  // previous run left there: B2 points into its own refused spill, H1:H4 at a cell refused
  // later in each run. The first block is the workbook a fuzzer found.
  const std::vector<engine_core::merge::Cell> cells{
      formula_cell("S", "A2", "=IF(A1>0,VLOOKUP(A1,D1:>0,VLOOKUP(A2,D1:E3,2,TRUE),0)"),
      value_cell("S", "D1", Scalar::number(0)),
      value_cell("S", "E1", Scalar::text("x")),
      value_cell("S", "D2", Scalar::number(1)),
      value_cell("S", "E2", Scalar::text("y")),
      formula_cell("S", "B2", "=ROW(B4)", Entry::Dynamic, "B2:B4"),
      formula_cell("S", "C5", "=SUM(A1:A2*2)", Entry::Cse, "C5"),
      formula_cell("S", "H1", "=ROW(Z1)"),
      formula_cell("S", "H2", "=ISREF(Z1)"),
      formula_cell("S", "H3", "=CELL(\"row\",Z1)"),
      formula_cell("S", "H4", "=AREAS(Z1)"),
      formula_cell("S", "H5", "=CELL(\"contents\",Z1)"),
      formula_cell("S", "Z1", "=INFO(\"system\")"),
      // A whole column ends at the last row of a formula cell from the first run on, not only
      // once the run has written it: T's A:A is A1:A5, which does not pair with A1:A3.
      value_cell("T", "N3", Scalar::number(1)),
      formula_cell("T", "P5", "=CHITEST(A:A,A1:A3)")};
  const InHouse e = engine_of({book(kB1, {"S", "T"}, cells)});
  const struct {
    const char* cell;
    const char* first;
  } expected[] = {
      {"A2", "refused: did not parse: expected ',' or ')' in argument list (token 11)"},
      {"B2", "refused: spill extent changed: the file recorded a 3x1 spill, this run computed 1x1"},
      {"B4", "Error #ERROR!"},
      {"C5", "refused: depends on refused cell A2"},
      {"H1", "Number 1"},
      {"H2", "TRUE"},
      {"H3", "Number 1"},
      {"H4", "Number 1"},
      {"H5", "refused: depends on refused cell Z1"},  // reads what Z1 holds
      {"T!P5", "Error #N/A"},
  };
  auto s = e.scratch();
  for (int run = 1; run <= 3; ++run) {
    e.run(s);
    for (const auto& x : expected) {
      const std::string_view cell = x.cell;
      const bool on_t = cell.starts_with("T!");
      EXPECT_EQ(read(e, s, at(kB1, on_t ? "T" : "S", std::string(cell.substr(on_t ? 2 : 0)))), x.first)
          << x.cell << " run " << run;
    }
  }
}

TEST(InHouse, AStepReadingATrimmedRangeNamesTheRefusedCellReadFirstInEveryRun) {
  // F3 trims an OFFSET over D1:J7, which holds F3: a cycle. L1 trims D1:J7 too and meets two
  // refused cells, F3 and I5 (whose formula does not parse), and names F3, the first read row
  // by row, in every run. The bounds of an area larger than the store were found from the
  // store's cells in the store's own order, which a store that ran before may hold otherwise:
  // a rerun named I5 (a fuzz finding). The filler cells vary the store's size, which the
  // order depends on.
  for (int filler = 0; filler <= 40; ++filler) {
    std::vector<engine_core::merge::Cell> cells{formula_cell("S", "F3", "=TRIMRANGE(OFFSET(A1,,3,7,7))"),
                                                formula_cell("S", "L1", "=TRIMRANGE(D1:J7)", Entry::Dynamic, "L1:M2"),
                                                formula_cell("S", "I5", "=(")};
    for (int k = 1; k <= filler; ++k) cells.push_back(value_cell("T", fmt::format("N{}", k), Scalar::number(k)));
    const InHouse e = engine_of({book(kB1, {"S", "T"}, cells)});
    auto s = e.scratch();
    for (int run = 1; run <= 3; ++run) {
      e.run(s);
      EXPECT_EQ(read(e, s, at(kB1, "S", "L1")), "refused: depends on refused cell F3")
          << filler << " filler cells, run " << run;
    }
  }
}

TEST(InHouse, AnArrayFormulaReadsOnlyWhatItsConditionsPickInEveryRun) {
  // L1 is refused and spills over L1:M2. An IFS in an array formula read F1:L9 behind a FALSE
  // condition although no element could pick it: the cell order, built from what the
  // conditions pick, put the formula before L1, so the first recalculation answered 1 and the
  // second "depends on refused cell L1" (a fuzz finding). Where the range is picked, the
  // formula is refused in every run. A plain formula over A1:B2 spills over I5:J6.
  const struct {
    const char* formula;
    bool c2;
    const char* want;
  } cases[] = {
      {"=IFS(A1:B2,1,IFS(C2,F1:L9),2)", false, "Number 1"},
      {"=IFS(A1:B2,1,IFS(C2,F1:L4),2)", true, "refused: depends on refused cell L1"},
      {"=IFS(C2,F1:L9,A1:B2,1)", false, "Number 1"},
      {"=IFS(C2,F1:L4,A1:B2,1)", true, "refused: depends on refused cell L1"},
      {"=IFS(NOT(C2),1,TRUE,F1:L9)", false, "Number 1"},
      {"=IFS(C2,F1:L9)", false, "Error #N/A"},
  };
  for (const auto& c : cases) {
    for (const Entry entry : {Entry::Cse, Entry::Dynamic}) {
      const InHouse e = engine_of({book(
          kB1, {"S"},
          {value_cell("S", "A1", Scalar::number(1)), value_cell("S", "B1", Scalar::text("x")),
           value_cell("S", "A2", Scalar::number(2)), value_cell("S", "B2", Scalar::text("B2")),
           value_cell("S", "C2", Scalar::boolean(c.c2)),
           formula_cell("S", "L1", "=_xlws.ERROR.TYPE()", Entry::Dynamic, std::string("L1:M2")),
           formula_cell("S", "I5", c.formula, entry,
                        std::string(entry == Entry::Dynamic && std::string_view(c.formula).find("A1:B2") != std::string_view::npos ? "I5:J6" : "I5"))})});
      auto s = e.scratch();
      for (int run = 1; run <= 3; ++run) {
        e.run(s);
        EXPECT_EQ(read(e, s, at(kB1, "S", "I5")), c.want)
            << c.formula << " C2=" << c.c2 << (entry == Entry::Cse ? " array formula" : " dynamic") << ", run "
            << run;
      }
    }
  }
}

TEST(InHouse, GenerationWrapRecomputesEverythingAndForgetsMemos) {
  const InHouse e =
      engine_of({book(kB1, {"S"},
                      {value_cell("S", "A1", Scalar::number(1)), value_cell("S", "A2", Scalar::number(2)),
                       formula_cell("S", "B1", "=SUM($A$1:$A$2)*C1"), value_cell("S", "C1", Scalar::number(1))})});
  ASSERT_NE(e.model().steps[0].source->formula_text().find("_MEMO"), std::string::npos);
  auto s = e.scratch();
  e.run(s);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "Number 3");
  s.generation = 0xFFFFFFFE;
  ASSERT_TRUE(e.set(s, at(kB1, "S", "A1"), 10).has_value());
  e.run(s);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(read(e, s, at(kB1, "S", "B1")), "Number 12");
}

TEST(InHouse, WorkersOnOneEngineAgreeWithOneWorker) {
  std::vector<engine_core::merge::Cell> cells = {value_cell("S", "A1", Scalar::number(1))};
  for (int r = 2; r <= 200; ++r) {
    cells.push_back(formula_cell("S", fmt::format("A{}", r), fmt::format("=A{}+RAND()*B{}", r - 1, r)));
    cells.push_back(formula_cell("S", fmt::format("B{}", r), fmt::format("=OFFSET(B{},-1,0)+RANDBETWEEN(1,3)", r)));
  }
  cells.push_back(value_cell("S", "B1", Scalar::number(0)));
  const InHouse e = engine_of({book(kB1, {"S"}, cells)});
  const auto source = std::make_shared<NamingSource>();
  constexpr int kTrials = 64;
  const CellId out = at(kB1, "S", "A200");
  const CellId input = at(kB1, "S", "A1");
  const auto trial = [&](inhouse::Scratch& s, int t) {
    s.env.trial = static_cast<std::uint64_t>(t);
    EXPECT_TRUE(e.set(s, input, t).has_value());
    e.run(s);
    return read(e, s, out);
  };
  std::vector<std::string> single(kTrials);
  {
    auto s = e.scratch();
    InHouse::set_volatiles(s, volatiles::Volatiles{std::nullopt, std::nullopt, std::nullopt, source});
    for (int t = 0; t < kTrials; ++t) single[t] = trial(s, t);
  }
  std::vector<std::string> parallel(kTrials);
  std::vector<worker::Thread> threads;
  for (int w = 0; w < 8; ++w) {
    auto thread = worker::Thread::start([&, w] {
      auto s = e.scratch();
      InHouse::set_volatiles(s, volatiles::Volatiles{std::nullopt, std::nullopt, std::nullopt, source});
      // Each worker takes every eighth trial, out of order within its share.
      for (int t = kTrials - 8 + w; t >= 0; t -= 8) parallel[t] = trial(s, t);
    });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    threads.push_back(std::move(*thread));
  }
  for (auto& t : threads) ASSERT_TRUE(t.join().has_value());
  EXPECT_EQ(parallel, single);
  EXPECT_TRUE(single[3].starts_with("Number ")) << single[3];
}

// ---- Replanning -----------------------------------------------------------------------------------

TEST(InHouse, ReplanKeepsTheFormulaCellsStillHeldAsFormulas) {
  auto sources = std::vector<Source>{book(
      kB1, {"S"},
      {value_cell("S", "A1", Scalar::number(1)), formula_cell("S", "A2", "=A1+1"), formula_cell("S", "A3", "=A2*10")})};
  auto merged = engine_core::merge::merge(kB1, sources);
  auto compiled = InHouse::compile(merged);
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  // A2 becomes a held value: it leaves the model and its value enters the literal store.
  for (auto& cell : merged.cells)
    if (cell.cell == "A2") merged.held.emplace(*cell.id(), *cell.hold(Scalar::number(5)));
  auto replanned = InHouse::replan(*compiled, merged);
  ASSERT_TRUE(replanned.has_value()) << replanned.error();
  EXPECT_EQ(replanned->model().steps.size(), 1u);
  auto s = replanned->scratch();
  replanned->run(s);
  EXPECT_EQ(read(*replanned, s, at(kB1, "S", "A3")), "Number 50");
  EXPECT_EQ(read(*replanned, s, at(kB1, "S", "A2")), "Number 5");
}

// ---- The engine's own functions in the model tests ----------------------------------------

// The model tests' helpers bind the tests' stand-in family only where the engine has no
// family: the lookups, sums and roundings of a compiled model are the engine's own, whatever
// the stand-ins would answer (their VLOOKUP gives back its lookup value).
TEST(InHouse, TheEnginesOwnFunctionsAnswer) {
  struct Case {
    const char* formula;
    const char* reading;
  };
  const Case cases[] = {
      {"=VLOOKUP(5,A1:B4,2,FALSE)", "Number 50"},
      {"=VLOOKUP(5,{1,10;5,50;9,90},2,FALSE)", "Number 50"},
      {"=VLOOKUP(6,A1:B4,2)", "Number 50"},
      {"=VLOOKUP(4,A1:B4,2,FALSE)", "Error #N/A"},
      {"=HLOOKUP(5,{1,5;10,50},2,FALSE)", "Number 50"},
      {"=ROUND(2.5,0)+ROUND(-2.5,0)", "Number 0"},
      {"=SUM(B1:B4)+ABS(-1)", "Number 161"},
      {"=LEN(\"abc\")", "Number 3"},
  };
  std::vector<engine_core::merge::Cell> cells = {
      value_cell("S", "A1", Scalar::number(1)),  value_cell("S", "B1", Scalar::number(10)),
      value_cell("S", "A2", Scalar::number(5)),  value_cell("S", "B2", Scalar::number(50)),
      value_cell("S", "A3", Scalar::number(9)),  value_cell("S", "B3", Scalar::number(90)),
      value_cell("S", "A4", Scalar::number(12)), value_cell("S", "B4", Scalar::number(10)),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    cells.push_back(formula_cell("S", "D" + std::to_string(i + 1), cases[i].formula));
  const InHouse e = engine_of({book(kB1, {"S"}, cells)});
  auto s = e.scratch();
  e.run(s);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(read(e, s, at(kB1, "S", "D" + std::to_string(i + 1))), cases[i].reading) << cases[i].formula;
}

TEST(InHouse, ALetValueReadingAnEarlierBinderFindsItsAreaInEveryRun) {
  // A LET value is evaluated with the binders before it in scope; the search for the cells a
  // formula reads walked it outside that scope, where OFFSET(B10,0,0,x,1) found no area. B10:B12
  // were then read before the run computed them: the last trial's 6 in a scratch that ran
  // before, 0 in a new one, where 43.5 is right.
  const char* const formulas[] = {"=LET(x,3,y,SUM(OFFSET(B10,0,0,x,1)),y)", "=LET(x,3,y,OFFSET(B10,0,0,x,1),SUM(y))",
                                  "=LET(x,1,y,x+2,z,SUM(OFFSET(B10,0,0,y,1)),z)", "=LET(x,3,SUM(OFFSET(B10,0,0,x,1)))",
                                  "=LET(x,3,f,LAMBDA(a,SUM(OFFSET(B10,0,0,x,a))),f(1))"};
  for (const char* formula : formulas) {
    const InHouse e = engine_of({book(kB1, {"S"},
                                      {value_cell("S", "A1", Scalar::number(1)), formula_cell("S", "A5", formula),
                                       formula_cell("S", "B10", "=A1"), formula_cell("S", "B11", "=A1*2"),
                                       formula_cell("S", "B12", "=A1*3")})});
    auto [reused, fresh] = two_trials(e, [&](const inhouse::Scratch& first) {
      EXPECT_EQ(read(e, first, at(kB1, "S", "A5")), "Number 6") << formula;
    });
    for (const inhouse::Scratch* s : {&reused, &fresh})
      EXPECT_EQ(read(e, *s, at(kB1, "S", "A5")), "Number 43.5") << formula;
  }
  // The same read reaching the formula's own block is a cycle in every run (a fuzz finding:
  // a new scratch gave the spill's own refusal, one that ran before a refusal it met there).
  const InHouse e = engine_of(
      {book(kB1, {"S"},
            {value_cell("S", "A1", Scalar::number(1)), value_cell("S", "A2", Scalar::number(2)),
             value_cell("S", "A3", Scalar::number(3)),
             formula_cell("S", "L1", "=LET(x,FLOOR.MATH(0,-2),y,MIRR(OFFSET(A1:A3,x,A1,A1,7),0.1,\"\"),)",
                          Entry::Dynamic, "L1:M2"),
             formula_cell("S", "L5", "=L1", Entry::Dynamic, "L5:M6")})});
  auto [reused, fresh] = two_trials(e);
  for (const inhouse::Scratch* s : {&reused, &fresh})
    for (const char* cell : {"L1", "L5"})
      EXPECT_EQ(read(e, *s, at(kB1, "S", cell)), "refused: circular reference through a dynamic reference") << cell;
}

}  // namespace
}  // namespace calc::testing

