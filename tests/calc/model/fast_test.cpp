// The arithmetic fast path of the run loop computes exactly what the general evaluator does:
// every formula of a table is recalculated by both, for several inputs, and their values
// (bit for bit) and refusals compared. The table is written so that the fast path meets
// every rule it must apply (cancellation near zero, 15-digit comparison, #NUM!, #DIV/0!,
// empty and text and error cells, refused cells) and gives up where it must.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "calc/model/fast.h"
#include "calc/model/inhouse.h"
#include "model_support.h"

namespace calc {
namespace {

using testing::at;
using testing::book;
using testing::formula_cell;
using testing::Scalar;
using testing::value_cell;

// Formulas over the inputs A1:A12 and the table C1:D3; each sits in column F, row by row.
const std::vector<std::string> kFormulas = {
    "=A1*1.0001+1",
    "=A1+A2-A3",                  // 0.1 + 0.2 - 0.3: the outermost subtraction cancels
    "=(A1+A2)-A3",                // the residue is inside parentheses only on the left
    "=(A1+A2-A3)",                // parentheses at the top clear the cancellation
    "=A1-A2+A3*2",
    "=-A1+A4",
    "=A1%+A2",
    "=A1/A5",                     // A5 may be 0: #DIV/0!
    "=A6*A6",                     // 1e200 squared: #NUM!
    "=A7*A7",                     // 1e-200 squared: a subnormal is 0
    "=A1^0.5+A2^2+A1^-1",
    "=(-8)^(1/3)",
    "=A5^A5",                     // 0^0: #NUM!
    "=IF(A1+A2=A3,1,2)",          // equal at 15 digits
    "=IF(A8>A9,A1,A2)",           // A8 and A9 differ in the 16th digit only
    "=IF(A8<>A9,A1*2,A2*3)+1",
    "=IF(A1<=A2,IF(A2>=A3,10,20),30)",
    "=B99+1",                     // an empty cell
    "=A10+1",                     // a text that reads as a number
    "=A11*2",                     // a text that does not
    "=A12+1",                     // an error
    "=SUM(A1:A3)",
    "=SUM(A1:A12)",               // texts skipped, the error stops it
    "=SUM(A1:A9)+AVERAGE(A1:A3)",
    "=SUM(B90:B99)",              // nothing but empty cells
    "=AVERAGE(B90:B99)",          // #DIV/0!
    "=AVERAGE(A1,A2,A3:A4)*2",
    "=VLOOKUP(A4,C1:D3,2,FALSE)*2+1",
    "=MOD(A4,3)+ROUND(A1,1)",
    "=A1&A2",                     // a text result: the general path
    "=A1>A2",                     // a logical result: the general path
    "=F1+F2+F3",                  // reads other formulas
    "=SUM(F1:F5)-F1",
    "=$A$1*2+A$2",
    "=A1+A2",                     // the outermost addition alone, around the residue bound
    "=A2+A1+0",
    // Operands folded into their operators: from a slot, from a constant, and where a jump
    // lands between an operand and its operator.
    "=A1/0",                      // #DIV/0! by a constant
    "=A1-0.1",                    // the outermost subtraction of a constant cancels
    "=A6*A6*A1",                  // #NUM! from a slot operand
    "=A1*A5/A5",                  // #DIV/0! by a slot
    "=2*IF(A1>A2,A3,5)",          // the else branch's 5 must not take the multiplication
    "=IF(A1<A2,A3,5)+A4-0.5",
    "=(A1+0.2)*(A2-0.1)/(A3+A1)",
    "=A2*3-0.6",                  // a slot times a constant minus a constant, cancelling
    "=A6*1e200+1",                // #NUM! inside the fused multiplication
    "=A1*2+3+A2*2-0.5",           // the first link inner, the second outermost
    "=IF(A1>A2,A3,A4*2+1)",       // a jump landing on the fused op
    // A comparison that decides a jump, its right operand a constant, a slot or computed.
    "=IF(A1>0.15,A1,A2)*3",
    "=IF(A1*2<A2+A3,1,0)+IF(A1+A2>=A3,A4,-A4)",
    "=IF(A8=A9,A5,A4)",           // equal at 15 digits
    // MOD of integers and of fractions, of either sign.
    "=MOD(A4*5-7,3)+MOD(7-A4*5,3)",
    "=MOD(A4,-3)*2+MOD(-A4,-3)",
    "=MOD(-A4*3,3)+1",            // -6 mod 3: a zero
    "=MOD(A1,0.03)+MOD(A4*1e6+0.5,7)",
    "=MOD(A4*4e15-1,A4*1e4+7)",   // an integer below 2^53 for A4 = 2, above it for 3
    // Both operands folded into their operator: two slots, a slot and a constant, a constant
    // and a slot; pushed, or giving the step's number.
    "=A1*A2+A3*A4",
    "=A2-A1-A1",                  // an inner subtraction of slots, then the outermost cancels
    "=A2-A1",                     // the outermost subtraction of two slots, around the bound
    "=A2+1",                      // the outermost addition of a slot and a constant
    "=1+A2",                      // of a constant and a slot
    "=A1*(1+A2)",
    "=(0.3-A1)-A2",
    "=A3/A5+1",                   // #DIV/0! by a slot
    "=2/A5",                      // by a slot, of a constant
    "=1e300/A7",                  // #NUM!
    "=A5*A3",                     // 0 times a negative number: -0 is stored as 0
    "=A11-A1",                    // a text, an empty cell, an error in either slot
    "=A1-A11",
    "=B99*A1+A2",
    "=A1*B99+A2",
    "=A12+A1",
    "=A1+A12",
    "=A1-A12*2",
    // IF choosing between constants by a slot compared with a constant.
    "=IF(A1>0.15,1,2)",
    "=IF(A8=1,5,6)+IF(A8<>1,7,8)", // equal at 15 digits
    "=IF(A11>1,1,2)",             // a text is greater than any number
    "=IF(B99=0,3,4)*IF(A12>0,1,2)",
    "=IF(A1<=A2,IF(A2>=0.2,10,20),30)*2",
    // MOD by a constant, of a slot or a computed number.
    "=MOD(A5,0)",                 // #DIV/0!
    "=MOD(A11,2)+MOD(A10,2)",     // a text: the general path
    "=MOD(B99,2)",
    "=MOD(A6,3)",                 // a quotient past 2^40: #NUM!
    "=MOD(-A4,2.5)*A1",
    // A lookup giving the step's number, its key a MOD.
    "=VLOOKUP(MOD(A4,3),C1:D3,2,FALSE)",
    // A SUM or AVERAGE added to or subtracted from the number before it.
    "=A3-SUM(A1:A2)",             // the outermost subtraction cancels
    "=(A1+SUM(A2:A3))*2",
    "=A1+AVERAGE(B90:B99)",       // #DIV/0!
    "=A2+SUM(A2,A2)",             // not finite for A2 = 1e308
    "=A1-SUM(A1:A12)",            // the error among the cells
    // A slot added to or multiplied by what one op computes: that op first, the slot folded
    // into the operator, the operands swapped.
    "=A1+(A2*1)",                 // the outermost addition cancels either way round
    "=A2*(A1+0)",
    "=A11+(A1*2)",
    // IF choosing a constant added to or subtracted from the number before it.
    "=A2-IF(A1>0,1,2)",           // the outermost subtraction cancels
    "=(A1+IF(A4>2,3,4))*2",
    "=A1+IF(A11>1,1,2)",
    // Ranges along a row and down a column, read as evenly spaced slots.
    "=SUM(C1:D1)+AVERAGE(C2:D2)-SUM(A1:A3)",
    "=VLOOKUP(A4,C:D,2,FALSE)",   // whole columns: the general path, no slot per row
};

std::string column_f(std::size_t i) { return "F" + std::to_string(i + 1); }

std::vector<engine_core::merge::Cell> cells(std::string formula_f1 = "") {
  std::vector<engine_core::merge::Cell> out = {
      value_cell("S", "A1", Scalar::number(0.1)),    value_cell("S", "A2", Scalar::number(0.2)),
      value_cell("S", "A3", Scalar::number(0.3)),    value_cell("S", "A4", Scalar::number(2)),
      value_cell("S", "A5", Scalar::number(0)),      value_cell("S", "A6", Scalar::number(1e200)),
      value_cell("S", "A7", Scalar::number(1e-200)), value_cell("S", "A8", Scalar::number(1.0000000000000002)),
      value_cell("S", "A9", Scalar::number(1)),      value_cell("S", "A10", Scalar::text("3")),
      value_cell("S", "A11", Scalar::text("x")),     value_cell("S", "A12", Scalar::error("#N/A")),
      value_cell("S", "C1", Scalar::number(1)),      value_cell("S", "D1", Scalar::number(10)),
      value_cell("S", "C2", Scalar::number(2)),      value_cell("S", "D2", Scalar::number(20)),
      value_cell("S", "C3", Scalar::number(3)),      value_cell("S", "D3", Scalar::number(30)),
  };
  for (std::size_t i = 0; i < kFormulas.size(); ++i)
    out.push_back(formula_cell("S", column_f(i), i == 0 && !formula_f1.empty() ? formula_f1 : kFormulas[i]));
  return out;
}

inhouse::InHouse engine_of(std::vector<engine_core::merge::Cell> cs) {
  std::vector<engine_core::merge::Source> sources = {book("Book1.xlsx", {"S"}, std::move(cs))};
  auto merged = engine_core::merge::merge("Book1.xlsx", sources);
  auto engine = inhouse::InHouse::compile(merged);
  if (!engine) {
    ADD_FAILURE() << engine.error();
    std::abort();
  }
  return std::move(*engine);
}

// Two values are the same when of one kind with the same bits, text or error.
bool same(const value::Value& a, const value::Value& b) {
  if (a.kind() != b.kind()) return false;
  if (const double* x = a.as<double>()) return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*b.as<double>());
  return a == b;
}

std::string shown(const model::Computed& c) {
  if (c.refusal) return "refused: " + *c.refusal;
  return testing::reading_text(model::result::observed(c));
}

// Runs the model with programs and the same model without them twice on scratches holding the
// same inputs, and compares every step.
void expect_runs_agree(const model::Model& programmed, inhouse::Scratch& fast_scratch, const model::Model& general,
                       inhouse::Scratch& general_scratch) {
  for (int run = 0; run < 2; ++run) {
    programmed.run_into(fast_scratch, std::nullopt);
    general.run_into(general_scratch, std::nullopt);
    for (std::size_t i = 0; i < programmed.steps.size(); ++i) {
      const auto step = static_cast<std::uint32_t>(i);
      const model::Computed& f = programmed.computed(fast_scratch, step);
      const model::Computed& g = general.computed(general_scratch, step);
      const auto cell = programmed.steps[i].cell;
      EXPECT_TRUE(f.refusal == g.refusal && same(f.value, g.value))
          << "row " << cell.row + 1 << ": fast " << shown(f) << ", general " << shown(g);
      const value::Value stored_f = fast_scratch.sheet.get(cell.sheet, cell.col, cell.row);
      const value::Value stored_g = general_scratch.sheet.get(cell.sheet, cell.col, cell.row);
      EXPECT_TRUE(same(stored_f, stored_g)) << "row " << cell.row + 1;
    }
  }
}

// Sets the inputs, runs the engine and the same model without programs, and compares every step.
void expect_agreement(const inhouse::InHouse& engine, const std::vector<std::pair<const char*, double>>& inputs) {
  model::Model general = engine.model();
  general.fast = nullptr;
  auto fast_scratch = engine.scratch();
  auto general_scratch = general.scratch(engine.literals());
  for (const auto& [cell, x] : inputs) {
    ASSERT_TRUE(engine.set(fast_scratch, at("Book1.xlsx", "S", cell), x).has_value());
    const auto id = general.engine_id(at("Book1.xlsx", "S", cell));
    ASSERT_TRUE(id.has_value());
    general_scratch.sheet.set(id->sheet, id->col, id->row, value::Value::number(x));
  }
  expect_runs_agree(engine.model(), fast_scratch, general, general_scratch);
}

TEST(FastPath, AgreesWithTheGeneralEvaluatorBitForBit) {
  const inhouse::InHouse engine = engine_of(cells());
  // The fast path must be taken, or this test compares the general path with itself.
  ASSERT_NE(engine.model().fast, nullptr);
  EXPECT_GE(engine.model().fast->compiled(), 25u);
  expect_agreement(engine, {});
  expect_agreement(engine, {{"A1", 1e-16}, {"A2", -1e-16}, {"A3", 0}});
  expect_agreement(engine, {{"A1", 5}, {"A5", 4}, {"A4", 3}, {"A8", 1}});
  expect_agreement(engine, {{"A1", -3}, {"A2", 1e308}, {"A3", -1e308}, {"A9", 0.30000000000000004}});
  expect_agreement(engine, {{"A1", 0.1}, {"A2", 0.7}, {"A3", 0.8}, {"A6", -1e200}});
  // Sums just above, at and below 8 units in the last place of the larger addend.
  for (const double residue : {0x1p-48, 0x1p-49, 0x1p-50, 3 * 0x1p-51, 0x1p-1060})
    for (const double one : {1.0, 1.5, 1e-300}) {
      expect_agreement(engine, {{"A1", one}, {"A2", -(one - residue)}});
      expect_agreement(engine, {{"A1", one}, {"A2", one + residue}});
    }
  // Comparisons at 15 digits and at the slot's own value.
  expect_agreement(engine, {{"A1", 0.15}, {"A8", 1.000000000000001}, {"A2", 0.2000000000000001}});
  expect_agreement(engine, {{"A1", 0.15000000000000002}, {"A8", 0.9999999999999999}, {"A11", 2}, {"A12", 1}});
}

// The common shapes of formulas each take one op: the values they give are compared with the
// general evaluator's above; here, that each shape is indeed one op and not several.
TEST(FastPath, CommonShapesTakeOneOpEach) {
  using fast::Code;
  const std::vector<std::pair<std::string, std::vector<Code>>> shapes = {
      {"=B1*(1+$G$1)", {Code::AddKS, Code::MulS}},
      {"=B2*0.6+IF(A2>500,100,0)", {Code::MulSK, Code::SelectK}},
      {"=VLOOKUP(MOD(A2,10),$I$1:$J$10,2,FALSE())", {Code::ModSK, Code::Lookup}},
      {"=B2-C2-D2", {Code::SubSS, Code::SubS}},
      {"=SUM(L1:P1)+AVERAGE(Q1:S1)", {Code::SumRun, Code::AverageRun}},
      {"=SUM(A1:E1)", {Code::SumList, Code::Store}},  // column B is longer: not evenly spaced
      {"=SUM(A1,C1,B1)", {Code::SumList, Code::Store}},
      {"=A1-SUM(B1:B100)", {Code::Read, Code::Sum}},
      {"=A1*SUM(B1:B100)", {Code::Sum, Code::MulS}},
      {"=A1-IF(A1>1,2,3)", {Code::Read, Code::SelectK}},
      {"=MOD(-A1,3)", {Code::Read, Code::Neg, Code::ModK, Code::Store}},
      {"=IF(A1>1,2,3)", {Code::SelectK, Code::Store}},
      {"=A1*1.0001+1", {Code::MulAddK}},
  };
  std::vector<engine_core::merge::Cell> cs = {value_cell("S", "A1", Scalar::number(1))};
  for (std::size_t i = 0; i < shapes.size(); ++i) cs.push_back(formula_cell("S", "K" + std::to_string(i + 1), shapes[i].first));
  const inhouse::InHouse engine = engine_of(cs);
  const fast::Programs& p = *engine.model().fast;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const auto id = engine.model().engine_id(at("Book1.xlsx", "S", "K" + std::to_string(i + 1)));
    ASSERT_TRUE(id.has_value());
    const std::uint32_t step = engine.model().step_index.at(*id);
    ASSERT_NE(p.begin[step], fast::Programs::kNone) << shapes[i].first;
    std::vector<Code> codes;
    for (std::uint32_t op = p.entry[step]; op < p.entry[step + 1]; ++op) codes.push_back(p.ops[op].code);
    EXPECT_EQ(codes, shapes[i].second) << shapes[i].first;
    // The last op gives the step's number.
    EXPECT_TRUE(codes.back() == Code::Store || (p.ops[p.entry[step + 1] - 1].flag & fast::Op::kStores) != 0)
        << shapes[i].first;
  }
  expect_agreement(engine, {{"A1", 2.5}});
}

