// The check of a base calculation against Excel's stored values: the agreement rule with
// its tolerances, and what the comparison counts, passes over and reports.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine_core/model/preflight.h"

namespace engine_core::preflight {
namespace {

using value::Scalar;

// Wraps a bare number in the success side of the expected type, so number rows can sit in the same
// table as rows where the engine refuses.
tl::expected<Observed, std::string> number(double x) { return Scalar::number(x); }

// The tolerance scales with the size of the numbers but never drops below its own value. At 100 a
// gap of 1e-8 passes, since 1e-9 * 100 = 1e-7. At 0.1 a gap of 5e-7 passes against 1e-6, where
// pure scaling would allow only 1e-7.
TEST(Disagreement, Table) {
  const struct {
    Scalar stored;
    // The unexpected side holds the reason the engine gave no value. Such a cell disagrees, and
    // the reason is reported after "unsupported: ".
    tl::expected<Observed, std::string> engine;
    double tolerance;
    // Empty means the two sides agree. Otherwise it is the engine's side as text, never the stored
    // value.
    std::optional<std::string> want;
  } cases[] = {
      {Scalar::number(100), number(100.00000001), 1e-9, std::nullopt},
      {Scalar::number(100), number(100.001), 1e-9, "100.001"},
      {Scalar::number(0), number(0.0000000005), 1e-9, std::nullopt},  // below 1 the tolerance is absolute
      {Scalar::number(0), number(0.000002), 1e-9, "0.000002"},
      {Scalar::number(-250), number(-250.0000002), 1e-9, std::nullopt},
      {Scalar::number(0.1), number(0.1000005), 1e-6, std::nullopt},
      {Scalar::number(0.1), number(0.100002), 1e-6, "0.100002"},
      {Scalar::number(1), number(std::nan("")), 1e-9, "nan"},
      {Scalar::text("abc "), Scalar::text("abc"), 1e-9, std::nullopt},
      {Scalar::text("\u00a0abc"), Scalar::text("abc"), 1e-9, std::nullopt},  // Unicode white space
      {Scalar::text("ABC"), Scalar::text("abc"), 1e-9, "abc"},
      {Scalar::error("#N/A"), Scalar::error("#N/A"), 1e-9, std::nullopt},
      {Scalar::error("#N/A"), number(0), 1e-9, "0"},
      {Scalar::boolean(true), number(1), 1e-9, "1"},
      {Scalar::boolean(false), Scalar::boolean(false), 1e-9, std::nullopt},
      {Scalar::number(5), Scalar::empty(), 1e-9, "<empty>"},
      {Scalar::empty(), Scalar::empty(), 1e-9, std::nullopt},
      {Scalar::number(5), tl::make_unexpected(std::string("SORT is not supported yet")), 1e-9,
       "unsupported: SORT is not supported yet"},
  };
  for (const auto& c : cases) {
    const auto got = disagreement(c.stored, c.engine, c.tolerance);
    // The message must test c.engine first, because a refused row has no value to take text from.
    EXPECT_EQ(got, c.want) << c.stored.text() << " vs " << (c.engine ? c.engine->text() : c.engine.error());
  }
}

// Comparisons with NaN are false, so a rule that only asked whether the gap exceeds the tolerance
// would let a NaN pass as agreement.
TEST(Disagreement, NaNStoredNeverAgrees) {
  EXPECT_TRUE(disagreement(Scalar::number(std::nan("")), number(1), 1e-9).has_value());
}

// An engine that answers from tables: each cell's value and the functions its formula calls.
class FakeEngine final : public Engine {
 public:
  // Keyed by address alone, without the sheet, so cells with one address on two sheets would share
  // an entry.
  std::map<std::string, tl::expected<Observed, std::string>> values;
  std::map<std::string, std::vector<std::string>> calls_of;
  // Logs the address of each value() call in order. It is mutable because value() is const.
  mutable std::vector<std::string> read;

  // True as soon as one listed name passes the test. A cell with no entry in calls_of counts as
  // calling nothing.
  bool calls(const graph::CellId& cell, bool (*test)(std::string_view)) const override {
    const auto it = calls_of.find(a1(cell));
    if (it == calls_of.end()) return false;
    for (const auto& name : it->second)
      if (test(name)) return true;
    return false;
  }
  tl::expected<Observed, std::string> value(const merge::MergedCell& cell) const override {
    // Logged before the address check, so a read that ends in an error is recorded too.
    read.push_back(cell.cell);
    if (!cell.id()) return tl::make_unexpected(std::string("unaddressable"));
    const auto it = values.find(cell.cell);
    return it == values.end() ? Observed() : it->second;
  }

