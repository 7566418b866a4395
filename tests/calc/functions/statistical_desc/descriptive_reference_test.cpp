// The descriptive statistics, means, A-functions, information and database functions over
// one fixture sheet, against Gnumeric's values (mpmath's where Gnumeric lacks the function),
// from tools/descriptive_reference.py.

#include <cmath>
#include <string>

#include "family_support.h"
#include "support.h"

namespace calc::testing {
namespace {

Value typed(const std::string& text) {
  const std::string body = text.substr(2);
  switch (text[0]) {
    case 'n': return num(std::stod(body));
    case 'b': return Value::logical(body == "TRUE");
    case 'e': {
      const auto kind = engine_core::ast::parse_error(body);
      return Value::error(kind ? *kind : ErrorValue::Other);
    }
    default: return Value::text(body);
  }
}

TEST(DescriptiveReference, AgreesWithGnumericAndMpmath) {
  Workbook wb = registry_book();
  const auto rows = table("descriptive_reference.tsv");
  std::size_t formulas = 0;
  for (const auto& r : rows) {
    ASSERT_GE(r.size(), 3u);
    if (r[0] == "cell") {
      wb.set(r[1], typed(r[2]));
      continue;
    }
    ++formulas;
    const Value want = typed(r[2]);
    const auto got = wb.value(r[1], "Z100");
    ASSERT_TRUE(got) << r[1] << " refused: " << got.error().reason;
    if (const auto* w = want.as<double>()) {
      const auto* x = got->as<double>();
      ASSERT_NE(x, nullptr) << r[1] << " gave " << ::testing::PrintToString(*got);
      EXPECT_NEAR(*x, *w, 4e-15 * std::max(1.0, std::fabs(*w))) << r[1];
    } else if (const auto* e = want.as<value::ExcelError>()) {
      const auto* g = got->as<value::ExcelError>();
      ASSERT_NE(g, nullptr) << r[1] << " gave " << ::testing::PrintToString(*got);
      EXPECT_EQ(g->kind, e->kind) << r[1];
    } else {
      EXPECT_EQ(*got, want) << r[1];
    }
  }
  EXPECT_GT(formulas, 0u) << "the table holds no formula";
}

}  // namespace
}  // namespace calc::testing
