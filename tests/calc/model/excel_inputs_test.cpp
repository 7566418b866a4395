// Inputs of the numeric families as Excel reads them, in a whole workbook recalculated by the
// engine: a blank cell as the complex number 0 and a logical refused by the complex,
// engineering, error-function, Bessel and MULTINOMIAL functions; the bounds of the discrete
// distributions and the pairs of the paired tests; LAMBDA's optional parameters. Each case is
// a formula in a small workbook and what Excel showed.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model_support.h"

namespace calc::testing {
namespace {

using inhouse::InHouse;

const char* const kInputsBook = "Inputs.xlsx";

struct InputCase {
  std::string formula;
  std::string expected;
  double tolerance = 0;  // relative, for a number; 0 compares the text exactly
};

// Main!A1:A7 holds 1, 2, 3, 4, -3, TRUE, "hello" and B1:B7 2, -3.3, 0, TRUE, "no", 2, 2;
// C1 and C2 hold 0 and 7; column D is empty; E1:E3 and F1:F3 hold texts; G1 holds 12. The
// workbook name Halve is LAMBDA(a, [b], ...) as Excel stores it.
void expect_inputs(const std::vector<InputCase>& cases) {
  std::vector<engine_core::merge::Cell> cells = {
      value_cell("Main", "A1", Scalar::number(1)),       value_cell("Main", "A2", Scalar::number(2)),
      value_cell("Main", "A3", Scalar::number(3)),       value_cell("Main", "A4", Scalar::number(4)),
      value_cell("Main", "A5", Scalar::number(-3)),      value_cell("Main", "A6", Scalar::boolean(true)),
      value_cell("Main", "A7", Scalar::text("hello")),   value_cell("Main", "B1", Scalar::number(2)),
      value_cell("Main", "B2", Scalar::number(-3.3)),    value_cell("Main", "B3", Scalar::number(0)),
      value_cell("Main", "B4", Scalar::boolean(true)),   value_cell("Main", "B5", Scalar::text("no")),
      value_cell("Main", "B6", Scalar::number(2)),       value_cell("Main", "B7", Scalar::number(2)),
      value_cell("Main", "C1", Scalar::number(0)),       value_cell("Main", "C2", Scalar::number(7)),
      value_cell("Main", "E1", Scalar::text("a")),       value_cell("Main", "E2", Scalar::text("b")),
      value_cell("Main", "E3", Scalar::text("c")),       value_cell("Main", "F1", Scalar::text("x")),
      value_cell("Main", "F2", Scalar::text("y")),       value_cell("Main", "F3", Scalar::text("z")),
      value_cell("Main", "G1", Scalar::number(12)),
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    cells.push_back(formula_cell("Main", fmt::format("Z{}", i + 1), cases[i].formula));
  Source s = book(kInputsBook, {"Main"}, std::move(cells));
  s.defined_names["Halve"] =
      "=_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a/2,_xlpm.a*_xlpm.b))";
  const InHouse engine = engine_of({std::move(s)});
  auto scratch = engine.scratch();
  engine.run(scratch);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const InputCase& c = cases[i];
    const std::string got = reading_text(engine.value(scratch, at(kInputsBook, "Main", fmt::format("Z{}", i + 1))));
    if (c.tolerance == 0 || !got.starts_with("Number ")) {
      EXPECT_EQ(got, c.expected) << c.formula;
      continue;
    }
    const double want = std::stod(c.expected.substr(7));
    EXPECT_NEAR(std::stod(got.substr(7)), want, c.tolerance * std::fabs(want)) << c.formula;
  }
}

TEST(ExcelInputs, ComplexSuffixLeftBlankIsI) {
  expect_inputs({
      {"=COMPLEX(1.23,9.5121,D7)", "Text 1.23+9.5121i"},
      {"=IMAGINARY(COMPLEX(1.23,9.5121,D7))", "Number 9.5121"},
      {"=COMPLEX(1,-1,\"j\")", "Text 1-j"},
      {"=COMPLEX(1,2,\"k\")", "Error #VALUE!"},
      {"=COMPLEX(1,2,TRUE)", "Error #VALUE!"},
  });
}

// Every IM function given a blank cell reads the complex number 0, and given a logical
// gives #VALUE!; the second argument of the two-argument functions likewise.
TEST(ExcelInputs, ComplexFunctionsReadBlankAsZeroAndRefuseLogicals) {
  struct Row {
    const char* call;  // {} stands for the argument
    const char* of_blank;
  };
  const Row rows[] = {
      {"IMABS({})", "Number 0"},
      {"IMAGINARY({})", "Number 0"},
      {"IMARGUMENT({})", "Error #DIV/0!"},
      {"IMCONJUGATE({})", "Text 0"},
      {"IMCOS({})", "Text 1"},
      {"IMCOSH({})", "Text 1"},
      {"IMCOT({})", "Error #NUM!"},
      {"IMCSC({})", "Error #NUM!"},
      {"IMCSCH({})", "Error #NUM!"},
      {"IMDIV({},\"1+i\")", "Text 0"},
      {"IMDIV(\"1+i\",{})", "Error #NUM!"},
      {"IMEXP({})", "Text 1"},
      {"IMLN({})", "Error #NUM!"},
      {"IMLOG10({})", "Error #NUM!"},
      {"IMLOG2({})", "Error #NUM!"},
      {"IMPOWER({},2)", "Error #NUM!"},
      {"IMPOWER(\"1+i\",{})", "Text 1"},
      {"IMPRODUCT({},\"1+i\")", "Text 0"},
      {"IMREAL({})", "Number 0"},
      {"IMSEC({})", "Text 1"},
      {"IMSECH({})", "Text 1"},
      {"IMSIN({})", "Text 0"},
      {"IMSINH({})", "Text 0"},
      {"IMSQRT({})", "Text 0"},
      {"IMSUB({},\"1+i\")", "Text -1-i"},
      {"IMSUB(\"1+i\",{})", "Text 1+i"},
      {"IMSUM({},\"1+i\")", "Text 1+i"},
      {"IMTAN({})", "Text 0"},
      {"COMPLEX({},1)", "Text i"},
      {"COMPLEX(1,{})", "Text 1"},
  };
  std::vector<InputCase> cases = {
      // Excel's own cells: C1 = 0, C2 = 7, D1 and D2 blank
      {"=IMSUB(C1,D1)", "Text 0"},
      {"=IMSUB(C2,D1)", "Text 7"},
      {"=IMPRODUCT(7,D1)", "Text 0"},
      {"=IMPRODUCT(D1,D2)", "Text 0"},
      {"=IMSUM(D1:D3)", "Text 0"},
      // a logical inside a range is no complex number either
      {"=IMSUM(A5:A6)", "Error #VALUE!"},
  };
  for (const Row& r : rows) {
    cases.push_back({"=" + fmt::format(fmt::runtime(r.call), "D1"), r.of_blank});
    cases.push_back({"=" + fmt::format(fmt::runtime(r.call), "TRUE"), "Error #VALUE!"});
    cases.push_back({"=" + fmt::format(fmt::runtime(r.call), "A6"), "Error #VALUE!"});
  }
  expect_inputs(cases);
}

TEST(ExcelInputs, EngineeringAndSpecialFunctionsRefuseLogicals) {
  expect_inputs({
      {"=ERF(TRUE)", "Error #VALUE!"},
      {"=ERF(TRUE,1)", "Error #VALUE!"},
      {"=ERF(0,TRUE)", "Error #VALUE!"},
      {"=ERF(A6)", "Error #VALUE!"},
      {"=ERFC(TRUE)", "Error #VALUE!"},
      {"=ERFC(FALSE)", "Error #VALUE!"},
      {"=ERF(1)", "Number 0.8427007929497149", 1e-15},
      // the .PRECISE twins as ERF and ERFC
      {"=ERF.PRECISE(A6)", "Error #VALUE!"},
      {"=ERFC.PRECISE(A6)", "Error #VALUE!"},
      {"=ERF.PRECISE(TRUE)", "Error #VALUE!"},
      {"=ERFC.PRECISE(FALSE)", "Error #VALUE!"},
      {"=ERF.PRECISE(\"1\")", "Number 0.8427007929497149", 1e-15},
      {"=ERFC.PRECISE(1)", "Number 0.15729920705028513", 1e-14},
      {"=BESSELI(TRUE,1)", "Error #VALUE!"},
      {"=BESSELI(1,TRUE)", "Error #VALUE!"},
      {"=BESSELJ(TRUE,0)", "Error #VALUE!"},
      {"=BESSELK(A6,1)", "Error #VALUE!"},
      {"=BESSELY(2,FALSE)", "Error #VALUE!"},
      {"=DEC2BIN(TRUE)", "Error #VALUE!"},
      {"=DEC2OCT(A6)", "Error #VALUE!"},
      {"=DEC2HEX(10,TRUE)", "Error #VALUE!"},
      {"=BIN2DEC(TRUE)", "Error #VALUE!"},
      {"=BIN2OCT(1100011011,TRUE)", "Error #VALUE!"},
      {"=BIN2OCT(1100011011)", "Text 7777777433"},
      {"=BIN2HEX(FALSE)", "Error #VALUE!"},
      {"=OCT2DEC(TRUE)", "Error #VALUE!"},
      {"=OCT2BIN(7,TRUE)", "Error #VALUE!"},
      {"=OCT2HEX(A6)", "Error #VALUE!"},
      {"=HEX2DEC(TRUE)", "Error #VALUE!"},
      {"=HEX2BIN(\"F\",TRUE)", "Error #VALUE!"},
      {"=HEX2OCT(FALSE)", "Error #VALUE!"},
      {"=MULTINOMIAL({TRUE,1,2})", "Error #VALUE!"},
      {"=MULTINOMIAL(TRUE,2)", "Error #VALUE!"},
      {"=MULTINOMIAL(A5:A6)", "Error #VALUE!"},
      {"=MULTINOMIAL({1,2})", "Number 3", 1e-15},
  });
}

TEST(ExcelInputs, DiscreteDistributionBounds) {
  expect_inputs({
      {"=BINOM.INV(10,0.7,0)", "Error #NUM!"},
      {"=BINOM.INV(10,0.7,1)", "Error #NUM!"},
      {"=CRITBINOM(10,0.7,0)", "Error #NUM!"},
      {"=CRITBINOM(10,0.7,1)", "Error #NUM!"},
      {"=BINOM.INV(10,0.7,0.5)", "Number 7"},
      {"=BINOM.INV(-0.5,0.7,0.5)", "Error #NUM!"},
      // a certain success is no answer either; a probability just below it is
      {"=BINOM.INV(10,1,0.8)", "Error #NUM!"},
      {"=BINOM.INV(10,TRUE,0.8)", "Error #NUM!"},
      {"=CRITBINOM(10,1,0.8)", "Error #NUM!"},
      {"=BINOM.INV(10,0.999999,0.8)", "Number 10"},
      {"=BINOM.INV(10,0,0.8)", "Number 0"},
      // a negative count is refused before it is truncated toward zero
      {"=POISSON.DIST(-1e-06,5,TRUE)", "Error #NUM!"},
      {"=POISSON(-0.5,5,FALSE)", "Error #NUM!"},
      {"=POISSON.DIST(0.5,5,FALSE)", "Number 0.006737946999085467", 1e-14},
      {"=BINOM.DIST(-0.5,10,0.5,FALSE)", "Error #NUM!"},
      {"=BINOMDIST(0,-0.5,0.5,TRUE)", "Error #NUM!"},
      {"=NEGBINOM.DIST(-0.5,3,0.5,FALSE)", "Error #NUM!"},
      {"=HYPGEOM.DIST(-0.5,4,8,20,FALSE)", "Error #NUM!"},
      {"=HYPGEOMDIST(1,4,8,-0.5)", "Error #NUM!"},
  });
}

TEST(ExcelInputs, StudentTailsAndPairedTests) {
  expect_inputs({
      // a negative x has a right tail above one half; the two-tailed forms refuse it
      {"=T.DIST.RT(-2,5.2)", "Number 0.9490302605850708", 1e-15},
      {"=T.DIST.RT(2,5)", "Number 0.05096973941492918", 1e-12},
      {"=T.DIST.2T(-2,5)", "Error #NUM!"},
      {"=TDIST(-2,5,1)", "Error #NUM!"},
      {"=PROB({1;2;3;4;5;6},{0.2;0.111;0.05;0.07;0.5},1)", "Error #N/A"},
      {"=PROB(E1:E3,F1:F3,1)", "Error #DIV/0!"},
      {"=PROB({1;\"a\";2},{0.5;\"b\";0.5},2)", "Number 0.5"},
      // limits the wrong way round hold no value
      {"=PROB({1;2;3;4;5;6},{0.2;0.111;0.05;0.07;0.5;0.069},3,2)", "Number 0"},
      {"=PROB({1;2;3;4;5;6},{0.2;0.111;0.05;0.07;0.5;0.069},2,2)", "Number 0.111", 1e-15},
      {"=PROB({1;2;3;4;5;6},{0.2;0.111;0.05;0.07;0.5;0.069},-7,-1)", "Number 0"},
      // a paired test keeps the positions where both arrays hold numbers
      {"=T.TEST(A1:A7,B1:B7,1,1)", "Number 0.15855028798217946", 1e-14},
      {"=T.TEST(A1:A7,B1:B7,2,1)", "Number 0.3171005759643589", 1e-14},
      {"=TTEST(A1:A7,B1:B7,2,1)", "Number 0.3171005759643589", 1e-14},
      {"=T.TEST(A1:A7,B1:B6,2,1)", "Error #N/A"},
  });
}

TEST(ExcelInputs, LambdaOptionalParameters) {
  const std::string halve =
      "_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a/2,_xlpm.a*_xlpm.b))";
  expect_inputs({
      {"=" + halve + "(G1)", "Number 6"},
      {"=" + halve + "(G1,2)", "Number 24"},
      {"=" + halve + "(G1,)", "Number 6"},
      {"=" + halve + "(G1,2,3)", "Error #VALUE!"},
      // the same as typed, the optional parameter in brackets
      {"=LAMBDA(a,[b],IF(ISOMITTED(b),a/2,a*b))(G1)", "Number 6"},
      {"=LAMBDA(a,[b],IF(ISOMITTED(b),a/2,a*b))(G1,2)", "Number 24"},
      {"=_xlfn.LET(_xlpm.f," + halve + ",_xlpm.f(G1)+_xlpm.f(G1,3))", "Number 42"},
      // a parameter left out reads as blank
      {"=_xlfn.LAMBDA(_xlpm.a,_xlop.b,_xlpm.a+_xlpm.b)(5)", "Number 5"},
      {"=_xlfn.LAMBDA(_xlop.a,_xlop.b,_xlfn.ISOMITTED(_xlpm.a))(1)", "FALSE"},
      // the workbook name Halve holds the same LAMBDA
      {"=Halve(G1)", "Number 6"},
      {"=Halve(G1,3)", "Number 36"},
      {"=Halve(G1,)", "Number 6"},
      {"=Halve(G1,1,1)", "Error #VALUE!"},
      {"=SUM(_xlfn.MAP({1,2},_xlfn.LAMBDA(_xlpm.x,_xlop.y,IF(_xlfn.ISOMITTED(_xlpm.y),10*_xlpm.x,0))))",
       "Number 30"},
      // an optional parameter shows in brackets, as it is typed
      {"=ISNUMBER(FIND(\"LAMBDA(a,[b],\",_xlfn.FORMULATEXT(Z1)))", "TRUE"},
  });
}

}  // namespace
}  // namespace calc::testing
