// Dynamic-array functions in compiled models: spills of their results, a single value against
// a 1 × 1 array result, refusals passed to dependent cells, and slices met as references.

#include <gtest/gtest.h>

#include "model_support.h"

namespace calc::testing {
namespace {

constexpr const char* kSpillBook = "Book1.xlsx";

TEST(DynamicArrayModel, SpillsSingleValuesAndRefusals) {
  std::vector<engine_core::merge::Cell> cells = {
      value_cell("S", "A1", Scalar::error("#N/A")),
      value_cell("S", "B1", Scalar::number(3)),
      value_cell("S", "B2", Scalar::number(1)),
      value_cell("S", "B3", Scalar::number(2)),
      formula_cell("S", "D1", "=SORT(B1:B3)", Entry::Dynamic, "D1:D3"),
      formula_cell("S", "E1", "=SORT({#N/A})", Entry::Dynamic, "E1"),
      formula_cell("S", "F1", "=SORT(A1)", Entry::Dynamic),
      formula_cell("S", "G1", "=SUM(D1:D3)+ROWS(UNIQUE({1;1;2}))"),
      formula_cell("S", "H1", "=SUMIF(TAKE(B1:B3,2),\">1\")"),
      formula_cell("S", "H2", "=TAKE(B1:B3,-1)"),  // a reference met at the formula cell
      formula_cell("S", "H3", "=INDEX(MMULT({1,2},{3;4}),1,1)"),
      formula_cell("S", "H4", "=SORT(DATEDIF(B1,B2,\"YD\"))"),  // a refused argument
      formula_cell("S", "H5", "=IFERROR(H4,0)"),                // computed from a refused cell
      formula_cell("S", "H6", "=MDETERM({1,2;3,4})"),
      formula_cell("S", "I1", "=SEQUENCE(2,2)", Entry::Dynamic, "I1:J2"),
  };
  const inhouse::InHouse e = engine_of({book(kSpillBook, {"S"}, cells)});
  auto s = e.scratch();
  e.run(s);
  const auto read = [&](const char* a1) { return reading_text(e.value(s, at(kSpillBook, "S", a1))); };
  EXPECT_EQ(read("D1"), "Number 1");
  EXPECT_EQ(read("D3"), "Number 3");
  EXPECT_EQ(read("E1"), "Error #N/A");
  EXPECT_EQ(read("F1"), "Error #N/A");
  EXPECT_EQ(read("G1"), "Number 8");
  EXPECT_EQ(read("H1"), "Number 3");
  EXPECT_EQ(read("H2"), "Number 2");
  EXPECT_EQ(read("H3"), "Number 11");
  EXPECT_EQ(read("H4").substr(0, 9), "refused: ");
  EXPECT_EQ(read("H5").substr(0, 9), "refused: ");
  EXPECT_NEAR(std::stod(read("H6").substr(7)), -2, 1e-12);
  EXPECT_EQ(read("J2"), "Number 4");

  // The inputs change: the spill follows.
  ASSERT_TRUE(e.set(s, at(kSpillBook, "S", "B2"), 5).has_value());
  e.run(s);
  EXPECT_EQ(read("D3"), "Number 5");
  EXPECT_EQ(read("H1"), "Number 8");
}

// S!A holds 3, -1, 5, 2 and S!B 4, 1, 3, 2; T!A holds 7, -2: sheets written to different depths.
std::vector<engine_core::merge::Cell> whole_column_cells() {
  return {
      value_cell("S", "A1", Scalar::number(3)), value_cell("S", "A2", Scalar::number(-1)),
      value_cell("S", "A3", Scalar::number(5)), value_cell("S", "A4", Scalar::number(2)),
      value_cell("S", "B1", Scalar::number(4)), value_cell("S", "B2", Scalar::number(1)),
      value_cell("S", "B3", Scalar::number(3)), value_cell("S", "B4", Scalar::number(2)),
      value_cell("T", "A1", Scalar::number(7)), value_cell("T", "A2", Scalar::number(-2)),
  };
}

// Whole columns are read only as far as their sheet is written, but keep their whole shape,
// and so does what operators and lifted calls compute from them: shapes are compared whole
// (1,048,576 rows), and the cells past the written part are empty, or computed from empty.
TEST(DynamicArrayModel, WholeColumnsKeepTheirShape) {
  struct Case {
    const char* formula;
    const char* expected;
    Entry entry = Entry::Plain;
  };
  const Case cases[] = {
      {"=SUM(FILTER(A:A,A:A>0))", "Number 10"},
      {"=ROWS(FILTER(A:A,A:A>0))", "Number 3"},
      // The unwritten rows are kept as one repeated row, never laid out.
      {"=ROWS(FILTER(A:A,A:A=\"\"))", "Number 1048572"},
      // Two sheets written to different depths: equal whole shapes.
      {"=SUM(FILTER(A:A,T!A:A>0))", "Number 3"},
      {"=ROWS(SORTBY(A:A,B:B))", "Number 1048576"},
      {"=INDEX(SORTBY(A:A,B:B),1)", "Number -1"},
      {"=INDEX(SORTBY(T!A:A,B:B),1)", "Number -2"},
      // Empty keys come last when descending too.
      {"=INDEX(SORTBY(A:A,B:B,-1),1)", "Number 3"},
      {"=INDEX(SORTBY(A:A,B:B,-1),4)", "Number -1"},
      {"=INDEX(SORT(A:A,1,-1),1)", "Number 5"},
      {"=ROWS(SORT(A:A))", "Number 1048576"},
      {"=ROWS(UNIQUE(A:A))", "Number 5"},  // the unwritten rows are one more distinct row
      // Shapes that do not fit are refused with the functions' own errors.
      {"=SORTBY(A:A,B1:B4)", "Error #VALUE!"},
      {"=FILTER(A:A,B1:B4>0)", "Error #VALUE!"},
      {"=LINEST(B:B,A1:A4)", "Error #REF!"},
      {"=MMULT(A:A,B1:B4)", "Error #VALUE!"},
      // Operator and lifted results keep the whole shape; past the written part they are
      // computed from empty cells.
      {"=ROWS(A:A>0)", "Number 1048576", Entry::Dynamic},
      {"=ROWS(ABS(A:A))", "Number 1048576", Entry::Dynamic},
      {"=ROWS(A:A>0)", "Number 1"},  // a plain formula meets the column in its own row
      {"=SUM(TAKE(A:A+1,-2))", "Number 2"},
      {"=INDEX(TAKE(MMULT(A:A+1,{1,2}),-1),1,2)", "Number 2"},
      {"=ROWS(MMULT(A:A+1,{1,2}))", "Number 1048576"},
      {"=MMULT(A:A,{1,2})", "Error #VALUE!"},  // its blank cells are no numbers
      {"=INDEX(MMULT(TRANSPOSE(A:A+1),A:A+1),1,1)", "Number 1048633"},  // written squares, then 1s
  };
  std::vector<engine_core::merge::Cell> cells = whole_column_cells();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    cells.push_back(formula_cell("S", "D" + std::to_string(i + 1), cases[i].formula, cases[i].entry));
  cells.push_back(formula_cell("S", "E1", "=INDEX(LINEST(B:B,A:A),1)"));
  cells.push_back(formula_cell("S", "E2", "=INDEX(LINEST(B:B,A:A),2)"));
  cells.push_back(formula_cell("S", "E3", "=INDEX(LINEST(B:B,A:A,FALSE),1)"));
  const inhouse::InHouse e = engine_of({book(kSpillBook, {"S", "T"}, cells)});
  auto s = e.scratch();
  e.run(s);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto cell = at(kSpillBook, "S", "D" + std::to_string(i + 1));
    EXPECT_EQ(reading_text(e.value(s, cell)), cases[i].expected) << cases[i].formula;
  }