 private:
  // Column and row count from zero, so {0, 4} becomes "A5". One letter is all it writes, which
  // limits the fake to columns A to Z.
  static std::string a1(const graph::CellId& c) {
    return std::string(1, static_cast<char>('A' + c.col)) + std::to_string(c.row + 1);
  }
};

// Every cell gets the same formula text, because the fake answers by address and never evaluates
// it. What varies is the address and the stored value.
merge::MergedCell formula_cell(const std::string& a1, std::optional<Scalar> cached) {
  merge::MergedCell c;
  c.sheet = books::SheetKey::make("Book1.xlsx", "Sheet1");
  c.cell = a1;
  c.content.v = merge::Content::Taken{"A9*2"};
  c.cached = std::move(cached);
  return c;
}

// Each of the 13 cells lands in exactly one count: 1 held, 2 excepted, 3 uncached and 7 compared.
// A new cell must raise one of these.
TEST(CompareExcept, CountsAndDivergences) {
  FakeEngine engine;
  std::vector<merge::MergedCell> cells;
  cells.push_back(formula_cell("A1", Scalar::number(100)));  // agrees
  engine.values.emplace("A1", number(100.00000001));
  cells.push_back(formula_cell("A2", Scalar::number(100)));  // disagrees
  engine.values.emplace("A2", number(100.001));
  cells.push_back(formula_cell("A3", std::nullopt));  // no stored value: never read
  cells.push_back(formula_cell("A4", Scalar::empty()));
  cells.push_back(formula_cell("A5", Scalar::number(1)));  // excepted even though cached
  cells.push_back(formula_cell("A6", std::nullopt));       // excepted before uncached
  merge::MergedCell held = formula_cell("A7", Scalar::number(3));
  // Replacing the formula with a plain value is what makes this cell held.
  held.content.v = merge::Content::Value{Scalar::number(3)};
  cells.push_back(held);                                     // held beats excepted
  // The gap of 5e-7 is too wide for 1e-9 but fits 1e-6, so B1 agrees only because it calls irr. B2
  // has the same numbers and diverges.
  cells.push_back(formula_cell("B1", Scalar::number(0.1)));  // a solver: looser tolerance
  engine.values.emplace("B1", number(0.1000005));
  engine.calls_of["B1"] = {"SUM", "irr"};
  cells.push_back(formula_cell("B2", Scalar::number(0.1)));  // an add-in as well: strict again
  engine.values.emplace("B2", number(0.1000005));
  engine.calls_of["B2"] = {"_XLL.MyFunc", "RATE"};
  cells.push_back(formula_cell("B3", Scalar::number(7)));  // an add-in the engine cannot name
  // With an add-in call, a #NAME? answer counts as uncached rather than as a divergence.
  engine.values.emplace("B3", Scalar::error("#NAME?"));
  engine.calls_of["B3"] = {"_xll.MyFunc"};
  cells.push_back(formula_cell("C1", Scalar::text("x")));  // refused by the engine
  engine.values.emplace("C1", tl::make_unexpected(std::string("INT is not supported yet")));
  // It has no cell id to look up among the exceptions, so it goes on to the comparison and
  // diverges with the fake's error.
  cells.push_back(formula_cell("not an address", Scalar::number(1)));
  cells.push_back(formula_cell("C2", Scalar::number(5)));
  engine.values.emplace("C2", Scalar::empty());

  const auto key = books::SheetKey::make("Book1.xlsx", "Sheet1");
  // Zero-based column, then row: these are A5, A6 and A7.
  const std::set<graph::CellId> except{{key, 0, 4}, {key, 0, 5}, {key, 0, 6}};
  const Report r = compare_except(cells, except, engine);

  EXPECT_EQ(r.held, 1u);
  EXPECT_EQ(r.excepted, 2u);
  EXPECT_EQ(r.uncached, 3u);  // A3, A4 and B3
  EXPECT_EQ(r.compared, 7u);  // A1, A2, B1, B2, C1, the unaddressable cell, C2
  // Divergences are expected in the order the cells were given, with the stored value before the
  // engine's.
  const std::vector<state::Divergence> want{
      {"Book1.xlsx", "Sheet1", "A2", "100", "100.001"},
      {"Book1.xlsx", "Sheet1", "B2", "0.1", "0.1000005"},
      {"Book1.xlsx", "Sheet1", "C1", "x", "unsupported: INT is not supported yet"},
      {"Book1.xlsx", "Sheet1", "not an address", "1", "unsupported: unaddressable"},
      {"Book1.xlsx", "Sheet1", "C2", "5", "<empty>"},
  };
  EXPECT_EQ(r.divergences, want);
  // B3 is left out of this check: it is uncached only after its answer has been seen.
  for (const auto& a1 : engine.read) EXPECT_TRUE(a1 != "A3" && a1 != "A4" && a1 != "A7") << a1 << " was read";
}

// Case is ignored in both tests. A solver must match as a whole name, so neither a longer name
// such as IRRX nor one ending in IRR passes.
TEST(CompareExcept, NameTests) {
  EXPECT_TRUE(is_xll("_xll.F"));
  EXPECT_TRUE(is_xll("_XLL.f"));
  EXPECT_FALSE(is_xll("_xl"));
  EXPECT_FALSE(is_xll("XLL.F"));
  EXPECT_TRUE(is_solver("oddfyield"));
  EXPECT_FALSE(is_solver("IRRX"));
  EXPECT_FALSE(is_solver("MIRR"));
}

}  // namespace
}  // namespace engine_core::preflight