TEST(FastPath, ProgramsCoverTheArithmeticAndGiveWayElsewhere) {
  const inhouse::InHouse engine = engine_of(cells());
  const fast::Programs& p = *engine.model().fast;
  const auto compiled = [&](const char* a1) {
    const auto id = engine.model().engine_id(at("Book1.xlsx", "S", a1));
    return p.begin[engine.model().step_index.at(*id)] != fast::Programs::kNone;
  };
  for (const char* a1 : {"F1", "F2", "F14", "F17", "F22", "F24", "F28", "F32", "F34"}) EXPECT_TRUE(compiled(a1)) << a1;
  // A text or logical result, or a call whose value is not a number, are the general path's.
  for (const char* a1 : {"F30", "F31"}) EXPECT_FALSE(compiled(a1)) << a1;
  EXPECT_FALSE(compiled(column_f(kFormulas.size() - 1).c_str()));
  EXPECT_LT(p.slots->cells.size(), 1000u);
}

TEST(FastPath, AStepReadingARefusedCellIsRefused) {
  // F1 does not parse, so the engine refuses it; F32 reads it by plain arithmetic.
  const inhouse::InHouse engine = engine_of(cells("=1+"));
  auto scratch = engine.scratch();
  engine.run(scratch);
  const auto f32 = engine.value(scratch, at("Book1.xlsx", "S", "F32"));
  EXPECT_FALSE(f32.has_value()) << testing::reading_text(f32);
  expect_agreement(engine, {{"A1", 2}});
}