  // LINEST over two whole columns fits all 1,048,576 observations, the unwritten ones (0, 0):
  // the least-squares line of the four written points and 1,048,572 origins.
  const double n = 1048576, sx = 9, sy = 10, sxy = 12 - 1 + 15 + 4, sxx = 9 + 1 + 25 + 4;
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / n;
  const auto number = [&](const char* a1) {
    const std::string text = reading_text(e.value(s, at(kSpillBook, "S", a1)));
    EXPECT_EQ(text.substr(0, 7), "Number ") << a1 << ": " << text;
    return text.size() > 7 ? std::stod(text.substr(7)) : 0.0;
  };
  EXPECT_NEAR(number("E1"), slope, 1e-12 * std::abs(slope));
  EXPECT_NEAR(number("E2"), intercept, 1e-9 * std::abs(intercept));
  EXPECT_NEAR(number("E3"), sxy / sxx, 1e-12);  // without a constant the origins add nothing
}

// Functions that fold, pair, pick from or search an array computed from whole columns read
// its whole shape: a cell past the written part of A:A+1 is the number 1 (empty + 1) and is
// counted as often as it stands for, while a cell past the written part of A:A itself stays
// empty (`whole_column_cells`). The formulas are dynamic-array ones: a plain one meets A:A+1
// in its own row.
TEST(DynamicArrayModel, WholeColumnsAreReadWhole) {
  constexpr double kRows = 1048576;
  const double past = kRows - 4;  // the rows of S past its written part
  struct Case {
    const char* formula;
    double number = 0;
    const char* error = nullptr;  // the expected error text instead of a number
  };
  const Case cases[] = {
      // Aggregates: the repeated part once, times its count.
      {"=SUM(A:A+1)", 9 + 4 + past},
      {"=SUM(A:A)", 9},
      {"=SUMSQ(A:A+1)", 16 + 0 + 36 + 9 + past},
      {"=AVERAGE(A:A*1)", 9 / kRows},
      {"=AVERAGEA(A:A*1)", 9 / kRows},
      {"=COUNT(A:A+1)", kRows},
      {"=COUNT(A:A)", 4},
      {"=COUNT(1/A:A)", 4},  // 1/empty is #DIV/0!, which COUNT skips
      {"=COUNTA(A:A*1)", kRows},
      {"=COUNTBLANK(A:A)", past},
      {"=COUNTBLANK(A1:A10)", 6},
      {"=MIN(B:B-5)", -5},
      {"=MAX(B:B-5)", -1},
      {"=MAX(5-B:B)", 5},
      {"=PRODUCT(B:B*0+1)", 1},
      {"=PRODUCT(A:A*0+2)", 0, "#NUM!"},  // 2^1048576
      {"=MEDIAN(A:A+1)", 1},
      {"=MODE(A:A+1)", 1},
      {"=LARGE(A:A+1,5)", 1},  // four written values, then the 1s
      {"=MAXA(A:A*0-1)", -1},
      {"=SUM(1/B:B)", 0, "#DIV/0!"},
      {"=--AND(B:B*1)", 0},        // the written cells are all TRUE, the rest 0
      {"=--OR((B:B=\"\")*1)", 1},  // the written cells are all 0, the rest 1
      // SUMPRODUCT across sheets written to different depths.
      {"=SUMPRODUCT(A:A+1,T!A:A+1)", 4 * 8 + 0 * -1 + 6 * 1 + 3 * 1 + past},
      {"=SUMPRODUCT(A:A,T!A:A)", 3 * 7 + -1 * -2},
      {"=SUMPRODUCT((A:A>0)*1,T!A:A)", 7},
      {"=SUMPRODUCT(--(T!A:A=\"\"),A:A+1)", 6 + 3 + past},
      {"=SUMPRODUCT(1/A:A)", 0, "#DIV/0!"},
      {"=SUMX2PY2(A:A+1,T!A:A+1)", 16 + 64 + 0 + 1 + 36 + 1 + 9 + 1 + 2 * past},
      // INDEX past the written rows.
      {"=INDEX(A:A+1,1000000)", 1},
      {"=INDEX(A:A+1,3)", 6},
      {"=INDEX(A:A+1,1048577)", 0, "#REF!"},
      {"=ROWS(INDEX(A:A+1,0,1))", kRows},
      {"=SUM(INDEX(A:A+1,0,1))", 9 + 4 + past},
      // Lookups that find their answer in the repeated part.
      {"=MATCH(1,A:A+1,0)", 5},
      {"=MATCH(7,A:A+1,0)", 0, "#N/A"},
      {"=XMATCH(1,A:A+1)", 5},
      {"=XMATCH(1,A:A+1,0,-1)", kRows},
      {"=XLOOKUP(1,A:A+1,B:B+10)", 10},
      {"=XLOOKUP(4,A:A+1,B:B+10)", 14},
      {"=INDEX(A:B+1,3,2)", 4},
      {"=COLUMNS(A:B+1)", 2},
      {"=MATCH(6,INDEX(A:B+1,0,1),0)", 3},
      {"=ROWS(XLOOKUP(1,A:A+1,A:B+2))", 1},
  };
  std::vector<engine_core::merge::Cell> cells = whole_column_cells();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    cells.push_back(formula_cell("S", "D" + std::to_string(i + 1), cases[i].formula, Entry::Dynamic));
  const char* paired[] = {"=CORREL(A:A+1,T!A:A*2)", "=SLOPE(A:A+1,T!A:A*2)", "=INTERCEPT(A:A+1,T!A:A*2)",
                          "=COVARIANCE.S(A:A+1,T!A:A*2)", "=RSQ(A:A+1,T!A:A*2)"};
  for (std::size_t i = 0; i < std::size(paired); ++i)
    cells.push_back(formula_cell("S", "E" + std::to_string(i + 1), paired[i], Entry::Dynamic));
  const inhouse::InHouse e = engine_of({book(kSpillBook, {"S", "T"}, cells)});
  auto s = e.scratch();
  e.run(s);
  const auto number_of = [](const std::string& text) { return text.size() > 7 ? std::stod(text.substr(7)) : 0.0; };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string text = reading_text(e.value(s, at(kSpillBook, "S", "D" + std::to_string(i + 1))));
    if (cases[i].error) {
      EXPECT_EQ(text, std::string("Error ") + cases[i].error) << cases[i].formula;
      continue;
    }
    ASSERT_EQ(text.substr(0, 7), "Number ") << cases[i].formula << ": " << text;
    EXPECT_NEAR(number_of(text), cases[i].number, 1e-12 * std::max(1.0, std::abs(cases[i].number))) << cases[i].formula;
  }

