// Calls whose argument count is outside their function's signature, compiled and run through
// the engine facade as ordinary, legacy array and dynamic-array formulas: each answers the
// count's #VALUE! (detail 5) on every evaluation path, and never reads past its arguments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "calc/eval/sig.h"
#include "engine_core/reference/reference.h"
#include "engine_core/text/parser.h"
#include "model_support.h"

// Its own namespace: the test files are compiled in batches.
namespace calc::testing::argument_count {
namespace {

using inhouse::InHouse;

const char* const kBook = "Book1.xlsx";

struct EntryKind {
  Entry entry;
  const char* label;
};
constexpr EntryKind kEntryKinds[] = {
    {Entry::Plain, "ordinary"}, {Entry::Cse, "legacy array"}, {Entry::Dynamic, "dynamic array"}};

// A formula entered in one of the three ways; a legacy array formula records its own cell as
// its range.
engine_core::merge::Cell entered(const std::string& address, const std::string& text, Entry entry) {
  return formula_cell("S", address, "=" + text, entry,
                      entry == Entry::Cse ? std::optional<std::string>(address) : std::nullopt);
}

struct Fixed final : volatiles::RandomSource {
  double uniform(std::uint64_t, const volatiles::Draw&) const override { return 0.5; }
};

// The workbook's values A1:A3 = 1, 2, 3 and the given formulas, compiled with the engine's own
// families only, and one run with a random source and INFO answers, so that no call is refused
// for want of them before its count is looked at.
struct Ran {
  InHouse engine;
  inhouse::Scratch scratch;
};

Ran run_of(std::vector<engine_core::merge::Cell> cells) {
  for (int r = 1; r <= 3; ++r) cells.push_back(value_cell("S", fmt::format("A{}", r), Scalar::number(r)));
  std::vector<Source> sources{book(kBook, {"S"}, std::move(cells))};
  auto merged = engine_core::merge::merge(kBook, sources);
  auto engine = InHouse::compile(merged);
  if (!engine) {
    ADD_FAILURE() << engine.error();
    std::abort();
  }
  auto s = engine->scratch();
  volatiles::Volatiles v;
  v.random = std::make_shared<Fixed>();
  v.info = std::map<std::string, value::Value>{{"system", value::Value::text("mac")}};
  InHouse::set_volatiles(s, v);
  engine->run(s);
  return Ran{std::move(*engine), std::move(s)};
}

// What the cell holds: "#VALUE!/5" for an error with its detail, else the reading's text.
std::string held(const Ran& ran, const std::string& address) {
  const CellId cell = at(kBook, "S", address);
  const auto id = ran.engine.model().engine_id(cell);
  if (id) {
    if (const model::Computed* c = ran.engine.model().computed_at(ran.scratch, *id); c && !c->refusal) {
      if (const auto* e = c->value.as<value::ExcelError>())
        return fmt::format("{}/{}", e->text(), static_cast<int>(e->detail));
    }
  }
  return reading_text(ran.engine.value(ran.scratch, cell));
}

// ---- The formulas that crashed or read past their arguments ---------------------------------

TEST(ArgumentCount, ShapeReadersLiftedCallsAndLazyFormsAnswerTheCountError) {
  struct Case {
    const char* formula;
    const char* expected;  // the same in every entry kind
  };
  const Case cases[] = {
      // IFERROR and IFNA under the readers of a reference's shape.
      {"ROWS(IFERROR())", "#VALUE!/5"},
      {"COLUMNS(IFERROR())", "#VALUE!/5"},
      {"INDEX(IFERROR(),1)", "#VALUE!/5"},
      {"XLOOKUP(1,IFERROR(),A1:A2)", "#VALUE!/5"},
      {"ROWS(IFNA())", "#VALUE!/5"},
      {"ROWS(IFERROR(1))", "#VALUE!/5"},
      {"ROWS(IFERROR(1,2,3))", "#VALUE!/5"},
      {"COLUMNS(IFNA(A1:A3,1,2))", "#VALUE!/5"},
      {"INDEX(IFNA(1),1,1)", "#VALUE!/5"},
      // Calls lifted over arrays.
      {"DATE({1;2})", "#VALUE!/5"},
      {"DATE(A1:A3)", "#VALUE!/5"},
      {"ABS(A1:A3,1)", "#VALUE!/5"},
      {"LEFT({\"a\";\"b\"},1,2,3)", "#VALUE!/5"},
      {"SUM(DATE({1;2}))", "#VALUE!/5"},
      {"ROUND({1.5;2.5})", "#VALUE!/5"},
      // The lazy forms, alone and under shape readers.
      {"IF()", "#VALUE!/5"},
      {"IF(TRUE)", "#VALUE!/5"},
      {"IF(TRUE,1,2,3)", "#VALUE!/5"},
      {"ROWS(IF(TRUE))", "#VALUE!/5"},
      {"INDEX(IF(A1:A3),1)", "#VALUE!/5"},
      {"IFS(TRUE)", "#VALUE!/5"},
      {"ROWS(IFS())", "#VALUE!/5"},
      {"CHOOSE(1)", "#VALUE!/5"},
      {"INDEX(CHOOSE(1),1)", "#VALUE!/5"},
      {"SWITCH(1)", "#VALUE!/5"},
      {"ROWS(SWITCH())", "#VALUE!/5"},
      {"ROWS(ROWS())", "#VALUE!/5"},
      {"OFFSET(A1,1)", "#VALUE!/5"},
      {"ROWS(OFFSET(A1))", "#VALUE!/5"},
      {"INDIRECT()", "#VALUE!/5"},
      {"SUM(INDIRECT(\"A1\",TRUE,1))", "#VALUE!/5"},
      {"INDEX()", "#VALUE!/5"},
      {"INDEX(A1:A3,1,1,1,1)", "#VALUE!/5"},
      {"XLOOKUP(1,A1:A3)", "#REF!/0"},
      {"MODE()", "#VALUE!/5"},
      {"MIRR({1;2})", "#VALUE!/5"},
      {"SUMPRODUCT()", "#VALUE!/5"},
      {"WEEKNUM()", "#VALUE!/5"},
      {"RANDBETWEEN({1;2})", "#VALUE!/5"},
      {"ROW(A1,A2)", "#VALUE!/5"},
      {"MMULT({1;2})", "#VALUE!/5"},
      {"TRIMRANGE()", "#VALUE!/5"},
      // Inside LET, a LAMBDA applied and a lambda helper's body.
      {"LET(x,{1;2},DATE(x))", "#VALUE!/5"},
      {"LAMBDA(x,ABS(x,1))({1;2})", "#VALUE!/5"},
      {"LET(f,LAMBDA(x,IFERROR(x)),ROWS(f(1)))", "#VALUE!/5"},
      {"SUM(MAP({1;2},LAMBDA(x,DATE(x))))", "#VALUE!/5"},
      // LET, LAMBDA and ISOMITTED keep their own count rules under the same readers.
      // LET takes name and value pairs and then its calculation: an odd count of at least 3.
      {"ROWS(LET())", "#VALUE!/5"},
      {"INDEX(LET(x),1)", "#VALUE!/5"},
      {"LET(A1/0)", "#VALUE!/5"},  // never evaluated: no #DIV/0!
      {"LET(x)", "#VALUE!/5"},
      {"LAMBDA(A1+1)()", "Number 2"},  // a LAMBDA without parameters called in place
      {"LET(x,1)", "#VALUE!/5"},
      {"LET(1,1)", "#VALUE!/5"},
      {"LET(x,1,y,2)", "#VALUE!/5"},
      {"SUM(LET(x,A1:A3))", "#VALUE!/5"},
      {"LET(x,1,x+1)", "Number 2"},
      // IFS takes test and value pairs; SWITCH an expression and at least one value and result.
      {"IFS(TRUE,1,FALSE)", "#VALUE!/5"},
      {"ROWS(IFS(TRUE,A1:A3,FALSE))", "#VALUE!/5"},
      {"IFS(TRUE,1)", "Number 1"},
      {"SWITCH(1,2)", "#VALUE!/5"},
      {"SWITCH(1,1,2)", "Number 2"},
      {"SWITCH(1,3,2,5)", "Number 5"},
      {"ROWS(LAMBDA(x,x)(1,2))", "#VALUE!/0"},
      {"ROWS(ISOMITTED())", "#VALUE!/0"},
      {"ROWS(LAMBDA())", "#CALC!/0"},
      {"XLOOKUP(1,LAMBDA(x,y,x)(1),A1:A3)", "#VALUE!/0"},
      // The dynamic-array functions' counts, as Excel documents them.
      {"ROWS(SINGLE())", "#VALUE!/0"},
      {"INDEX(TRANSPOSE(),1)", "#VALUE!/0"},
      {"ROWS(TAKE())", "#VALUE!/5"},
      {"TAKE(A1:A3)", "#VALUE!/5"},
      {"DROP(A1:A3)", "#VALUE!/5"},
      {"ROWS(TAKE(A1:A3))", "#VALUE!/5"},
      {"SUM(DROP(A1:A3))", "#VALUE!/5"},
      {"TAKE({1;2;3})", "#VALUE!/5"},
      {"ROWS(TAKE(A1:A3,2))", "Number 2"},
      {"SUM(DROP(A1:A3,1))", "Number 5"},
      // Counts that hold are untouched.
      {"ROWS(IFERROR(A1:A3,0))", "Number 3"},
      {"INDEX(A1:A3,2)", "Number 2"},
      {"IF(TRUE,A2,0)", "Number 2"},
      // An omitted argument of MROUND answers #N/A before its count is looked at, as RANDBETWEEN's does.
      {"MROUND(PI(AMORLINC(ABS(),,,,,,),),,,)", "#N/A/0"},
      {"MROUND(A1:A3,,)", "#N/A/0"},
      // INDEX needs a row or column: its reference alone is a count error; with an area
      // number it is the reference form, the whole area.
      {"SUM(INDEX(A:A))", "#VALUE!/5"},
      {"ROWS(INDEX(A1:A3))", "#VALUE!/5"},
      {"INDEX(A1:A3)", "#VALUE!/5"},
      {"SUM(INDEX(A1:A3,,,1))", "Number 6"},
      {"INDEX({1;2})", "#VALUE!/5"},
      // A whole column holds 1048576 points however little of it is read: it does not pair
      // with three cells even on a sheet whose last used row is the third.
      {"CHITEST(A:A,A1:A3)", "#N/A/0"},
      {"CHISQ.TEST(A1:A3,A:A)", "#N/A/0"},
      {"PROB(A:A,A1:A3,1)", "#N/A/0"},
      // The ":" operator's own function, and the reference operators', cannot be written as
      // calls: a formula naming one calls a function no workbook has, at any count.
      {"_RANGE()", "#NAME?/0"},
      {"SUM(_RANGE(A1))", "#NAME?/0"},
      {"_RANGE(A2,A3)", "#NAME?/0"},
      {"_xlfn._RANGE(A1,A2,A3)", "#NAME?/0"},
      {"_xlws._UNION(A1)", "#NAME?/0"},
      {"ROWS(_INTERSECT())", "#NAME?/0"},
  };
  for (const EntryKind& kind : kEntryKinds) {
    std::vector<engine_core::merge::Cell> cells;
    std::vector<std::string> addresses;
    // Every formula in row 1, beside the values it reads.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      addresses.push_back(engine_core::reference::index_to_col(static_cast<std::uint32_t>(i + 2)) + "1");
      cells.push_back(entered(addresses.back(), cases[i].formula, kind.entry));
    }
    const Ran ran = run_of(std::move(cells));
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(held(ran, addresses[i]), cases[i].expected) << kind.label << " =" << cases[i].formula;
    EXPECT_EQ(held(ran, "A1"), "Number 1") << kind.label;
  }
}

// ---- Every function of the signature table ----------------------------------------------------

// The call of a name with `count` arguments: the first an array (or a range) so that the
// element-wise path is reached, the others numbers.
std::string call_with(std::string_view name, std::size_t count, bool range) {
  std::string text = fmt::format("{}(", name);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += i > 0 ? "1" : range ? "A1:A3" : "{1;2}";
  }
  return text + ")";
}