// A range of any size is read from consecutive slots, column by column in storage, yet
// summed row by row as Excel sums it: 1e16 + 1 - 1e16 + 1 is 1 in that order, 2 in column
// order. 80,000 cells, past the 65,536 a program once stopped at.
TEST(FastPath, LargeRangesSumInExcelsOrder) {
  std::vector<engine_core::merge::Cell> cs = {
      value_cell("S", "A1", Scalar::number(1e16)),  value_cell("S", "B1", Scalar::number(1)),
      value_cell("S", "A2", Scalar::number(-1e16)), value_cell("S", "B2", Scalar::number(1)),
      value_cell("S", "B39999", Scalar::text("x")), value_cell("S", "A40000", Scalar::number(0.5)),
      formula_cell("S", "D1", "=SUM(A1:B40000)"),
      formula_cell("S", "D2", "=AVERAGE(A1:B40000)+SUM(B1:B2,A1:A2)"),
      formula_cell("S", "D3", "=VLOOKUP(D1,A1:B40000,2,FALSE)"),
      formula_cell("S", "D4", "=SUM(A1:B40000,D1)-D2"),
      formula_cell("S", "D5", "=D1-AVERAGE(A1:B40000)"),
  };
  const inhouse::InHouse engine = engine_of(cs);
  for (const char* a1 : {"D1", "D2", "D4", "D5"}) {
    const auto id = engine.model().engine_id(at("Book1.xlsx", "S", a1));
    EXPECT_NE(engine.model().fast->begin[engine.model().step_index.at(*id)], fast::Programs::kNone) << a1;
  }
  auto scratch = engine.scratch();
  engine.run(scratch);
  EXPECT_EQ(testing::reading_text(engine.value(scratch, at("Book1.xlsx", "S", "D1"))), "Number 1.5");
  expect_agreement(engine, {});
  expect_agreement(engine, {{"B1", 3}, {"A40000", 1e16}, {"B40000", -2}});
  expect_agreement(engine, {{"A3", 1.5}, {"B3", 1}});  // D3 finds 1.5 in A3
}

