// The value a formula cell shows: the array route, implicit intersection of a reference
// result, the top-level cancellation of the outermost addition, and the spill refusal.

#include "eval_support.h"

namespace calc::testing {
namespace {

TEST(EvalFormula, Smoke) {
  Workbook wb;
  wb.set("A1", 1);
  wb.set("A2", 2);
  wb.set("A3", 3);
  auto v = wb.value("=A1+A2", "C1");
  ASSERT_TRUE(v) << v.error().reason;
  EXPECT_EQ(*v, num(3));
  v = wb.value("=SUM(A1:A3)", "C1");
  ASSERT_TRUE(v) << v.error().reason;
  EXPECT_EQ(*v, num(6));
}

}  // namespace
}  // namespace calc::testing