  // The paired statistics against the same sums over all 1,048,576 positions, worked here
  // position by position: y = A+1 (1 past the written rows), x = 2·T!A (0 past them).
  double n = 0, sx = 0, sy = 0;
  std::vector<double> xs(static_cast<std::size_t>(kRows), 0.0), ys(static_cast<std::size_t>(kRows), 1.0);
  const double a[] = {3, -1, 5, 2}, t[] = {7, -2};
  for (std::size_t i = 0; i < 4; ++i) ys[i] = a[i] + 1;
  for (std::size_t i = 0; i < 2; ++i) xs[i] = 2 * t[i];
  for (std::size_t i = 0; i < xs.size(); ++i) {
    n += 1;
    sx += xs[i];
    sy += ys[i];
  }
  const double mx = sx / n, my = sy / n;
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxx += (xs[i] - mx) * (xs[i] - mx);
    syy += (ys[i] - my) * (ys[i] - my);
    sxy += (xs[i] - mx) * (ys[i] - my);
  }
  const double slope = sxy / sxx;
  const double expected[] = {sxy / std::sqrt(sxx * syy), slope, my - slope * mx, sxy / (n - 1),
                             sxy * sxy / (sxx * syy)};
  for (std::size_t i = 0; i < std::size(paired); ++i) {
    const std::string text = reading_text(e.value(s, at(kSpillBook, "S", "E" + std::to_string(i + 1))));
    ASSERT_EQ(text.substr(0, 7), "Number ") << paired[i] << ": " << text;
    EXPECT_NEAR(number_of(text), expected[i], 1e-9 * std::abs(expected[i])) << paired[i];
  }
}