// Whether the step's program sums or averages a range itself rather than handing the call to
// the general evaluator.
bool aggregates_itself(const fast::Programs& p, std::uint32_t step) {
  if (p.begin[step] == fast::Programs::kNone) return false;
  for (std::uint32_t op = p.entry[step]; op < p.entry[step + 1]; ++op)
    if (p.ops[op].code == fast::Code::Sum || p.ops[op].code == fast::Code::Average) return true;
  return false;
}

// Only the cells a program gives a new slot count against the bound on a program's ranges: a
// cell with a slot already (a formula cell, a cell another program reads) costs every scratch
// nothing more. Met at a bound of 100 new slots, over A1:A300 numbers, B1:B300 formulas (which
// read G1 alone) and an empty column C; the program's sums and averages are those of the general
// path, bit for bit, whether it computes them or hands them on.
TEST(FastPath, OnlyNewSlotsCountAgainstTheBound) {
  constexpr std::uint64_t kBound = 100;
  struct Shape {
    const char* what;
    std::string d1;  // read by E1, so compiled before it: its cells are slotted already
    std::string e1;
    bool own;  // whether E1's program computes its aggregate itself under the bound
  };
  const std::vector<Shape> shapes = {
      {"formula cells only, three times the bound", "", "=SUM(B1:B300)", true},
      {"mostly formula cells and a few numbers", "", "=SUM(B1:B300,A1:A40)*2", true},
      {"formula cells, then numbers at the bound", "", "=SUM(B1:B90,A1:A100)", true},
      {"mostly formula cells, averaged", "", "=AVERAGE(A261:A300,B1:B300)", true},
      {"mixed, new slots at the bound", "", "=SUM(A1:B100)", true},
      {"mixed, new slots one past it", "", "=SUM(A1:B101)", false},
      {"mostly numbers", "", "=1+SUM(A1:A250,B1:B10)", false},
      {"an area read twice counts once", "", "=SUM(A1:A90,A1:A90)", true},
      {"overlapping areas at the bound", "", "=SUM(A1:A80,A41:A100)", true},
      {"overlapping areas one past it", "", "=SUM(A1:A80,A41:A101)", false},
      {"empty cells take new slots", "", "=SUM(C1:C101)", false},
      {"numbers another program reads", "=SUM(A1:A100)", "=SUM(A1:B200)+D1", true},
      {"one past what another program reads", "=SUM(A1:A100)", "=SUM(A1:A201)+D1", false},
  };
  // Row by row, 1e16 + 1 - 1e16 + ... keeps the ones a column-by-column sum loses.
  const std::vector<std::vector<std::pair<const char*, double>>> inputs = {
      {}, {{"A1", 1e16}, {"A2", 1}, {"A3", -1e16}, {"A4", 0.1}, {"A150", 0.3}, {"A300", -0.2}, {"G1", 1e15}}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    std::vector<engine_core::merge::Cell> cs = {value_cell("S", "G1", Scalar::number(0.3))};
    for (int r = 1; r <= 300; ++r) {
      cs.push_back(value_cell("S", "A" + std::to_string(r), Scalar::number(r * 0.37)));
      cs.push_back(formula_cell("S", "B" + std::to_string(r), "=$G$1*" + std::to_string(r) + "-1"));
    }
    if (!shape.d1.empty()) cs.push_back(formula_cell("S", "D1", shape.d1));
    cs.push_back(formula_cell("S", "E1", shape.e1));
    const inhouse::InHouse engine = engine_of(cs);
    const std::uint32_t e1 = engine.model().step_index.at(*engine.model().engine_id(at("Book1.xlsx", "S", "E1")));
    // Far under the bound every program uses, every shape computes its aggregate itself.
    EXPECT_TRUE(aggregates_itself(*engine.model().fast, e1));
    model::Model bounded = engine.model();
    bounded.fast = fast::Programs::build(bounded.steps, bounded.sheet_names, kBound);
    EXPECT_EQ(aggregates_itself(*bounded.fast, e1), shape.own);
    model::Model general = engine.model();
    general.fast = nullptr;
    for (const auto& set : inputs) {
      auto fast_scratch = bounded.scratch(engine.literals());
      auto general_scratch = general.scratch(engine.literals());
      for (const auto& [cell, x] : set) {
        const auto id = general.engine_id(at("Book1.xlsx", "S", cell));
        ASSERT_TRUE(id.has_value());
        fast_scratch.sheet.set(id->sheet, id->col, id->row, value::Value::number(x));
        general_scratch.sheet.set(id->sheet, id->col, id->row, value::Value::number(x));
      }
      expect_runs_agree(bounded, fast_scratch, general, general_scratch);
    }
  }
}