TEST(ArgumentCount, DynamicArrayAndLambdaHelpersAnswerCountsOutsideTheirDocumentedOnes) {
  // Excel's documented least and most arguments (0 where any number may follow).
  struct Documented {
    const char* name;
    std::size_t least;
    std::size_t most;
  };
  const Documented functions[] = {
      {"BYCOL", 2, 2},     {"BYROW", 2, 2},     {"CHOOSECOLS", 2, 0}, {"CHOOSEROWS", 2, 0}, {"DROP", 2, 3},
      {"EXPAND", 2, 4},    {"FILTER", 2, 3},    {"HSTACK", 1, 0},     {"MAKEARRAY", 3, 3},  {"MAP", 2, 0},
      {"REDUCE", 3, 3},    {"SCAN", 3, 3},      {"SEQUENCE", 1, 4},   {"SORT", 1, 4},       {"SORTBY", 2, 0},
      {"TAKE", 2, 3},      {"TEXTSPLIT", 2, 6}, {"TOCOL", 1, 3},      {"TOROW", 1, 3},      {"UNIQUE", 1, 3},
      {"VSTACK", 1, 0},    {"WRAPCOLS", 2, 3},  {"WRAPROWS", 2, 3},   {"XMATCH", 2, 4},     {"RANDARRAY", 0, 5},
      {"TRIMRANGE", 1, 3}, {"LET", 3, 0}};
  std::vector<std::string> formulas;
  for (const Documented& f : functions) {
    std::vector<std::size_t> counts;
    if (f.least > 0) counts.push_back(f.least - 1);
    if (f.most > 0) counts.push_back(f.most + 1);
    for (const std::size_t n : counts) {
      // The arguments are cells holding values: a count error must answer before any is read.
      std::string args;
      for (std::size_t i = 0; i < n; ++i) args += i == 0 ? "A1:A3" : ",A1";
      formulas.push_back(fmt::format("{}({})", f.name, args));
      formulas.push_back(fmt::format("ROWS({}({}))", f.name, args));
    }
  }
  for (const EntryKind& kind : kEntryKinds) {
    std::vector<engine_core::merge::Cell> cells;
    for (std::size_t i = 0; i < formulas.size(); ++i)
      cells.push_back(entered(fmt::format("C{}", i + 1), formulas[i], kind.entry));
    const Ran ran = run_of(std::move(cells));
    for (std::size_t i = 0; i < formulas.size(); ++i)
      EXPECT_EQ(held(ran, fmt::format("C{}", i + 1)).substr(0, 7), "#VALUE!") << kind.label << " =" << formulas[i];
  }
}

