// Radix, bit, complex, integer, combinatorial, array-sum and AGGREGATE formulas against
// Gnumeric's recalculation (tools/gnumeric_reference.py). Rows with a note are answered
// otherwise on purpose and are not compared; the note says why.

#include <cmath>
#include <fstream>
#include <sstream>

#include "calc/functions/complex/complex.h"
#include "family_support.h"

namespace calc::testing {
namespace {

bool close(double a, double b) {
  if (a == b) return true;
  return std::fabs(a - b) <= 2e-14 * std::max(std::fabs(a), std::fabs(b)) || std::fabs(a - b) < 1e-300;
}

// Whether the engine's value agrees with Gnumeric's CSV text: errors by name, numbers to
// the digits the CSV keeps, complex texts as parsed numbers, other texts exactly.
bool agrees(const Value& got, const std::string& want) {
  if (const auto* e = got.as<value::ExcelError>()) return e->text() == want;
  if (const double* x = got.as<double>()) {
    char* end = nullptr;
    const double w = std::strtod(want.c_str(), &end);
    return end != want.c_str() && *end == '\0' && close(*x, w);
  }
  if (const auto* t = got.as<value::Text>()) {
    if (t->view() == want) return true;
    const auto a = complex::parse(t->view());
    const auto b = complex::parse(want);
    return a && b && a->suffix == b->suffix && close(a->re, b->re) && close(a->im, b->im);
  }
  return false;
}

TEST(GnumericReference, FamiliesAgree) {
  std::ifstream in(std::string(VANTRIO_TEST_DATA) + "/calc/gnumeric_reference.tsv");
  ASSERT_TRUE(in) << "missing Gnumeric reference table";
  Workbook wb = registry_book();
  std::string line;
  int compared = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string formula, want, note;
    std::getline(fields, formula, '\t');
    std::getline(fields, want, '\t');
    std::getline(fields, note, '\t');
    if (!note.empty()) continue;
    const auto got = wb.value(formula, "Z100");
    if (!got) {
      ADD_FAILURE() << formula << " refused: " << got.error().reason;
      continue;
    }
    EXPECT_TRUE(agrees(*got, want)) << formula << " gave " << ::testing::PrintToString(*got) << ", Gnumeric " << want;
    ++compared;
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace calc::testing