// The bound at its full size, 2^20 new slots a program: a SUM over a column's every row but the
// last (a whole column is never fixed) takes all but one; one over 1.2 million cells, half of
// them slotted by the first, passes; one a new slot past the bound hands its SUM on. The cells
// are empty but for a few numbers.
TEST(FastPath, TheBoundOnNewSlotsAtItsFullSize) {
  const inhouse::InHouse engine = engine_of({
      value_cell("S", "A1", Scalar::number(1e16)),
      value_cell("S", "B1", Scalar::number(1)),
      value_cell("S", "A2", Scalar::number(-1e16)),
      value_cell("S", "B600000", Scalar::number(0.5)),
      value_cell("S", "A1048575", Scalar::number(2)),
      formula_cell("S", "F1", "=SUM(A1:A1048575)"),
      formula_cell("S", "F2", "=F1+SUM(A1:B600000)"),
      formula_cell("S", "F3", "=F2-SUM(C1:C1048575,D1:D2)"),
  });
  const model::Model& m = engine.model();
  const auto own = [&](const char* a1) {
    return aggregates_itself(*m.fast, m.step_index.at(*m.engine_id(at("Book1.xlsx", "S", a1))));
  };
  EXPECT_TRUE(own("F1"));
  EXPECT_TRUE(own("F2"));
  EXPECT_FALSE(own("F3"));
  expect_agreement(engine, {});
  expect_agreement(engine, {{"B1", 3}, {"C5", 1e16}, {"D1", -4}});
}