TEST(ArgumentCount, EveryFunctionAnswersTooFewAndTooManyArgumentsInEveryEntryKind) {
  struct Probe {
    std::string formula;
    std::string expected;
  };
  std::vector<Probe> probes;
  for (const sig::Signature& s : sig::all()) {
    // TRUE and FALSE with arguments are no formula at all: the parser refuses them. "_RANGE"
    // is the ":" operator's own; written as a call it names a function of the workbook's.
    if (s.name == "TRUE" || s.name == "FALSE" || s.name == "_RANGE") continue;
    std::vector<std::size_t> counts;
    if (s.required() > 0) counts.push_back(s.required() - 1);
    if (!s.variadic) counts.push_back(s.params.size() + 1);
    for (const std::size_t n : counts) {
      // INDEX with an area number is a form of its own; XLOOKUP
      // answers a count outside 3 to 6 with #REF!, and ANCHORARRAY (the "#" operator) of
      // anything but one reference is #REF! when the formula is compiled.
      if (s.name == "INDEX" && n == 4) continue;
      const bool reference_error = s.name == "XLOOKUP" || s.name == "ANCHORARRAY";
      const std::string expected = reference_error ? "#REF!/0" : "#VALUE!/5";
      for (const bool range : {false, true}) probes.push_back(Probe{call_with(s.name, n, range), expected});
    }
  }
  for (const Probe& p : probes) ASSERT_TRUE(engine_core::parser::parse(p.formula).has_value()) << p.formula;
  for (const EntryKind& kind : kEntryKinds) {
    std::vector<engine_core::merge::Cell> cells;
    for (std::size_t i = 0; i < probes.size(); ++i)
      cells.push_back(entered(fmt::format("C{}", i + 1), probes[i].formula, kind.entry));
    const Ran ran = run_of(std::move(cells));
    for (std::size_t i = 0; i < probes.size(); ++i)
      EXPECT_EQ(held(ran, fmt::format("C{}", i + 1)), probes[i].expected) << kind.label << " =" << probes[i].formula;
  }
}

// A miscounted call in a cycle is refused with the cycle, as every cell of it is: the cycle is
// made by the references the formulas hold, not by what the call would answer (a fuzz finding:
// F3 reads L1, whose OFFSET reaches back over F3).
TEST(ArgumentCount, AMiscountedCallInACycleIsRefusedWithIt) {
  for (const EntryKind& kind : kEntryKinds) {
    const Ran ran = run_of({entered("L1", "SUM(OFFSET(A1,0,0,3,10))", Entry::Plain),
                            entered("F3", "ODDFYIELD(L1,-1E+308,0)", kind.entry)});
    for (const char* cell : {"F3", "L1"})
      EXPECT_EQ(held(ran, cell), "refused: circular reference through a dynamic reference") << cell << " " << kind.label;
  }
}

}  // namespace
}  // namespace calc::testing::argument_count
