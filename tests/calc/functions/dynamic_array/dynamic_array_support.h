#pragma once
// Case tables of the dynamic-array functions: a formula's array as a dynamic-array formula
// evaluates it, compared value by value with its shape and single-value mark.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "family_support.h"

namespace calc::testing {

struct ArrayCase {
  const char* formula;
  Array want;
};

inline Array single(Value v) { return Array::value_result(std::move(v)); }
inline Array column(std::vector<Value> v) {
  const std::size_t n = v.size();
  return arr(n, 1, std::move(v));
}
inline Array row(std::vector<Value> v) {
  const std::size_t n = v.size();
  return arr(1, n, std::move(v));
}

inline bool near_value(const Value& got, const Value& want, double tolerance) {
  const double* a = got.as<double>();
  const double* b = want.as<double>();
  if (a && b && tolerance > 0) return std::fabs(*a - *b) <= tolerance * std::max(1.0, std::fabs(*b));
  return same_value(got, want);
}

inline bool same_array(const Array& got, const Array& want, double tolerance = 0) {
  if (got.rows != want.rows || got.columns != want.columns || got.single_value != want.single_value) return false;
  const auto a = got.cells();
  const auto b = want.cells();
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!near_value(a[i], b[i], tolerance)) return false;
  return true;
}

inline std::string show(const Array& a) {
  std::string s = std::to_string(a.rows) + "x" + std::to_string(a.columns) + (a.single_value ? " single {" : " {");
  for (std::size_t i = 0; i < a.cells().size(); ++i) {
    if (i) s += (a.columns && i % a.columns == 0) ? ";" : ",";
    s += ::testing::PrintToString(a.cells()[i]);
  }
  return s + "}";
}

// Numbers within a relative `tolerance` where one is given, else exactly.
inline void expect_arrays(Workbook& wb, std::span<const ArrayCase> cases, std::string_view cell = "Z100",
                          double tolerance = 0) {
  for (const ArrayCase& c : cases) {
    const auto got = wb.array(c.formula, cell, Entry::Dynamic);
    if (!got) {
      ADD_FAILURE() << c.formula << " refused: " << got.error().reason;
      continue;
    }
    EXPECT_TRUE(same_array(*got, c.want, tolerance)) << c.formula << " gave " << show(*got) << ", expected " << show(c.want);
  }
}

inline void expect_array_refusal(Workbook& wb, const std::string& formula, const std::string& reason) {
  const auto got = wb.array(formula, "Z100", Entry::Dynamic);
  ASSERT_FALSE(got) << formula << " gave " << show(*got);
  EXPECT_EQ(got.error().reason, reason) << formula;
}

}  // namespace calc::testing