// The slots of the cells programs read are handed out down each column, whether the cells lie
// close together, far apart (a column read too sparsely for a list), or are first read from the
// bottom up: every cell keeps its own slot, as inputs set at each of them show.
TEST(FastPath, CellsReadFarApartOrUpwardsKeepTheirOwnSlots) {
  std::vector<engine_core::merge::Cell> cs = {
      value_cell("S", "A1", Scalar::number(1)),      value_cell("S", "A5", Scalar::number(5)),
      value_cell("S", "A400", Scalar::number(4)),    value_cell("S", "A20000", Scalar::number(2)),
      value_cell("S", "A900000", Scalar::number(9)),
      formula_cell("S", "F1", "=A900000*2+A1"),
      formula_cell("S", "F2", "=A20000-A5"),
      formula_cell("S", "F3", "=A1*A400+A900000"),
      formula_cell("S", "F4", "=SUM(A1,A5,A400,A20000,A900000)"),
  };
  for (int k = 0; k < 40; ++k) {
    cs.push_back(value_cell("S", "B" + std::to_string(k + 1), Scalar::number(k + 0.5)));
    // Row 5 reads B40, row 6 B39, ...: the column is first read from its last row upwards.
    cs.push_back(formula_cell("S", "F" + std::to_string(k + 5), "=B" + std::to_string(40 - k) + "*3+C" +
                                                                 std::to_string(2000 - 40 * k)));
  }
  const inhouse::InHouse engine = engine_of(cs);
  ASSERT_EQ(engine.model().fast->compiled(), cs.size() - 45);
  expect_agreement(engine, {});
  expect_agreement(engine, {{"A900000", 7}, {"A20000", 3}, {"A5", -2}, {"A400", 0.5}, {"B1", 11}, {"B40", 5},
                            {"B17", -4}, {"C2000", 1}, {"C1960", 2}, {"C440", 8}});
  auto scratch = engine.scratch();
  ASSERT_TRUE(engine.set(scratch, at("Book1.xlsx", "S", "A900000"), 100).has_value());
  ASSERT_TRUE(engine.set(scratch, at("Book1.xlsx", "S", "C1960"), 0.25).has_value());
  engine.run(scratch);
  EXPECT_EQ(testing::reading_text(engine.value(scratch, at("Book1.xlsx", "S", "F1"))), "Number 201");
  EXPECT_EQ(testing::reading_text(engine.value(scratch, at("Book1.xlsx", "S", "F4"))), "Number 112");
  EXPECT_EQ(testing::reading_text(engine.value(scratch, at("Book1.xlsx", "S", "F6"))), "Number 115.75");
}

