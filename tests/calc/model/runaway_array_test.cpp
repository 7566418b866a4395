// Arrays whose whole shape runs past what any model computes are refused at once, with their
// size; whole columns stacked side by side cost the cells the sheet holds. Both kinds of
// formula once ran for minutes (found by the registry fuzz target: its inputs are kept as seeds).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "calc/eval/array_bound.h"
#include "calc/sheet/volatiles.h"
#include "model_support.h"

namespace calc::testing::runaway {
namespace {

constexpr const char* kBook = "Book1.xlsx";

struct Case {
  const char* cell;
  const char* formula;
  Entry entry;
  const char* expected;
};

// The fuzz target's workbook, in the part these formulas read: a few values in A:D, and a
// table Tbl over A7:C10 with its header row. The reading of each case's cell.
std::vector<std::string> readings(const std::vector<Case>& cases) {
  std::vector<engine_core::merge::Cell> cells = {
      value_cell("S", "A1", Scalar::number(1)),       value_cell("S", "A2", Scalar::number(2)),
      value_cell("S", "A3", Scalar::number(3)),       value_cell("S", "B1", Scalar::text("x")),
      value_cell("S", "B2", Scalar::text("B2")),      value_cell("S", "B5", Scalar::boolean(true)),
      value_cell("S", "D1", Scalar::number(45000)),   value_cell("S", "A7", Scalar::text("Qty")),
      value_cell("S", "B7", Scalar::text("Name")),    value_cell("S", "C7", Scalar::text("Flag")),
      value_cell("S", "A8", Scalar::number(4)),       value_cell("S", "B8", Scalar::text("pear")),
      value_cell("S", "A9", Scalar::number(5)),       value_cell("S", "B9", Scalar::text("apple")),
      value_cell("S", "A10", Scalar::error("#NUM!")),
  };
  for (const Case& c : cases)
    cells.push_back(formula_cell("S", c.cell, c.formula, c.entry,
                                 c.entry == Entry::Plain ? std::nullopt : std::optional<std::string>(c.cell)));
  Source s = book(kBook, {"S"}, std::move(cells));
  s.tables = {{"Tbl", "S", "A7:C10", {"Qty", "Name", "Flag"}, true, false}};
  const inhouse::InHouse e = engine_of({s});
  auto scratch = e.scratch();
  e.run(scratch);
  std::vector<std::string> out;
  for (const Case& c : cases) out.push_back(reading_text(e.value(scratch, at(kBook, "S", c.cell))));
  return out;
}

void expect_cases(const std::vector<Case>& cases) {
  const auto got = readings(cases);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(got[i], cases[i].expected) << cases[i].formula << " in " << cases[i].cell;
}

// Each case read with stacks kept as pieces and with stacks laid out: the same, and expected.
void expect_kept_as_laid_out(const std::vector<Case>& cases) {
  const bool before = eval_array::set_stacks_kept(false);
  const auto whole = readings(cases);
  eval_array::set_stacks_kept(true);
  const auto kept = readings(cases);
  eval_array::set_stacks_kept(before);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(kept[i], whole[i]) << cases[i].formula << " in " << cases[i].cell;
    EXPECT_EQ(kept[i], cases[i].expected) << cases[i].formula << " in " << cases[i].cell;
  }
}

// BETAINV over the rows 100:45000 is 44,901 × 16,384 values: refused before a value is computed,
// in every kind of formula that spreads it, and so is every cell computed from it (IFERROR
// included: a refusal is never a value). Read one value at a time it is an ordinary formula.
TEST(RunawayArrays, PastTheBoundAreRefusedAtOnce) {
  const char* refused =
      "refused: an array of 44901 rows by 16384 columns has more than the 100000000 values this engine computes "
      "in one array";
  const std::string depends = "refused: depends on refused cell ";
  expect_cases({
      {"L1", "=BETAINV(100:45000,2,3)", Entry::Dynamic, refused},
      {"L2", "=SUM(BETAINV(100:45000,2,3))", Entry::Dynamic, refused},
      {"L3", "=BETAINV(100:45000,100:45000,3)", Entry::Cse, refused},
      {"L4", "=SUM(100:45000*2)", Entry::Cse, refused},
      {"M1", "=L2+1", Entry::Plain, (depends + "L2").c_str()},
      {"M2", "=IFERROR(L2,0)", Entry::Plain, (depends + "L2").c_str()},
      {"M3", "=BETAINV(100:45000,2,3)", Entry::Plain, "Error #VALUE!"},
      // A whole column is a million values: far within the bound.
      {"M4", "=ROWS(A:A*2)", Entry::Cse, "Number 1048576"},
      {"M5", "=SUM(IFERROR(A:A*2,0))", Entry::Cse, "Number 30"},
  });
}

// A call lifted over an array that meets the other side of a broadcast is refused before it
// computes a value when the two shapes together pass the bound: RANDBETWEEN over 44,901 rows
// beside a whole row's 16,384 columns draws nothing, on either side of the operator (it drew
// once a row, as BETA.INV there computed 44,901 values in every recalculation only to be
// refused). Within the bound it draws as before.
TEST(RunawayArrays, ACallBesideAShapeTooLargeComputesNothing) {
  struct Half final : volatiles::RandomSource {
    double uniform(std::uint64_t, const volatiles::Draw&) const override { return 0.5; }
  };
  const char* refused =
      "refused: an array of 44901 rows by 16384 columns has more than the 100000000 values this engine computes "
      "in one array";
  const inhouse::InHouse e = engine_of(
      {book(kBook, {"S"},
            {formula_cell("S", "A1", "=SUM(RANDBETWEEN(ROW(100:45000),1000000)*COLUMN(A:XFD))", Entry::Dynamic, "A1"),
             formula_cell("S", "A2", "=SUM(COLUMN(A:XFD)*RANDBETWEEN(ROW(100:45000),1000000))", Entry::Dynamic, "A2"),
             formula_cell("S", "A3", "=SUM(BETA.INV(ROW(100:45000)/45001,2,3)*COLUMN(A:XFD))", Entry::Plain),
             formula_cell("S", "A4", "=SUM(RANDBETWEEN(ROW(1:3),10)*COLUMN(A:B))", Entry::Dynamic, "A4"),
             // An ordinary formula lifts the call over the rows as well.
             formula_cell("S", "A5", "=SUM(RANDBETWEEN(ROW(100:45000),1000000)*COLUMN(A:XFD))", Entry::Plain),
             formula_cell("S", "A6", "=1+SUM(COLUMN(A:XFD)*RANDBETWEEN(ROW(100:45000),1000000))", Entry::Plain)})});
  auto s = e.scratch();
  volatiles::Volatiles v;
  v.random = std::make_shared<Half>();
  inhouse::InHouse::set_volatiles(s, v);
  inhouse::InHouse::record_draws(s);
  e.run(s);
  for (const char* cell : {"A1", "A2", "A3", "A5", "A6"})
    EXPECT_EQ(reading_text(e.value(s, at(kBook, "S", cell))), refused) << cell;
  // 1 + floor(0.5 × 10) = 6, 2 + floor(0.5 × 9) = 6, 3 + floor(0.5 × 8) = 7, over two columns.
  EXPECT_EQ(reading_text(e.value(s, at(kBook, "S", "A4"))), "Number 57");
  // Only A4 drew.
  ASSERT_TRUE(s.env.record.has_value());
  ASSERT_FALSE(s.env.record->empty());
  for (const volatiles::Draw& d : *s.env.record) EXPECT_EQ(d.cell.row, 3u);
}

TEST(RunawayArrays, TheBoundIsSetWithinTheGrid) {
  const std::uint64_t before = eval_array::set_most_elements(3000);
  EXPECT_EQ(before, eval_array::kMostElements);
  expect_cases({
      {"L1", "=SUM(A1:A3*SEQUENCE(1,1000))", Entry::Dynamic, "Number 3003000"},
      {"L2", "=SUM(A1:A3*SEQUENCE(1,1001))", Entry::Dynamic,
       "refused: an array of 3 rows by 1001 columns has more than the 3000 values this engine computes in one "
       "array"},
      // An array built whole, below the engine's own limit on those, is held by a lower bound too.
      {"L3", "=SUM(MAKEARRAY(3,1000,LAMBDA(r,c,r)))", Entry::Dynamic, "Number 6000"},
      {"L4", "=SUM(MAKEARRAY(3,1001,LAMBDA(r,c,r)))", Entry::Dynamic,
       "refused: MAKEARRAY(3,1001) is larger than this engine builds at once"},
  });
  EXPECT_EQ(eval_array::set_most_elements(std::numeric_limits<std::uint64_t>::max()), 3000u);
  EXPECT_EQ(eval_array::most_elements(), eval_array::kGridCells);
  eval_array::set_most_elements(before);
}

// HSTACK(B:B,…) once laid out a million rows, and a function lifted over it ran once per row:
// under LET, SUMIFS over it took seconds for each recalculation. Stacked whole columns keep what
// the sheet holds and one value per column past it: the piece's own (empty) or #N/A where a
// shorter piece ends.
TEST(RunawayArrays, StackedWholeColumnsCostTheirWrittenCells) {
  expect_cases({
      {"L1", "=LET(x,HSTACK(B:B,),SUMIFS(x,Tbl[#Headers],x))", Entry::Plain, "Error #VALUE!"},
      {"L2", "=ROWS(LET(x,HSTACK(B:B,A1),SUMIFS(A:A,B:B,x)))", Entry::Dynamic, "Number 1048576"},
      {"L3", "=SUM(LET(x,HSTACK(B:B,A1:A2),SUMIFS(A:A,B:B,x)))", Entry::Dynamic, "Number 12"},
      {"L4", "=SUM(--ISNA(HSTACK(B:B,A1:A2)))", Entry::Dynamic, "Number 1048574"},
      {"L5", "=INDEX(HSTACK(B:B,A1:A2),2,2)", Entry::Dynamic, "Number 2"},
      {"L6", "=INDEX(HSTACK(A:A,B:B),1048576,2)", Entry::Dynamic, "Number 0"},
      {"L7", "=INDEX(HSTACK(B:B,A1:A2),1048576,2)", Entry::Dynamic, "Error #N/A"},
      {"L8", "=COUNTA(HSTACK(A:A,B:B))", Entry::Dynamic, "Number 13"},
      {"L9", "=SUM(--ISNA(VSTACK(1:1,A1:B1)))", Entry::Dynamic, "Number 16382"},
      {"L10", "=INDEX(VSTACK(1:1,A1:B1),2,2)", Entry::Dynamic, "Text x"},
      {"L11", "=COLUMNS(VSTACK(1:1,A1:B1))", Entry::Dynamic, "Number 16384"},
  });
}

// A whole column stacked last (a whole row, by HSTACK) once laid out every one of its lines:
// VSTACK(…,A:C) raised to a power inside AND ran for half a minute, and with five columns the
// stack was refused for its size. The lines past the written ones repeat the last piece's
// empty line, #N/A where it is narrower, and what is computed from them costs the written cells.
TEST(RunawayArrays, AWholeColumnStackedLastCostsItsWrittenCells) {
  expect_cases({
      {"L1", "=ROWS(VSTACK(A1:A2,D:H))", Entry::Dynamic, "Number 1048578"},
      {"L2", "=SUM(VSTACK(A1:A2,D:D))", Entry::Dynamic, "Number 45003"},
      {"L3", "=SUM(--ISNA(VSTACK(A1:A2,D:H)))", Entry::Dynamic, "Number 8"},
      {"L4", "=INDEX(VSTACK(A1:A2,D:H),3,1)", Entry::Dynamic, "Number 45000"},
      {"L5", "=INDEX(VSTACK(A1:A2,D:H),1048578,5)", Entry::Dynamic, "Number 0"},
      {"L6", "=INDEX(VSTACK(A1:A2,D:H),2,2)", Entry::Dynamic, "Error #N/A"},
      {"L7", "=AND(VSTACK(Tbl,{1,2;3,4},S!A1:B2,A:E)^C1:C5^\"a\")", Entry::Cse, "Error #VALUE!"},
      {"L8", "=SUM(IFERROR(VSTACK(Tbl[Qty],A:E)*2,0))", Entry::Dynamic, "Number 90050"},
      {"M1", "=COLUMNS(HSTACK(A1:A2,20:300))", Entry::Dynamic, "Number 16385"},
      {"M2", "=SUM(--ISNA(HSTACK(A1:A2,20:300)))", Entry::Dynamic, "Number 279"},
      {"M3", "=INDEX(HSTACK(A1:A2,20:300),2,1)", Entry::Dynamic, "Number 2"},
      {"M4", "=INDEX(HSTACK(A1:A2,20:300),281,16385)", Entry::Dynamic, "Number 0"},
  });
}

// TOCOL and TOROW over whole columns or rows end in one repeated value where the lines past
// the written ones hold one value throughout: TOCOL(B:B) laid out a million values, and a
// formula nesting it ran for half a minute under the fuzz target's sanitizers. Every value
// stays where the whole layout put it.
TEST(RunawayArrays, AWholeColumnMadeOneColumnCostsItsWrittenCells) {
  expect_cases({
      {"L1", "=ROWS(TOCOL(B:B,FALSE))", Entry::Dynamic, "Number 1048576"},
      {"L2", "=ROWS(TOCOL(A:C))", Entry::Dynamic, "Number 3145728"},
      {"L3", "=INDEX(TOCOL(A:C),4)", Entry::Dynamic, "Number 2"},
      {"L4", "=INDEX(TOCOL(A:C),2)", Entry::Dynamic, "Text x"},
      {"L5", "=INDEX(TOCOL(A:C),3145728)", Entry::Dynamic, "Number 0"},
      {"L7", "=SUM(IFERROR(--(TOCOL(A:C)=\"\"),0))", Entry::Dynamic, "Number 3145714"},
      {"L8", "=COUNTA(TOCOL(A:C,2))", Entry::Dynamic, "Number 13"},
      {"L9", "=SUM(IFERROR(TOCOL(A:A)*2,0))", Entry::Dynamic, "Number 30"},
      {"N1", "=COLUMNS(TOROW(5:5))", Entry::Dynamic, "Number 16384"},
      {"N2", "=INDEX(TOROW(5:5),1,2)", Entry::Dynamic, "TRUE"},
      {"N3", "=SUM(--(TOROW(5:5)=\"\"))", Entry::Dynamic, "Number 16382"},  // B5 and L5 hold values
      {"M4", "=ROWS(TOCOL(B:B,1))", Entry::Dynamic, "Number 6"},
      {"M8", "=INDEX(TOCOL(A1:B2),3)", Entry::Dynamic, "Number 2"},
      {"M6", "=ROWS(TOCOL(A:C,,TRUE))", Entry::Dynamic, "Number 3145728"},
      {"M7", "=INDEX(TOCOL(A:C,,TRUE),1048577)", Entry::Dynamic, "Text x"},
  });
}

// A call lifted over an array gives an element the answer it gave the element before when
// both read the same values: BETAINV lifted over a stacked whole column once computed each of
// its million empty cells. Elements that differ are computed: texts among the empty cells
// are errors, -1 and -2 bound the answer differently.
TEST(RunawayArrays, ALiftedCallComputesARunOfEqualValuesOnce) {
  expect_cases({
      {"L1", "=TEXTJOIN(\",\",,ABS({1;1;-1;-1;2;2}))", Entry::Dynamic, "Text 1,1,1,1,2,2"},
      {"L3", "=SUM(IFERROR(BETAINV(0.5,2,3,VSTACK(-1,B:B,-2),1),0))", Entry::Dynamic, "Number 404461.2847476256"},
      {"L4", "=SUM(--ISERROR(BETAINV(0.5,2,3,VSTACK(-1,B:B,-2),1)))", Entry::Dynamic, "Number 6"},
      {"L5", "=ROWS(BETAINV(0.5,2,3,VSTACK(-1,B:B,-2),1))", Entry::Dynamic, "Number 1048578"},
  });
}

// IMSUM and IMPRODUCT read an array computed from whole columns where its values stand, a
// million repeated cells once each: laying them out first cost seconds a call under the fuzz
// target's sanitizers. The fold still takes every cell in row order, one step a cell: i to the
// 1,048,575th power is -i, and 0.1 added to 1E+16 a million times leaves it unchanged.
// Each answer is the one the laid-out fold gave.
TEST(RunawayArrays, ComplexSumsAndProductsFoldWholeColumnsInPlace) {
  expect_cases({
      {"L1", "=IMSUM(D:D*1)", Entry::Dynamic, "Text 45000"},
      {"L2", "=IMPRODUCT(D:D+1)", Entry::Dynamic, "Text 45001"},
      {"L3", "=IMPRODUCT(IF(D:D=\"\",COMPLEX(0,1),2))", Entry::Dynamic, "Text -2i"},
      {"L4", "=IMSUM(IF(D:D=\"\",COMPLEX(0,1),2))", Entry::Cse, "Text 2+1048575i"},
      {"L5", "=IMSUM(IF(D:E=\"\",1,COMPLEX(0,1)))", Entry::Dynamic, "Text 2097151+i"},
      {"L6", "=IMSUM(IF(D:D=\"\",0.1,1E+16))", Entry::Dynamic, "Text 10000000000000000"},
      {"L7", "=IMPRODUCT(IF(D:D=\"\",#N/A,2))", Entry::Dynamic, "Error #N/A"},
      {"L8", "=IMPRODUCT(IF(D:D=\"\",COMPLEX(0,1,\"j\"),COMPLEX(0,1)))", Entry::Dynamic, "Error #VALUE!"},
      {"L9", "=IMPRODUCT(2,IF(A1:A3>1,A1:A3,\"i\"),D:D+1,A1:B1)", Entry::Dynamic, "Error #NUM!"},
      // Past the most values a fold reads one by one, refused as before.
      {"M1", "=IMSUM(A:E*1)", Entry::Dynamic,
       "refused: an array of 1048576 rows by 5 columns is larger than this engine builds at once"},
      {"M2", "=IMSUM(IF(5:6=\"\",1,COMPLEX(0,1)))", Entry::Dynamic, "Text 32765+3i"}  // B5, L5 and L6 hold values,
  });
}

// F.TEST, Z.TEST, NPV, IRR and MIRR read only the numbers of an array, in order: an array
// computed from whole columns whose repeated part holds no number and no error is read as its
// stored part and the first line past it. F.TEST over a comparison of whole columns laid out
// three million TRUEs to skip each, for seconds a call under the fuzz target's sanitizers.
// Each answer is the one the laid-out read gave; repeated numbers and errors are still laid
// out (the zeros of NPV's M1 are periods).
TEST(RunawayArrays, NumberReadersSkipARepeatedPartWithoutNumbers) {
  expect_cases({
      {"L20", "=F.TEST(IF(ISNUMBER(A:A),A:A),{1;5;2;8})", Entry::Dynamic, "Number 0.21382260469459533"},
      {"L21", "=F.TEST(A:C<=A:C,A1:A3)", Entry::Dynamic, "Error #NUM!"},
      {"L22", "=FTEST(F.TEST({TRUE,FALSE},A1:A1),A:C<=A:C)", Entry::Cse, "Error #DIV/0!"},
      {"L23", "=Z.TEST(IF(ISNUMBER(A:A),A:A),2)", Entry::Dynamic, "Number 0.07864960352514261"},
      {"L24", "=ZTEST(IF(ISNUMBER(D:D),D:D,\"1\"),1,2)", Entry::Cse, "Error #DIV/0!"},
      {"L25", "=NPV(0.1,IF(ISNUMBER(A:A),A:A),7)", Entry::Dynamic, "Number 14.60390582091161"},
      {"L26", "=IRR(IF(ISNUMBER(A:A),A:A-2.5))", Entry::Dynamic, "Number 0.29315412810536023"},
      {"L27", "=MIRR(IF(ISNUMBER(A:A),A:A-2.5),0.1,0.12)", Entry::Cse, "Number 0.25230929502803945"},
      {"L28", "=F.TEST(IF(ISNUMBER(1:1),1:1),{1,2,4})", Entry::Dynamic, "Number 0.000000004609258335659001"},
      {"L29", "=NPV(0.1,IF(ISNUMBER(A:B),A:B,\"\"),1)", Entry::Dynamic, "Number 11.217062240588946"},
      {"M1", "=NPV(0.1,IF(ISNUMBER(A:A),A:A,0),7)", Entry::Dynamic, "Error #DIV/0!"},
      {"M2", "=NPV(0.1,IF(ISNUMBER(A:A),A:A,#N/A),7)", Entry::Dynamic, "Error #N/A"},
      // Past the most values a read lays out, refused as before.
      {"M3", "=Z.TEST(IF(A:E=\"\",FALSE,1),1)", Entry::Dynamic,
       "refused: an array of 1048576 rows by 5 columns is larger than this engine builds at once"},
  });
}

// XNPV and XIRR stop at the first value they refuse (XNPV any that is not a number, XIRR text,
// a logical value or an error): an array computed from whole columns that holds one is read
// up to it, not laid out whole first. A comparison of three whole columns given as XNPV's
// values, under a SWITCH that evaluates it three times, ran for 21 seconds under the fuzz
// target's sanitizers. Every answer is the one the whole array laid out gave.
TEST(RunawayArrays, DatedFlowsStopAtTheirFirstRefusedValue) {
  expect_cases({
      {"L20", "=XNPV(0.1,A:C<=A:C,A1:A3)", Entry::Dynamic, "Error #NUM!"},
      {"L21", "=XIRR(A:C<=A:C,A1:A3)", Entry::Dynamic, "Error #VALUE!"},
      {"L22", "=XNPV(0.1,IF(ISNUMBER(A:A),A:A),IF(ISNUMBER(A:A),45000+A:A))", Entry::Dynamic, "Error #NUM!"},
      {"L23", "=XIRR(IF(ISNUMBER(A:A),A:A-2.5,\"\"),IF(ISNUMBER(A:A),45000+A:A,\"\"))", Entry::Cse, "Error #VALUE!"},
      {"L24", "=XNPV(0.1,A1:A3,A:A*1)", Entry::Dynamic, "Error #VALUE!"},
      {"L25", "=XIRR(A:A*1-2,45000+A:A*1)", Entry::Cse, "Error #VALUE!"},
      {"L26", "=XIRR(IF(ROW(A:A)<3,A:A-1.5),45000+ROW(A:A))", Entry::Dynamic, "Error #VALUE!"},
      {"L27", "=XIRR(IF(ISNUMBER(A:A),A:A-2.5),45000+ROW(A:A))", Entry::Dynamic, "Error #VALUE!"},
      {"L28", "=XNPV(0.1,IF(ISNUMBER(A:A),2,1),IF(ISNUMBER(A:A),45000,45001))", Entry::Dynamic, "Number 1048307.2289418037"},
      {"L29", "=XNPV(0.1,IF(ISNUMBER(A:A),2,1),IF(ISNUMBER(A:A),45000,45001)&\"\")", Entry::Dynamic, "Error #NUM!"},
      // Lifted over a rate or a guess, the arrays are kept whole and read once.
      {"L30", "=INDEX(XNPV({0.1,0.2},A:C<=A:C,A1:A3),2)", Entry::Dynamic, "Error #NUM!"},
      {"L31", "=INDEX(XIRR(A:A*1-2,45000+A:A*1,{0.1,0.2}),2)", Entry::Dynamic, "Error #VALUE!"},
      // Past the most values a read lays out, refused as before.
      {"L32", "=XNPV(0.1,A:E<=A:E,A1:A3)", Entry::Dynamic, "refused: an array of 1048576 rows by 5 columns is larger than this engine builds at once"},
  });
}

// An operator over a large array with one error value on its right gives that error wherever
// the array's value does not win over it (an error, or text for arithmetic): the result is
// kept once and repeated, so the operators after it cost nothing per cell. A chain of eight
// operators over RANDARRAY(1048576) after `^ABS()` (SEQUENCE here, for an answer that draws nothing) ran for 23 seconds under the fuzz target's
// sanitizers. Every answer is the one computed cell by cell.
TEST(RunawayArrays, AnErrorOnTheRightOfAnOperatorIsKeptOnce) {
  expect_cases({
      {"L20", "=SUM(IFERROR(SEQUENCE(1048576)*1^ABS(),2))", Entry::Dynamic, "Number 2097152"},
      {"L21", "=INDEX(D:D^NA(),1048576)", Entry::Dynamic, "Error #N/A"},
      {"L22", "=INDEX(B:B&#DIV/0!,7)", Entry::Dynamic, "Error #DIV/0!"},
      {"L23", "=INDEX(B:B+#DIV/0!,7)", Entry::Dynamic, "Error #VALUE!"},
      {"L24", "=INDEX(A:A=#REF!,10)", Entry::Dynamic, "Error #NUM!"},
      {"L25", "=INDEX((A:A<5)<#NULL!,1048576)", Entry::Dynamic, "Error #NULL!"},
      {"L26", "=INDEX(A:A+#NUM!,7)", Entry::Dynamic, "Error #VALUE!"},
      {"L27", "=COUNTA(A2^(SEQUENCE(1048576)/1048577)^ABS()^MID()<B1<=B2^(-B1)%)", Entry::Dynamic, "Number 1048576"},
      {"L28", "=SUM(IFERROR(A:B-#N/A,1))", Entry::Cse, "Number 2097152"},
  });
}

// A large EXPAND keeps its array and its padding once: a SUMIFS lifted over EXPAND(-0.1,2,1048576)
// computed two million criteria one by one (35 seconds under the fuzz target's sanitizers).
// Every reader gives the answer of the expansion laid out whole.
TEST(RunawayArrays, ALargeExpansionKeepsItsPaddingOnce) {
  expect_cases({
      {"L20", "=SUM(EXPAND(A1:A3,100000,1,1))", Entry::Dynamic, "Number 100003"},
      {"L21", "=COUNTA(EXPAND(A1,2,1048576))", Entry::Dynamic, "Number 2097152"},
      {"L22", "=INDEX(EXPAND(A1:B2,300,300,\"p\"),300,1)", Entry::Dynamic, "Text p"},
      {"L23", "=INDEX(EXPAND(A1:B2,300,300,\"p\"),2,1)&INDEX(EXPAND(A1:B2,300,300,\"p\"),1,300)", Entry::Dynamic, "Text 2p"},
      {"L24", "=ROWS(EXPAND(A1,70000))&\",\"&COLUMNS(EXPAND(A1:B1,,70000))", Entry::Dynamic, "Text 70000,70000"},
      {"L25", "=SUM(IFERROR(EXPAND(A1:A3,70000,2)*2,0))", Entry::Dynamic, "Number 12"},
      {"L26", "=SUM(SUMIFS(A1:A3,A1:A3,EXPAND(1,1,70000,2)))", Entry::Dynamic, "Number 139999"},
      {"L27", "=COUNTIF(EXPAND(A1:A3,70000,,0),0)", Entry::Dynamic, "Error #VALUE!"},
      {"L28", "=MATCH(\"p\",EXPAND(A1:A3,70000,,\"p\"),0)", Entry::Dynamic, "Number 4"},
      {"L29", "=XLOOKUP(\"p\",EXPAND(A1:A3,70000,,\"p\"),EXPAND(B1:B3,70000,,\"q\"))", Entry::Dynamic, "Text q"},
      {"L30", "=TAKE(EXPAND(A1,70000,1,\"z\"),-1)", Entry::Dynamic, "Text z"},
      {"L31", "=MAX(EXPAND(A1:A3,70000,1,-1))+MIN(EXPAND(A1:A3,70000,1,-1))", Entry::Dynamic, "Number 2"},
      {"L32", "=AVERAGE(EXPAND(A1:A3,70000,1,1))", Entry::Dynamic, "Number 1.0000428571428572"},
      {"L33", "=SUM(--ISNA(EXPAND(A1:B2,300,300)))", Entry::Cse, "Number 89996"},
      {"L34", "=SUMPRODUCT(EXPAND(A1:A3,70000,,1),EXPAND(A1:A3,70000,,2))", Entry::Dynamic, "Number 140008"},
      {"L35", "=INDEX(SORT(EXPAND(A1:A3,70000,,0),,-1),1)&INDEX(UNIQUE(EXPAND(A1:A3,70000,,0)),4)", Entry::Dynamic, "Text 30"},
      {"L36", "=SUM(EXPAND(A1:A3,70000,,1)+EXPAND(A1:A3,70000,,2))", Entry::Dynamic, "Number 210003"},
      {"L37", "=CONCAT(TAKE(TOROW(EXPAND(A1:B2,300,300,\"p\")),,4))", Entry::Dynamic, "Text 1xpp"},
  });
}

// A whole column stacked before the last piece (a whole row, by HSTACK) once laid out every
// one of its lines, and each operator and lifted call over the stack computed a million rows:
// FV, BETAINV or IMLOG10 over VSTACK(…,B:B,…) ran for up to 80 seconds under the fuzz target's
// sanitizers. Such a stack is kept as its pieces through operators and lifted calls. Every
// answer is the one the stack laid out whole gives (computed here with the pieces laid out
// at once), wherever the position falls: before, inside or after the repeated lines, past a
// narrower piece's extent, against inputs of other lengths.
TEST(RunawayArrays, AWholeColumnStackedBeforeTheLastCostsItsWrittenCells) {
  const std::vector<Case> cases = {
      {"L20", "=ROWS(VSTACK(-1,B:B,-2)*1)", Entry::Dynamic, "Number 1048578"},
      {"L21", "=SUM(IFERROR(VSTACK(-1,B:B,-2)*2,0))", Entry::Dynamic, "Number -4"},
      {"L22", "=INDEX(VSTACK(-1,B:B,-2)&\"\",1048578)", Entry::Dynamic, "Text -2"},
      {"L23", "=INDEX(VSTACK(-1,B:B,-2)*1,1048577)", Entry::Dynamic, "Number 0"},
      {"L24", "=INDEX(-VSTACK(-1,B:B,-2),6)", Entry::Dynamic, "Number -1"},
      {"L25", "=INDEX(VSTACK(-1,B:B,-2)%,1048578)", Entry::Dynamic, "Number -0.02"},
      {"L26", "=SUM(--(VSTACK(-1,B:B,-2)=0))", Entry::Dynamic, "Number 1048570"},
      {"L27", "=SUM(--(VSTACK(-1,B:B,-2)>\"a\"))", Entry::Dynamic, "Number 6"},
      {"L28", "=SUM(IFERROR(FV(0.1,2,-1,VSTACK(-1,B:B,-2)),0))", Entry::Dynamic, "Number 2202005.7200429463"},
      {"L29", "=SUM(IFERROR(BETAINV(0.5,2,3,VSTACK(-1,B:B,-2),1),0))", Entry::Dynamic, "Number 404461.2847476256"},
      {"L30", "=SUM(--ISNA(VSTACK(A1:B2,C:C,A1)+1))", Entry::Dynamic, "Number 1048577"},
      {"L31", "=SUM(--ISNA(VSTACK(-1,B:B,-2)+A1:A3))", Entry::Dynamic, "Number 1048572"},  // texts: #VALUE!
      {"L32", "=SUM(IFERROR(VSTACK(-1,B:B,-2)*{1,2,3},0))", Entry::Dynamic, "Number -12"},
      {"L33", "=SUM(IFERROR(VSTACK(-1,B:B,-2)+VSTACK(10,20,A:A),0))", Entry::Dynamic, "Number 18"},
      {"L34", "=INDEX(VSTACK(-1,B:B,-2)+VSTACK(10,20,A:A),1048578)", Entry::Dynamic, "Number -2"},
      {"L35", "=ROWS(VSTACK(-1,B:B,-2)+VSTACK(SEQUENCE(1048576),1,2,3))", Entry::Dynamic, "Number 1048579"},
      {"L36", "=INDEX(VSTACK(-1,B:B,-2)+VSTACK(SEQUENCE(1048576),1,2,3),1048579)", Entry::Dynamic, "Error #N/A"},
      {"L37", "=SUM(IFERROR(VSTACK(B:B,-1,D:D,7)*1,0))", Entry::Dynamic, "Number 45007"},
      {"L38", "=INDEX(VSTACK(B:B,-1,D:D,7)*1,1048577)", Entry::Dynamic, "Number -1"},
      {"L39", "=SUM(IFERROR(VSTACK(B:B,-1,D:D,7)*1,0))", Entry::Cse, "Number 45007"},
      {"L40", "=COLUMNS(HSTACK(-1,7:11,-2)*1)", Entry::Dynamic, "Number 16386"},
      {"L41", "=SUM(IFERROR(HSTACK(-1,7:11,-2)*1,0))", Entry::Dynamic, "Number 6"},
      {"L42", "=INDEX(HSTACK(-1,7:11,-2)*1,2,16386)", Entry::Dynamic, "Error #N/A"},
      {"L43", "=INDEX(HSTACK(-1,7:11,-2)*1,2,2)", Entry::Dynamic, "Number 4"},
      {"L44", "=ROWS(VSTACK(-1,B:B,-2)+HSTACK(-1,7:11,-2))", Entry::Dynamic,
       "refused: an array of 1048578 rows by 16386 columns has more than the 100000000 values this engine computes in one "
       "array"},
      {"L45", "=INDEX(TAKE(VSTACK(-1,B:B,-2)*1,-2),1)", Entry::Dynamic, "Number 0"},
      {"L46", "=ROWS(DROP(VSTACK(-1,B:B,-2)*1,1))", Entry::Dynamic, "Number 1048577"},
      {"L47", "=CHOOSEROWS(VSTACK(-1,B:B,-2)*1,-1)", Entry::Dynamic, "Number -2"},
      {"L48", "=INDEX(TOCOL(VSTACK(-1,B:B,-2)*1,2),4)", Entry::Dynamic, "Number 1"},
      {"L49", "=INDEX(SORT(VSTACK(-1,B:B,-2)*1),1)", Entry::Dynamic, "Number -2"},
      {"L50", "=MATCH(-2,VSTACK(-1,B:B,-2)*1,0)", Entry::Dynamic, "Number 1048578"},
      {"L51", "=SUM(IF(VSTACK(-1,B:B,-2)=0,1,0))", Entry::Dynamic, "Number 1048570"},
      {"L52", "=SUM(VSTACK(-1,B:B,-2)*1)", Entry::Plain, "Error #VALUE!"},
      {"L53", "=VSTACK(-1,B:B,-2)*1", Entry::Dynamic,
       "refused: spill extent changed: the file recorded a 1x1 spill, this run computed 1048578x1"},
      {"L54", "=LET(x,VSTACK(-1,B:B,-2),SUM(IFERROR(x*2,0)))", Entry::Dynamic, "Number -4"},
      {"L55", "=SUM(IFERROR(LAMBDA(x,x*2)(VSTACK(-1,B:B,-2)),0))", Entry::Dynamic, "Number -4"},
      {"L56", "=SUM(--ISTEXT(IMLOG10(VSTACK(,HLOOKUP(A:C,A1:A5,2,TRUE),D1:D5^A1:A5,))))", Entry::Dynamic, "Number 6"},
      {"L57", "=VSTACK(-1,B:B,-2)*1", Entry::Plain, "Number -1"},
      // A stack of a kept stack takes its pieces; one of another width reads #N/A past them.
      {"L58", "=SUM(IFERROR(VSTACK(VSTACK(-1,B:B,-2)*2,5)*1,0))", Entry::Dynamic, "Number 1"},
      {"L59", "=INDEX(VSTACK(VSTACK(-1,B:B,-2)*2,HSTACK(1,2)),1048578,2)", Entry::Dynamic, "Error #N/A"},
      {"L60", "=INDEX(VSTACK(VSTACK(-1,B:B,-2)*2,HSTACK(1,2)),1048579,2)", Entry::Dynamic, "Number 2"},
      {"L61", "=ROWS(HSTACK(VSTACK(-1,B:B,-2),7)*1)", Entry::Dynamic, "Number 1048578"},
  };
  expect_kept_as_laid_out(cases);
}

// A range from row 2 to the grid's last row reads what the sheet holds, as A:A does: criteria
// functions nested over A2:A1048576 in an array formula once read a million cells a level and
// ran for seconds (found by the registry fuzz target). What is computed from the range keeps
// its whole shape, and the empty cells past the written ones count as blanks.
TEST(RunawayArrays, RangesToTheGridsEndCostTheirWrittenCells) {
  const char* nested =
      "=SUMIFS(A2:A1048576,A2:A1048576,SUMIFS(A2:A1048576,A2:A1048576,"
      "MAXIFS(A2:A1048576,A2:A1048576,MAXIFS(A2:A1048576,A2:A1048576,\">0\"))))";
  expect_cases({
      {"L1", nested, Entry::Cse, "Number 5"},
      {"L2", nested, Entry::Dynamic, "Number 5"},
      {"L3", nested, Entry::Plain, "Number 5"},
      {"L4", "=ROWS(A2:A1048576*1)", Entry::Dynamic, "Number 1048575"},
      {"L5", "=SUM(IFERROR(A2:A1048576*2,0))", Entry::Cse, "Number 28"},
      {"L6", "=SUM(IFERROR(--(A2:A1048576=0),0))", Entry::Cse, "Number 1048569"},
      {"L7", "=COUNTBLANK(A2:A1048576)", Entry::Plain, "Number 1048569"},
      {"L8", "=COLUMNS(B2:XFD2&\"\")", Entry::Dynamic, "Number 16383"},
      {"L9", "=SUM(--(C1:XFD1=\"\"))", Entry::Cse, "Number 16379"},  // D1, L1 and M1 hold values
      {"M1", "=INDEX(A2:A1048576*1,1048575)", Entry::Dynamic, "Number 0"},
      {"M2", "=SUMPRODUCT(--(B2:B1048576=\"apple\"),--(C2:C1048576=\"\"))", Entry::Plain, "Number 1"},
      {"M3", "=MATCH(5,A2:A1048576,0)", Entry::Cse, "Number 8"},
      {"M4", "=ROWS(SORT(A3:A1048576))", Entry::Dynamic, "Number 1048574"},
      // Paired with a range of the same shape that stops short of the grid's end, read whole.
      {"M5", "=SUM(IFERROR(A2:A1048576*D1:D1048575,0))", Entry::Cse, "Number 90000"},
      {"M6", "=SUMIFS(D1:D1048575,A2:A1048576,2)", Entry::Plain, "Number 45000"},
      {"M7", "=SUMPRODUCT(D1:D1048575,--(B2:B1048576=\"B2\"))", Entry::Plain, "Number 45000"},
      {"M8", "=SUM(MAP(A2:A1048576,B2:B1048576,LAMBDA(a,b,IF(b=\"apple\",a,0)+1)))", Entry::Dynamic, "Number 1048580"},
      {"M9", "=ROWS(MAP(A2:A1048576,LAMBDA(a,a)))", Entry::Dynamic, "Number 1048575"},
  });
}

// A range that stops short of the grid's end reads what the sheet holds in it as well, the rest
// of its shape empty: WEEKDAY over B7:K222224 in a formula of percent and spill operators read
// two million empty cells in each of its nine evaluations (over two minutes under the eval
// fuzz target's sanitizers). Every answer is the one the whole read gave.
TEST(RunawayArrays, RangesPastTheWrittenCellsCostTheirWrittenCells) {
  expect_cases({
      {"L1", "=ROWS(WEEKDAY(B7:K222224,\"y\"))", Entry::Dynamic, "Number 222218"},
      {"L2", "=SUM(IFERROR(WEEKDAY(B7:K222224,\"y\"),0))", Entry::Cse, "Number 0"},
      {"L3", "=SUM(IFERROR(A1:A200000*2,0))", Entry::Cse, "Number 30"},
      {"L4", "=SUM(--(A1:C200000=\"\"))", Entry::Cse, "Error #NUM!"},
      {"L5", "=INDEX(A1:A200000*1,9)", Entry::Dynamic, "Number 5"},
      {"L6", "=MATCH(5,A1:A200000*1,0)", Entry::Cse, "Number 9"},
      {"L7", "=ROWS(A2:A300000&\"\")", Entry::Dynamic, "Number 299999"},
      {"L8", "=INDEX(B1:D100000&\"!\",100000,3)", Entry::Dynamic, "Text !"},
      {"L9", "=SUM(IFERROR(A1:D100000%,0))", Entry::Cse, "Number 450.15999999999997"},
      {"M1", "=COLUMNS(A5:XFA5*1)", Entry::Dynamic, "Number 16381"},
      {"M2", "=SUM(A1:A3*2)", Entry::Cse, "Number 12"},
      {"M3", "=INDEX(A1:D100000,1,4)", Entry::Cse, "Number 45000"},
      {"M4", "=SUMPRODUCT((A1:A100000>2)*1)", Entry::Plain, "Error #NUM!"},
  });
}

// An operator's left-hand error wins over whatever the right holds, so past the left's rows or
// columns a broadcast reads #N/A in every cell, and a left of one error value gives it in every
// cell: that part is computed once. Two such broadcasts in turn once laid out 9 million values
// and were refused for their size; MUNIT(2044) added to a 2 × 2 array laid out 4 million
// values twice in every recalculation (found by the eval fuzz target, kept as seeds). Small
// results are laid out whole as before.
TEST(RunawayArrays, ABroadcastPastItsLeftSideIsComputedOnce) {
  expect_cases({
      {"L1", "=SUM(IFERROR(({1,2;3,4}+SEQUENCE(1,3000))+SEQUENCE(3000),0))", Entry::Dynamic, "Number 22"},
      {"L2", "=SUM(--ISNA(({1,2;3,4}+SEQUENCE(1,3000))+SEQUENCE(3000)))", Entry::Dynamic, "Number 8999996"},
      {"L3", "=SUM(--(ERROR.TYPE((1/0+SEQUENCE(70000))+SEQUENCE(1,1000))=2))", Entry::Dynamic, "Number 70000000"},
      {"L4", "=INDEX({1;2}+{1;#DIV/0!;#NUM!},3,1)", Entry::Dynamic, "Error #N/A"},
      {"L5", "=INDEX({1,2}&{\"a\";#NUM!;\"b\"},3,2)", Entry::Dynamic, "Text 2b"},
      {"L6", "=INDEX({1;2}>{1;#DIV/0!;#NUM!},2,1)", Entry::Dynamic, "Error #DIV/0!"},
      {"L7", "=INDEX((A1:A2-{5,6,7})*{1;2;3},3,1)", Entry::Dynamic, "Error #N/A"},
      {"L8", "=INDEX((A1:A2-{5,6,7})*{1;2;3},2,3)", Entry::Dynamic, "Number -10"},
      {"M1", "=ROWS(TRANSPOSE(TAKE(A1:B4,2))+SINGLE((A1,B2))+SORT(A1)+SORT({#N/A})+MUNIT(2044)+SEQUENCE(1048577))",
       Entry::Dynamic, "Number 2044"},
      {"M2",
       "=SUM(--ISNA(TRANSPOSE(TAKE(A1:B4,2))+SINGLE((A1,B2))+SORT(A1)+SORT({#N/A})+MUNIT(2044)+SEQUENCE(1048577)))",
       Entry::Dynamic, "Number 4177932"},
      // A left of one error beside two million LAMBDA calls: the calls are made (their shape
      // is the result's), the sum of the error and each value is not.
      {"M3",
       "=SUM(--ISERROR(BYROW(A1:B4,LAMBDA(r,BYCOL(r,LAMBDA(c,SUM(c)))))+MAKEARRAY(1024,2048,LAMBDA(r,c,r))+"
       "MAKEARRAY(-1,\"x\",LAMBDA(r,c))))",
       Entry::Dynamic, "Number 2097152"},
      {"M4", "=SUM(MAKEARRAY(1024,2048,LAMBDA(r,c,r)))", Entry::Dynamic, "Number 1074790400"},
      {"M5", "=MAKEARRAY(-1,\"x\",LAMBDA(r,c))", Entry::Dynamic, "Error #VALUE!"},
  });
}

// F.TEST, PROB, CHISQ.TEST, PERCENTRANK and T.TEST give the first error their arrays hold: a
// comparison of whole columns with a short range holds #N/A from its sixth row on, and the
// read stops there rather than copying the three million values behind it (nested three deep
// in an array formula it once took minutes under the fuzz target's sanitizers).
TEST(RunawayArrays, TestsOfWholeColumnsStopAtTheFirstError) {
  expect_cases({
      {"L1", "=F.TEST({1,2;3,4},A:C<=A2<=A1:A5<Tbl[#Headers])", Entry::Cse, "Error #N/A"},
      {"L2", "=F.TEST(F.TEST(F.TEST({1,2;3,4},A:C<=A2<=A1:A5<Tbl[#Headers]),{TRUE,FALSE}),)", Entry::Cse, "Error #N/A"},
      {"L4", "=CHISQ.TEST(A1:A2,A1:A2)", Entry::Cse, "Number 1"},
      {"L5", "=PERCENTRANK(IF(A:A=5,NA(),A:A),2)", Entry::Cse, "Error #N/A"},
      {"L6", "=F.TEST(A1:A3,A8:A10)", Entry::Plain, "Error #NUM!"},
      // The first error in row order of the first array, then of the second: A10's #NUM!
      // comes before the #N/A past A1:A12 and wins over it past A1:A9.
      {"L7", "=F.TEST({1,2;3,4},A:B<=A1:A12)", Entry::Cse, "Error #NUM!"},
      {"L8", "=T.TEST(A:B<=A1:A9,A1:A3,2,1)", Entry::Cse, "Error #NUM!"},
      {"L9", "=CHISQ.TEST(A:B<=A1:A5,{1,#DIV/0!})", Entry::Cse, "Error #N/A"},
      {"M1", "=F.TEST({1,#DIV/0!},A:B<=A1:A5)", Entry::Cse, "Error #DIV/0!"},
      {"M2", "=TTEST(A1:A3,A:B<=A1:A5,2,1)", Entry::Cse, "Error #N/A"},
      {"M3", "=FTEST(A1:A3,B1:B3&A:B)", Entry::Cse, "Error #N/A"},
      // A single value before the array that is no error holds none: the array's first error
      // is still the answer (TTEST(1,…) laid out three million values to find it).
      {"M4", "=TTEST(1,A:C<=A:C<=A1:A5<Tbl[#Headers],1,1)", Entry::Cse, "Error #N/A"},
      {"M5", "=F.TEST(2,A:B<=A1:A5)", Entry::Cse, "Error #N/A"},
      {"M6", "=CHISQ.TEST(\"x\",A:B<=A1:A5)", Entry::Cse, "Error #N/A"},
      {"M7", "=T.TEST(#DIV/0!,A:B<=A1:A5,2,1)", Entry::Cse, "Error #DIV/0!"},
      {"M8", "=F.TEST(TRUE,A:B<=A1:A12)", Entry::Cse, "Error #NUM!"},
      {"M9", "=F.TEST(2,A:B<=A:B)", Entry::Cse, "Error #NUM!"},
      // An error given as a single value is the answer where it stands, before or after an
      // array (BETAINV(1,2,-1,2) is #NUM!).
      {"N1", "=F.TEST(#N/A,A:B<=A1:A12)", Entry::Cse, "Error #N/A"},
      {"N2", "=CHISQ.TEST(#REF!,A:B<=A1:A5)", Entry::Cse, "Error #REF!"},
      {"N3", "=TTEST(#VALUE!,A:B<=A1:A5,2,1)", Entry::Cse, "Error #VALUE!"},
      {"N4", "=CHITEST(#NAME?,A:B<=A:B)", Entry::Cse, "Error #NAME?"},
      {"N5", "=FTEST(A1:A3,#DIV/0!)", Entry::Cse, "Error #DIV/0!"},
      {"N6", "=T.TEST(A:B<=A:B,#NUM!,1,1)", Entry::Cse, "Error #NUM!"},
      {"N7", "=T.TEST(BETAINV(1,2,-1,2),A:C<=A:C<=A1:A5,1,2)", Entry::Cse, "Error #NUM!"},
      {"N8", "=F.TEST(,A:B<=A1:A5)", Entry::Cse, "Error #N/A"},
      {"N9", "=TTEST(\"\",A:B<=A1:A5,2,1)", Entry::Cse, "Error #N/A"},
      {"O1", "=CHISQ.TEST(TRUE,A:B<=A1:A5)", Entry::Cse, "Error #N/A"},
      // Lifted over the tails or the type, the arrays are kept whole: one holding an error is
      // read up to its first, not laid out three million values long for each position.
      {"O2", "=INDEX(T.TEST(A1:A3,A:C<=A:C<=A1:B2,{1,2},1),2)", Entry::Dynamic, "Error #N/A"},
      {"O3", "=INDEX(TTEST(A:C<=A:C<=A1:B2,A1:A3,2,{1,2,3}),3)", Entry::Dynamic, "Error #N/A"},
      {"O4", "=SUM(IFERROR(T.TEST(A1:A3,IF(A:A=\"\",1,A:A),{1,2},2),5))", Entry::Dynamic, "Number 10"},
      {"O5", "=INDEX(T.TEST(A1:A3,IF(ISNUMBER(A:A),A:A,1),{1,2},2),2)", Entry::Dynamic, "Number 0"},
      {"O6", "=INDEX(T.TEST(IF(A:A=\"\",1,A:A),A:B<=A1:A5,{1,2},2),1)", Entry::Dynamic, "Error #NUM!"},
  });
}

// A LET or LAMBDA binding of a stack of whole columns keeps its pieces: an operator over the
// name reads them, and the stack is laid out once, only for a reader that needs it whole (a
// LAMBDA applied to a comparison with VSTACK(…,B:B,…) laid out two million values and computed
// the body's product over each, 20 s under the fuzz target's sanitizers).
TEST(RunawayArrays, ABoundStackKeepsItsPieces) {
  const std::vector<Case> cases = {
      {"L1", "=LET(x,VSTACK(-1,B:B,-2)*1,ROWS(x))", Entry::Dynamic, "Number 1048578"},
      {"L2", "=LET(x,VSTACK(-1,B:B,-2)*1,INDEX(x,1048578,1))", Entry::Dynamic, "Number -2"},
      {"L3", "=LET(x,VSTACK(-1,A:A,-2)*1,SUM(IFERROR(x*2,0)))", Entry::Cse, "Number 24"},
      {"L4", "=LET(x,VSTACK(-1,A:A,-2)*1,y,x+1,INDEX(y,1048578,1))", Entry::Dynamic, "Number -1"},
      {"L5", "=LAMBDA(x,SUM(--ISNA(x*2)))(4E+9=VSTACK(1,B:C))", Entry::Dynamic, "Number 1"},
      {"L6", "=LAMBDA(x,INDEX(x*2,3,2))(4E+9=VSTACK(1,B:C))", Entry::Dynamic, "Number 0"},
      {"L7", "=LET(x,PPMT(1,2,VSTACK(A:A,B:B),3),y,5,y)", Entry::Cse, "Number 5"},
      {"L8", "=LET(x,PPMT(1,2,VSTACK(A:A,B:B),3),COUNT(x))", Entry::Plain, "Number 4"},
      {"L9", "=LET(x,VSTACK(-1,B:B,-2)*1,x)", Entry::Plain, "Number -1"},
      {"M1", "=LET(x,VSTACK(-1,B:B,-2)*1,x)", Entry::Cse, "Number -1"},
      {"M2", "=ROWS(LET(x,VSTACK(-1,B:B,-2)*1,x))", Entry::Dynamic, "Number 1048578"},
      {"M3", "=LET(x,VSTACK(A1:A3,A:A)*1,MATCH(5,x,0))", Entry::Plain, "Number 12"},
      {"M4", "=LET(x,VSTACK(A1:A3,A:A)*1,y,x,SUM(IFERROR(y,0)))", Entry::Dynamic, "Number 21"},
      {"M5", "=SUM(MAP(LET(x,VSTACK(1,2,A1:A3)*2,x),LAMBDA(v,v+1)))", Entry::Dynamic, "Number 23"},
  };
  expect_cases(cases);
}

// A formula whose result is a stack of whole columns reads its first value and its shape from
// the pieces, and a union or intersection given a stack reads only that it is no reference:
// neither lays the stack out (a one-cell array formula over VSTACK of a million BINOM.DIST
// values, and a union of an operator over IMLOG10 of such a stack, each laid out millions of
// values for one answer).
TEST(RunawayArrays, AStackReadForItsFirstValueOrItsKindIsNotLaidOut) {
  expect_cases({
      {"L1", "=VSTACK(A:A,B:B)", Entry::Cse, "Number 1"},
      {"L2", "=VSTACK(B:C,A:A)", Entry::Cse, "Text x"},
      {"L3", "=HSTACK(VSTACK(1,A:A),2)", Entry::Cse, "Number 1"},
      {"L4", "=VSTACK(HSTACK(VSTACK(B:B,A1:A3),1),7)", Entry::Cse, "Text x"},
      {"L5", "=LET(x,VSTACK(A:A,B:B),x)", Entry::Cse, "Number 1"},
      {"L6", "=VSTACK(A:A,B:B)", Entry::Dynamic, "refused: spill extent changed: the file recorded a 1x1 spill, this run computed 2097152x1"},
      {"L7", "=VSTACK(A:A*2,B:B)", Entry::Cse, "Number 2"},
      {"L8", "=(VSTACK(A:A,B:B),A1)", Entry::Cse, "Error #VALUE!"},
      {"L9", "=SUM((A1,VSTACK(A:A,B:B)))", Entry::Plain, "Error #VALUE!"},
      {"M1", "=ROWS((A1:A3 VSTACK(A:A,B:B)))", Entry::Plain, "Error #VALUE!"},
      {"M2", "=(1/0,VSTACK(A:A,B:B))", Entry::Plain, "Error #VALUE!"},
      {"M3", "=VSTACK(A:A,B:B)", Entry::Plain, "Number 1"},
      {"M4", "=VSTACK(B:B,A:A)&\"!\"", Entry::Cse, "Text x!"},
  });
}

// FORECAST.ETS and its siblings answer the first error of their values, then of their
// timeline, then #N/A where the two differ in size: a series computed from whole columns
// beside a short one is read up to its first error, never laid out a million values long
// (a timeline of 0.5=B:B beside five values took 9 s under the fuzz target's sanitizers).
TEST(RunawayArrays, ForecastSeriesOfUnequalSizesStopAtTheirFirstError) {
  expect_cases({
      {"L1", "=FORECAST.ETS.CONFINT(10,A1:A3,0.5=B:B)", Entry::Cse, "Error #N/A"},
      {"L2", "=FORECAST.ETS(10,A1:A3,B:B<>\"\")", Entry::Dynamic, "Error #N/A"},
      // The values' first error, then the timeline's, wherever the whole columns stand.
      {"L3", "=FORECAST.ETS.STAT(A8:A10,0.5=B:B,1)", Entry::Cse, "Error #NUM!"},
      {"L4", "=FORECAST.ETS.STAT(0.5=B:B,A8:A10,1)", Entry::Cse, "Error #NUM!"},
      {"L5", "=FORECAST.ETS.SEASONALITY(IF(A:A=5,1/0,A:A),A1:A3)", Entry::Cse, "Error #DIV/0!"},
      {"L6", "=FORECAST.ETS(10,A1:A3,IF(A:A=5,1/0,A:A))", Entry::Dynamic, "Error #DIV/0!"},
      // Its data completion of 3 is out of range, and answered first.
      {"L7", "=FORECAST.ETS.SEASONALITY(A1:A3,IF(A:A=5,1/0,A:A),3)", Entry::Cse, "Error #NUM!"},
      {"L8", "=FORECAST.ETS(10,A1:A3,A:A&\"\")", Entry::Cse, "Error #NUM!"},
      {"L9", "=FORECAST.ETS.STAT(A:A<>\"\",A1:A3,1)", Entry::Cse, "Error #NUM!"},
      // Two whole-column series of unequal widths, or one beside a single value.
      {"M1", "=FORECAST.ETS.STAT(B:B<>\"\",B:C<>\"\",1)", Entry::Cse, "Error #N/A"},
      {"M2", "=FORECAST.ETS.CONFINT(10,5,B:B<>\"\")", Entry::Cse, "Error #N/A"},
      {"M3", "=FORECAST.ETS.CONFINT(10,B:B<>\"\",{1,2})", Entry::Dynamic, "Error #N/A"},
      {"M4", "=FORECAST.ETS.STAT((A1:A2,C1),B:B<>\"\",1)", Entry::Cse, "Error #VALUE!"},
      // An option out of range is answered before the series are read.
      {"M5", "=FORECAST.ETS(10,A1:A3,B:B<>\"\",1,1,9)", Entry::Cse, "Error #NUM!"},
      {"M6", "=FORECAST.ETS(10,A1:A3,B:B<>\"\",1,1,5)", Entry::Cse, "Error #N/A"},
  });
}

// A call lifted over a whole column behind an argument of one error value answers that error
// at every position: it is computed once, not once per row (COMPLEX over ROW(A:C) inside STDEVA
// took 84 s under the fuzz target's sanitizers). An array before the error still decides
// position by position, and a function that checks a later argument first (YEARFRAC's basis)
// is lifted element by element; small shapes are laid out as before, with the same answers.
TEST(RunawayArrays, ACallDecidedByAnErrorIsComputedOnce) {
  expect_cases({
      {"P5", "=STDEVA({1},$A$1:$E$10,A:A,_xlws.COMPLEX(0,LOOKUP(\" 2 \",A:A,A1:B1),ROW(A:C)))", Entry::Plain,
       "Error #NUM!"},
      {"P6", "=COMPLEX(0,LOOKUP(\" 2 \",A:A,A1:B1),ROW(A:C))", Entry::Plain, "Error #N/A"},
      {"P7", "=ROWS(COMPLEX(0,LOOKUP(\" 2 \",A:A,A1:B1),ROW(A:C)))", Entry::Dynamic, "Number 1048576"},
      {"L1", "=INDEX(COMPLEX(0,#DIV/0!,ROW(A:C)),1048576,1)", Entry::Dynamic, "Error #DIV/0!"},
      {"L2", "=INDEX(COMPLEX(0,#DIV/0!,ROW(1:60000)),60000,1)", Entry::Dynamic, "Error #DIV/0!"},
      {"L3", "=SUM(--ISNA(COMPLEX(0,NA(),SEQUENCE(100000,2))))", Entry::Dynamic, "Number 200000"},
      {"L4", "=INDEX(COMPLEX(\"x\",#N/A,ROW(A:C)),5,1)", Entry::Dynamic, "Error #VALUE!"},
      {"L5", "=COLUMNS(BITAND(#NUM!,SEQUENCE(1,16384)))", Entry::Dynamic, "Number 16384"},
      {"L6", "=INDEX(COMPLEX(SEQUENCE(70000)/(SEQUENCE(70000)<>2),#N/A),2,1)", Entry::Dynamic, "Error #DIV/0!"},
      {"L7", "=INDEX(COMPLEX(SEQUENCE(70000)/(SEQUENCE(70000)<>2),#N/A),3,1)", Entry::Dynamic, "Error #N/A"},
      {"L8", "=INDEX(YEARFRAC(1,#N/A,SEQUENCE(70000)-1),6,1)", Entry::Dynamic, "Error #NUM!"},
      {"L9", "=INDEX(YEARFRAC(1,#N/A,SEQUENCE(70000)-1),2,1)", Entry::Dynamic, "Error #N/A"},
      {"M1", "=SUM(IFERROR(COMPLEX(0,#N/A,ROW(A:A)),1))", Entry::Cse, "Number 1048576"},
      // DOLLARDE and DOLLARFR pair their arguments' arrays themselves.
      {"M2", "=INDEX(DOLLARDE(#REF!,ROW(A:C)),1048576,1)", Entry::Dynamic, "Error #REF!"},
      {"M3", "=INDEX(DOLLARFR(#REF!,ROW(1:60000)),60000,1)", Entry::Dynamic, "Error #REF!"},
  });
}

// A call that keeps an argument whole (STDEVA's values) and is lifted over arrays evaluates
// that argument once: the call evaluated for its answer is handed the operand already
// computed. Each level of such calls once evaluated everything below it twice (ROW(A:C) under
// COMPLEX under STDEVA was built twice per recalculation; 30 levels, 2^30 times). ROW and
// COLUMN of a range after an error argument that decides every element are read for their
// shape alone; where the error does not decide (IFNA reads past it, an array before it) the
// numbers are read as before.
TEST(RunawayArrays, AnArgumentIsEvaluatedOnceAndReadForItsShapeWhereAnErrorDecides) {
  std::string nested = "COMPLEX(0,#N/A,ROW(A:C))";
  for (int i = 0; i < 30; ++i) nested = "STDEVA(0," + nested + ")";
  expect_cases({
      {"P1", ("=" + nested).c_str(), Entry::Plain, "Error #N/A"},
      {"P2", ("=" + nested).c_str(), Entry::Cse, "Error #N/A"},
      {"P3", "=ROWS(POWER(#DIV/0!,ROW(A:C)))", Entry::Dynamic, "Number 1048576"},
      {"P4", "=COLUMNS(POWER(#DIV/0!,COLUMN(B:XFD)))", Entry::Dynamic, "Number 16383"},
      {"P5", "=INDEX(POWER(#DIV/0!,ROW(A5:A9)),5,1)", Entry::Dynamic, "Error #DIV/0!"},
      {"P6", "=INDEX(IFNA(NA(),ROW(A:C)),7,1)", Entry::Dynamic, "Number 7"},
      {"P7", "=INDEX(POWER(2,ROW(A3:A9)),3,1)", Entry::Dynamic, "Number 32"},
      {"P8", "=INDEX(POWER({2;#N/A},ROW(A:C)),1048576,1)", Entry::Dynamic, "Error #N/A"},
      {"P9", "=INDEX(POWER({2;#N/A},ROW(A1:A3)),3,1)", Entry::Dynamic, "Error #N/A"},
      {"Q1", "=INDEX(POWER({2;3},ROW(A1:A3)),2,1)", Entry::Dynamic, "Number 9"},
      {"Q2", "=STDEVA(1,2,POWER(#NUM!,ROW(A1:A4)))", Entry::Plain, "Error #NUM!"},
      {"Q3", "=SUM(IFERROR(POWER(#NUM!,ROW(A1:A4)),ROW(A1:A4)))", Entry::Cse, "Number 10"},
  });
}

// A stack of whole columns made by a LET's body, or handed to a function of the Analysis
// ToolPak that lifts over arrays, stays in its pieces for the calls lifted over it: laid out,
// nested PPMT over VSTACK(A:A,B:B,…) computed two million values a level, seconds a
// recalculation (found by the registry fuzz target). Each answer is the one the laid-out
// stack gives.
TEST(RunawayArrays, AStackFromALetOrAToolPakArgumentStaysInPieces) {
  expect_kept_as_laid_out({
      {"L1", "=SUM(IFERROR(PPMT(0.1,1,3,LET(x,VSTACK(-1,B:B,-2),x*2)),0))", Entry::Dynamic, "Number 1.208459214501511"},
      {"L2", "=ROWS(PPMT(0.1,1,3,LET(x,VSTACK(-1,B:B,-2),x)))", Entry::Dynamic, "Number 1048578"},
      {"L3", "=INDEX(PPMT(0.1,1,3,LET(x,VSTACK(A:A,B:B,1.9),x)),1048577)", Entry::Dynamic, "Error #VALUE!"},
      {"L4", "=SUM(IFERROR(PPMT(PPMT(0.1,1,3,LET(x,VSTACK(A:A,B:B),x)),1,3,A1:A3),0))", Entry::Cse, "Number -4.467273445243985"},
      {"L5", "=SUM(IFERROR(EDATE(VSTACK(1,B:B,45000),1),0))", Entry::Dynamic, "Number 32550733"},
      {"L6", "=INDEX(EDATE(VSTACK(1,B:B,45000),1),1048578)", Entry::Dynamic, "Number 45031"},
      {"L7", "=EDATE(A1:A3,1)", Entry::Plain, "Error #VALUE!"},
      {"L8", "=ABS(LET(x,VSTACK(Z:Z,-2)*1,x))", Entry::Plain, "Number 0"},
      {"L9", "=ABS(LET(x,VSTACK(-3,B:B)*1,x))", Entry::Plain, "Number 3"},
      // A LET whose value a binding takes keeps its body's stack for the readers after it.
      {"L10", "=LET(x,LET(y,VSTACK(-1,B:B,-2),y),SUM(IFERROR(x*2,0)))", Entry::Dynamic, "Number -4"},
      {"L11", "=LET(x,LET(y,VSTACK(A:A,B:B),y),ROWS(x)+INDEX(x,1048577))", Entry::Dynamic, "Error #VALUE!"},
      {"L12", "=LET(x,LET(y,VSTACK(A:A,B:B),y+1),INDEX(x,1048581)+ROWS(x))", Entry::Dynamic, "Number 2097154"},
      // An ordinary formula's value is its result's first value, read from the pieces.
      {"M1", "=LET(x,VSTACK(A:A,B:B,1.9),x)", Entry::Plain, "Number 1"},
      {"M2", "=LET(x,VSTACK(B:B,A:A)&\"\",y,x,y)", Entry::Plain, "Text x"},
      {"M3", "=PPMT(0.1,1,3,VSTACK(-1,B:B,-2))", Entry::Plain, "Number 0.30211480362537774"},
      // A parameter read as one value even in a lifted call takes a stack's first value.
      {"M7", "=SUM(IFERROR(VLOOKUP(VSTACK(2,B:B),A1:B3,{1,2},FALSE),0))", Entry::Plain, "Number 2"},
      {"M8", "=SUM(IFERROR(VLOOKUP(VSTACK(B:B,2),A1:B3,{1,2},FALSE),0))", Entry::Plain, "Number 0"},
      {"M9", "=DMAX(A7:C10,VSTACK(1,B:B),{\"Qty\";4})+DMAX(A7:C10,VSTACK(1,B:B),{\"Qty\";5})", Entry::Plain, "Number 9"},
      // One value read where a call lifts over a stack: its first.
      {"M10", "=ISREF(OFFSET(A1,ABS(VSTACK(0,B:B)),0))", Entry::Plain, "TRUE"},
      {"M11", "=OFFSET(A1,PPMT(0.1,1,3,VSTACK(0,B:B)),1)", Entry::Plain, "Text x"},
      // A formula whose last step adds or subtracts keeps a stack in its pieces as well.
      {"M4", "=VSTACK(-1,B:B,-2)+1", Entry::Cse, "Number 0"},
      {"M5", "=VSTACK(-3,B:B,-2)-VSTACK(1,A:A)", Entry::Cse, "Number -4"},
      {"M6", "=VSTACK(-1,B:B,-2)+1", Entry::Dynamic,
       "refused: spill extent changed: the file recorded a 1x1 spill, this run computed 1048578x1"},
  });
}

// SUM, SUMSQ, PRODUCT, COUNT, COUNTA, MIN, MAX and AVERAGE read a stack of whole columns
// through its pieces, in the order the laid-out array holds its values, #N/A where a piece is
// narrower than the stack (down) or shorter (across): AVERAGE over VSTACK(A:A,B:B,…) laid out
// two million values in every evaluation. Each answer is the one the laid-out stack gives.
TEST(RunawayArrays, AggregatesReadAStackThroughItsPieces) {
  expect_kept_as_laid_out({
      {"L30", "=SUM(VSTACK(-1,B:B,-2))", Entry::Plain, "Number -3"},
      {"L31", "=SUM(VSTACK(A:A,B:B,1.9))", Entry::Plain, "Error #NUM!"},
      {"L32", "=SUM(VSTACK(A1:A3,B:B,{1,2}))", Entry::Plain, "Error #N/A"},
      {"L33", "=COUNT(VSTACK(A:A,D:D))", Entry::Plain, "Number 6"},
      {"L34", "=COUNTA(VSTACK(A:B,{1}))", Entry::Plain, "Number 15"},
      {"L35", "=MAX(IFERROR(VSTACK(-1,B:B,-2)*1,-5))", Entry::Cse, "Number 1"},
      {"L36", "=MIN(VSTACK(A1:A3,B:B,-7))", Entry::Plain, "Number -7"},
      {"L37", "=AVERAGE(IFERROR(VSTACK(-1,B:B,-2)*1,0))", Entry::Dynamic, "Number -0.0000019073449948406318"},
      {"L38", "=PRODUCT(VSTACK(2,B:B,3),SUMSQ(VSTACK(-1,B:B,-2)))", Entry::Plain, "Number 30"},
      {"L39", "=COUNTA(HSTACK(1:1,{5;6}))", Entry::Plain, "Number 16389"},
      {"L40", "=COUNT(HSTACK(A:A,{1;2;3}))", Entry::Plain, "Number 8"},
      {"L41", "=COUNTA(HSTACK(A:A,A1:A500000,{1;2;3}))", Entry::Plain, "Number 1597166"},
      {"L42", "=SUM(VSTACK(1E+16,B:B,1,-1E+16))", Entry::Plain, "Number 0"},
      {"L43", "=SUM({1,2}*SUM(VSTACK(-1,A1:A3,-2)))", Entry::Cse, "Number 9"},
      {"L44", "=SUM(PPMT(0.1,1,3,VSTACK(-1,D:D,-2)))", Entry::Dynamic, "Number -13594.259818731123"},
      {"L45", "=AVERAGE(VSTACK(D:D,HSTACK(1,2)))", Entry::Plain, "Error #N/A"},
  });
  // A number a piece repeats past its written cells is one term held by that many cells, as
  // in a whole column read alone (`functions::steps`): a stack laid out cell by cell added it
  // a million times over and differed in the last digits, by where in the stack it stood.
  expect_cases({
      {"L46", "=SUM(VSTACK(IFERROR(A:A*0,0)+0.1,1))", Entry::Cse, "Number 104858.6"},
      {"L47", "=SUM(VSTACK(1,IFERROR(A:A*0,0)+0.1))", Entry::Cse, "Number 104858.6"},
      {"L48", "=AVERAGE(VSTACK(IFERROR(A:A*0,0)+0.1,1))", Entry::Cse, "Number 0.10000085830606623"},
      {"L49", "=SUMSQ(VSTACK(IFERROR(A:A*0,0)+0.1,1))", Entry::Cse, "Number 10486.760000000002"},
      {"M40", "=PRODUCT(VSTACK(IFERROR(A:A*0,0)+1.0000001,1))", Entry::Cse, "Number 1.110552450671116"},
  });
}

// A function that takes a reference (OFFSET, INDEX's reference form, ANCHORARRAY, either end
// of a range) given a computed stack of whole columns answers its error without laying the
// stack out: OFFSET over BETAINV lifted over VSTACK(…,A:C,A:C,…) laid out twelve million
// values to find that they were no reference, twice a recalculation.
TEST(RunawayArrays, AReferenceTakerGivenAStackDoesNotLayItOut) {
  expect_kept_as_laid_out({
      {"L50", "=ERROR.TYPE(OFFSET(BETAINV(0.5,2,3,VSTACK(-1,A:C,-2)),0,0))", Entry::Plain, "Number 4"},
      {"L51", "=ERROR.TYPE(OFFSET(VSTACK(A:A,B:B)*1,1,1))", Entry::Dynamic, "Number 4"},
      {"L52", "=ERROR.TYPE(INDEX(VSTACK(A:A,B:B)*1,1,1,2))", Entry::Plain, "Number 4"},
      {"L53", "=ERROR.TYPE(A1:OFFSET(VSTACK(A:A,B:B)*1,0,0))", Entry::Plain, "Number 4"},
      {"L54", "=ERROR.TYPE(ANCHORARRAY(VSTACK(A:A,B:B)*1))", Entry::Plain, "Number 4"},
      {"L55", "=ROWS(OFFSET(A1,0,0,VSTACK(2,B:B)))", Entry::Cse, "Number 2"},
  });
}

}  // namespace
}  // namespace calc::testing::runaway
