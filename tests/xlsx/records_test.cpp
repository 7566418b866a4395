#include "xlsx/records.h"

#include <gtest/gtest.h>

namespace xlsx {
namespace {

using engine_core::value::Scalar;

TEST(Records, ValueCellsReadByTheirKind) {
  EXPECT_EQ(of_value({"S", "A1", " 42 ", ValueKind::Number}), Scalar::number(42));
  EXPECT_EQ(of_value({"S", "A1", " 42 ", ValueKind::Text}), Scalar::text(" 42 "));
  EXPECT_EQ(of_value({"S", "A1", "12abc", ValueKind::Number}), Scalar::text("12abc"));
  EXPECT_EQ(of_value({"S", "A1", "1", ValueKind::Bool}), Scalar::boolean(true));
  EXPECT_EQ(of_value({"S", "A1", " #N/A ", ValueKind::Error}), Scalar::error("#N/A"));
}

TEST(Records, FormulaCellWithoutCachedValueGivesNothing) {
  FormulaCell cell;
  cell.formula = "A1*2";
  EXPECT_EQ(of_formula(cell), std::nullopt);
  cell.cached = "";
  cell.cached_kind = ValueKind::Text;
  EXPECT_EQ(of_formula(cell), Scalar::text(""));
  cell.cached = "0.5";
  cell.cached_kind = ValueKind::Number;
  EXPECT_EQ(of_formula(cell), Scalar::number(0.5));
  cell.cached = "#SPILL!";
  cell.cached_kind = ValueKind::Error;
  EXPECT_EQ(of_formula(cell), Scalar::error("#SPILL!"));
}

}  // namespace
}  // namespace xlsx