// Once every slot holds a number, programs read slots without looking at their kinds and add
// ranges without testing every partial sum for a subnormal value: the same values still, for
// sums that pass through subnormal values too (3e-308 - 2.9e-308 is subnormal, so Excel's
// running sum drops it to 0 before adding the next 3e-308), small ranges read from lists and
// large ones from columns.
TEST(FastPath, RunsOverNumbersOnlyAgreeBitForBit) {
  const std::vector<std::string> formulas = {
      "=SUM(A1:A3)",
      "=SUM(A1:B4)+AVERAGE(A2:A3,B1)",
      "=SUM(A1:C40)",  // 120 cells: read column by column
      "=AVERAGE(A1:C40)*2-SUM(C1:C40)",
      "=SUM(A1,A2,A3)-A3",
      "=IF(A1>A2,A1*2,A2)+AVERAGE(B1:B3)",
      "=VLOOKUP(MOD(A4,3)+1,C1:D3,2,FALSE)+A1*1.0001+1",
      "=G1*2+G2/3-G3",
      "=SUM(H1:H70)",
      "=A1*A2+A3-B1",
      "=(1+A1)*A2/B3-0.5",
      "=IF(A1>1,2,3)+MOD(A2,2)+IF(B1<=A3,0.25,0.5)",
      "=A1-SUM(A2:A3)+AVERAGE(C1:C40)",
      "=VLOOKUP(MOD(A4,3)+1,C1:D3,2,FALSE)",
      "=A1+(A2*3)+IF(B1>2,1,0)",
      "=SUM(A1:C1)-AVERAGE(B1:D1)",
      "=SUM(B1)*AVERAGE(A3)-SUM(A1,B2)+AVERAGE(A2,A1)",
  };
  std::vector<engine_core::merge::Cell> cs;
  for (int r = 1; r <= 40; ++r)
    for (const char* col : {"A", "B", "C", "D"})
      cs.push_back(value_cell("S", col + std::to_string(r), Scalar::number(r * 0.5 + (col[0] - 'A'))));
  for (int r = 1; r <= 70; ++r) cs.push_back(value_cell("S", "H" + std::to_string(r), Scalar::number(0)));
  for (std::size_t i = 0; i < formulas.size(); ++i)
    cs.push_back(formula_cell("S", "G" + std::to_string(i + 1), formulas[i]));
  const inhouse::InHouse engine = engine_of(cs);
  ASSERT_EQ(engine.model().fast->compiled(), formulas.size());
  auto scratch = engine.scratch();
  engine.run(scratch);
  // Every slot a program reads or writes holds a plain number now: the next runs read them
  // unchecked.
  EXPECT_TRUE(scratch.sheet.all_plain());
  expect_agreement(engine, {});
  expect_agreement(engine, {{"A1", 3e-308}, {"A2", -2.9e-308}, {"A3", 3e-308}, {"B1", 0x1p-1000}});
  expect_agreement(engine, {{"H1", 3e-308}, {"H2", -2.9e-308}, {"H3", 3e-308}, {"H70", 0x1p-1000}});
  expect_agreement(engine, {{"A1", 0x1p-970}, {"A2", -0x1p-970}, {"A3", 0}, {"A4", 7}});
  expect_agreement(engine, {{"A1", 1e308}, {"A2", 1e308}, {"C40", -1e308}});
  expect_agreement(engine, {{"A1", 0.1}, {"A2", 0.2}, {"A3", -0.3}, {"B1", 1e16}, {"B2", 1}, {"B3", -1e16}});
  expect_agreement(engine, {{"A1", 0.3}, {"A2", 0.1}, {"A3", 0.2}, {"B1", 0.03}, {"B3", 0}});
  expect_agreement(engine, {{"A1", 1}, {"A2", -1e308}, {"A3", 1e308}, {"B3", 1e-300}});
}