// Functions that read each value of an array where it stands (cash flows, coefficients,
// holidays, joined texts, complex numbers, samples, pairs of differently shaped arrays) take
// an array computed from whole columns over its whole shape too: past the written rows A:A+1
// holds 1, A:A+2 holds 2, T!A:A+10 holds 10 (`whole_column_cells`).
TEST(DynamicArrayModel, WholeColumnsAreLaidOutForReadersInPlace) {
  // The readers that lay values out are shown over whole rows (16,384 cells) to stay cheap:
  // T!1:1+1 holds 8, then 16,383 ones.
  constexpr double kColumns = 16384;
  struct Case {
    const char* formula;
    double number = 0;
    const char* reading = nullptr;  // the expected reading instead of a number
  };
  // NPV at 0.01%: 8 discounted, then a 1 in each later period, a geometric tail.
  const double q = 1 / 1.0001;
  const double npv = 8 * q + q * q * (1 - std::pow(q, kColumns - 1)) / (1 - q);
  const Case cases[] = {
      // One written cell stored: still 16,384 values, never the one value of a single cell.
      {"=SUM(T!1:1+1)", 8 + kColumns - 1},
      {"=SUM(IF(T!1:1>0,1,2))", 1 + 2 * (kColumns - 1)},
      {"=SUM(T!1:1*1+T!1:1*1)", 14},
      {"=NPV(0.0001,T!1:1+1)", npv},
      {"=NPV(0.1,T!1:1+1)", 0, "Error #DIV/0!"},  // the discount passes the largest double
      {"=NPV(0.1,A:A)", 3 / 1.1 - 1 / std::pow(1.1, 2) + 5 / std::pow(1.1, 3) + 2 / std::pow(1.1, 4)},
      // 8, then x + x² + … + x^16383 = 1 − x^16383 at x = 1/2.
      {"=SERIESSUM(0.5,0,1,T!1:1+1)", 9},
      {"=SERIESSUM(0.5,0,1,A:A)", 3 - 0.5 + 5 * 0.25 + 2 * 0.125},
      {"=IMSUM(T!1:1+1)", 0, "Text 16391"},         // 8 + 16,383 ones
      {"=IMPRODUCT(T!1:1*0+2)", 0, "Error #NUM!"},  // 2^16384
      {"=IMPRODUCT(T!1:1*0+1)", 0, "Text 1"},
      // Days 1 to 10 (Sunday to Tuesday) hold seven workdays; of the holidays 5, 1, 7, 4 and
      // the 2 past the written rows, 5, 4 and 2 are workdays.
      {"=NETWORKDAYS(1,10,A:A+2)", 4},
      {"=WORKDAY(1,3,A:A+2)", 9},
      // A join of a million texts is longer than a cell holds; empty texts are skipped.
      {"=TEXTJOIN(\",\",TRUE,A:A+1)", 0, "Error #VALUE!"},
      {"=CONCAT(A:A+1)", 0, "Error #VALUE!"},
      {"=TEXTJOIN(\"-\",TRUE,IF(A:A>2,A:A,\"\"))", 0, "Text 3-5"},
      {"=TEXTJOIN(\",\",FALSE,A:A)", 0, "Error #VALUE!"},  // 1,048,575 commas
      {"=TEXTJOIN(\",\",TRUE,A:A)", 0, "Text 3,-1,5,2"},
      {"=TEXTJOIN(\"\",FALSE,A:A,\"|\",B:B)", 0, "Text 3-152|4132"},
      {"=TEXTJOIN({\"+\",\"\"},FALSE,A1:A6)", 0, "Text 3+-15+2+"},
      {"=CONCAT(A:A,B:B+0)", 0, "Error #VALUE!"},  // 4132 then 1,048,572 zeros
      {"=CONCAT(A:B)", 0, "Text 34-115322"},
      // Every 1 observed against an expected 10: the statistic is enormous, its tail 0.
      {"=CHISQ.TEST(T!1:1+1,T!2:2+10)", 0},
      // The mean of T!1:1+1 is 1 + 7/2^14: z = 7/2^14 · √(2^14) = 7/128.
      {"=Z.TEST(T!1:1+1,1,1)", 0.5 * std::erfc(7.0 / 128 / std::sqrt(2.0))},
      // Pairs of differently shaped arrays with as many cells, in row-major order.
      {"=SUMX2PY2(T!1:1+1,TRANSPOSE(T!1:1+1))", 2 * (64 + kColumns - 1)},
      {"=SUMXMY2(T!1:1+1,TRANSPOSE(T!1:1+1))", 0},
      {"=SUMX2MY2(T!1:1+1,TRANSPOSE(T!A1:A16384))", 64 - 49 + 1 - 4},  // empty past T!A2: no pair
      {"=SUMXMY2(A:A+1,TRANSPOSE(A1:A3))", 0, "Error #N/A"},
  };
  std::vector<engine_core::merge::Cell> cells = whole_column_cells();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    cells.push_back(formula_cell("S", "D" + std::to_string(i + 1), cases[i].formula, Entry::Dynamic));
  // Laid out, A:E+1 would hold 5,242,880 values: refused with the size, never answered.
  const char* refused[] = {"=NPV(0.1,A:E+1)", "=IRR(A:E-1)", "=MIRR(A:E-1,0.1,0.1)", "=SERIESSUM(2,1,1,A:E+1)",
                           "=SUMXMY2(A:E+1,TRANSPOSE(A:E+1))"};
  for (std::size_t i = 0; i < std::size(refused); ++i)
    cells.push_back(formula_cell("S", "G" + std::to_string(i + 1), refused[i], Entry::Dynamic));
  const inhouse::InHouse e = engine_of({book(kSpillBook, {"S", "T"}, cells)});
  auto s = e.scratch();
  e.run(s);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string text = reading_text(e.value(s, at(kSpillBook, "S", "D" + std::to_string(i + 1))));
    if (cases[i].reading) {
      EXPECT_EQ(text, cases[i].reading) << cases[i].formula;
      continue;
    }
    ASSERT_EQ(text.substr(0, 7), "Number ") << cases[i].formula << ": " << text;
    EXPECT_NEAR(std::stod(text.substr(7)), cases[i].number, 1e-10 * std::max(1.0, std::abs(cases[i].number)))
        << cases[i].formula;
  }
  for (std::size_t i = 0; i < std::size(refused); ++i)
    EXPECT_EQ(reading_text(e.value(s, at(kSpillBook, "S", "G" + std::to_string(i + 1)))),
              "refused: an array of 1048576 rows by 5 columns is larger than this engine builds at once")
        << refused[i];
}

}  // namespace
}  // namespace calc::testing