// A run that starts unchecked, every slot holding a plain number, and then computes a number
// below 2^-969 goes on checked: the sum that reads it adds it as Excel does, dropping the
// subnormal partial sum 3e-308 - 2.9e-308 before adding 3e-308 again.
TEST(FastPath, ARunThatMeetsATinyNumberGoesOnChecked) {
  const inhouse::InHouse engine =
      engine_of({value_cell("S", "A1", Scalar::number(0)), formula_cell("S", "B1", "=A1*3e-308"),
                 formula_cell("S", "B2", "=A1*-2.9e-308"), formula_cell("S", "B3", "=A1*3e-308"),
                 formula_cell("S", "B4", "=SUM(B1:B3)*1e300"), formula_cell("S", "B5", "=B4+1")});
  model::Model general = engine.model();
  general.fast = nullptr;
  auto fast_scratch = engine.scratch();
  auto general_scratch = general.scratch(engine.literals());
  const auto input = at("Book1.xlsx", "S", "A1");
  for (const double x : {0.0, 1.0, 1.0, 0.0, 2.0}) {
    const bool plain_before = fast_scratch.sheet.all_plain();
    ASSERT_TRUE(engine.set(fast_scratch, input, x).has_value());
    general_scratch.sheet.set(0, 0, 0, value::Value::number(x));
    engine.run(fast_scratch);
    general.run_into(general_scratch, std::nullopt);
    for (std::uint32_t i = 0; i < engine.model().steps.size(); ++i) {
      const model::Computed& f = engine.model().computed(fast_scratch, i);
      const model::Computed& g = general.computed(general_scratch, i);
      EXPECT_TRUE(f.refusal == g.refusal && same(f.value, g.value))
          << "A1 " << x << ", step " << i << ": fast " << shown(f) << ", general " << shown(g);
    }
    // The runs with A1 = 1 after one with A1 = 0 start unchecked.
    if (x == 1.0 && plain_before) {
      EXPECT_FALSE(fast_scratch.sheet.all_plain());
    }
  }
}

// Programs check that the calls they compute are still bound as they were compiled once per
// run: a call bound elsewhere since (here to nothing, which gives #NAME?) takes the general
// path in the very next run.
TEST(FastPath, ACallBoundElsewhereTakesTheGeneralPath) {
  const inhouse::InHouse engine =
      engine_of({value_cell("S", "A1", Scalar::number(1)), value_cell("S", "A2", Scalar::number(2)),
                 formula_cell("S", "B1", "=SUM(A1:A2)*2"), formula_cell("S", "B2", "=B1+1")});
  auto scratch = engine.scratch();
  engine.run(scratch);
  engine.run(scratch);
  EXPECT_EQ(testing::reading_text(engine.value(scratch, at("Book1.xlsx", "S", "B2"))), "Number 7");
  const lowered::Node& sum = engine.model().steps[engine.model().step_index.at(
                                                       *engine.model().engine_id(at("Book1.xlsx", "S", "B1")))]
                                 .tree->root.unwrapped()
                                 .children[0];
  ASSERT_TRUE(sum.call && sum.call->name == "SUM");
  auto& info = const_cast<lowered::CallInfo&>(*sum.call);
  const functions::Family* family = info.family;
  info.family = nullptr;
  engine.run(scratch);
  EXPECT_EQ(testing::reading_text(engine.value(scratch, at("Book1.xlsx", "S", "B2"))), "Error #NAME?");
  expect_agreement(engine, {{"A1", 4}});
  info.family = family;
  engine.run(scratch);
  EXPECT_EQ(testing::reading_text(engine.value(scratch, at("Book1.xlsx", "S", "B2"))), "Number 7");
}

TEST(FastPath, EveryWorkerGivesTheValuesOfOne) {
  std::vector<engine_core::merge::Cell> cs = {value_cell("S", "A1", Scalar::number(1))};
  for (int r = 2; r <= 2000; ++r)
    cs.push_back(formula_cell("S", "A" + std::to_string(r),
                              "=A" + std::to_string(r - 1) + "*1.0001+IF(A" + std::to_string(r - 1) + ">3,1,2)"));
  cs.push_back(formula_cell("S", "B1", "=SUM(A1:A2000)/AVERAGE(A1:A2000)"));
  const inhouse::InHouse engine = engine_of(cs);
  const auto input = at("Book1.xlsx", "S", "A1");
  const auto output = at("Book1.xlsx", "S", "B1");
  const auto trials = [&](int first) {
    std::vector<double> out;
    auto scratch = engine.scratch();
    for (int t = 0; t < 40; ++t) {
      (void)engine.set(scratch, input, (first + t) * 0.37);
      engine.run(scratch);
      const auto r = engine.value(scratch, output);
      out.push_back(r && r->as<Scalar::Number>() ? r->as<Scalar::Number>()->value : -1);
    }
    return out;
  };
  const std::vector<double> one = trials(0);
  std::vector<std::vector<double>> results(8);
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < results.size(); ++w) workers.emplace_back([&, w] { results[w] = trials(0); });
  for (auto& t : workers) t.join();
  for (const auto& r : results) EXPECT_EQ(r, one);
}

}  // namespace
}  // namespace calc
