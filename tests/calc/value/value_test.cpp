#include <gtest/gtest.h>

#include "calc/sheet/sheet.h"
#include "calc/value/value.h"
#include "support.h"

namespace calc::value {
namespace {

using engine_core::value::Scalar;

using testing::err;

TEST(Value, EmptyKindsBecomeZeroInArrays) {
  EXPECT_EQ(Value::empty().into_array_cell(), Value::number(0));
  EXPECT_EQ(Value::empty_result().into_array_cell(), Value::number(0));
  EXPECT_EQ(Value::text("x").into_array_cell(), Value::text("x"));
  EXPECT_NE(Value::empty(), Value::empty_result());
}

// An array with a repeated part on both sides: 2 × 2 stored values, 3 more rows, 4 more
// columns. Each value comes once with the cells it stands for, first occurrences in row-major
// order (a stored row, then its value to the right), and the counts cover the whole shape.
TEST(Array, VisitCountedCountsTheRepeatedPartOnce) {
  const auto n = [](double x) { return Value::number(x); };
  const Array a = Array::make(2, 2, {n(1), n(2), n(3), n(4)}).padded_to(5, 6, Pad{{n(10), n(20)}, {n(5), n(6)}, n(0)});
  std::vector<std::pair<Value, std::uint64_t>> seen;
  EXPECT_TRUE(visit_counted(a, [&](const Value& v, std::uint64_t count) {
    seen.emplace_back(v, count);
    return Flow::Continue;
  }));
  const std::vector<std::pair<Value, std::uint64_t>> expected = {
      {n(1), 1}, {n(2), 1}, {n(5), 4}, {n(3), 1}, {n(4), 1}, {n(6), 4}, {n(10), 3}, {n(20), 3}, {n(0), 12}};
  EXPECT_EQ(seen, expected);
  std::uint64_t cells = 0;
  for (const auto& [v, count] : seen) cells += count;
  EXPECT_EQ(cells, a.full_rows() * a.full_columns());
  // A stop ends the visit, and an array without a repeated part visits its stored values.
  std::size_t visits = 0;
  EXPECT_FALSE(
      visit_counted(a, [&](const Value&, std::uint64_t) { return ++visits == 3 ? Flow::Stop : Flow::Continue; }));
  EXPECT_EQ(visits, 3u);
  visits = 0;
  EXPECT_TRUE(visit_counted(a.stored(), [&](const Value&, std::uint64_t count) {
    visits += count;
    return Flow::Continue;
  }));
  EXPECT_EQ(visits, 4u);
}

TEST(Value, FromStoredScalar) {
  struct Case {
    Scalar in;
    Value out;
  };
  const Case cases[] = {
      {Scalar::empty(), Value::empty()},
      {Scalar::number(2.5), Value::number(2.5)},
      {Scalar::text("abc"), Value::text("abc")},
      {Scalar::boolean(true), Value::logical(true)},
      {Scalar::error("#N/A"), err(ErrorValue::Na)},
      {Scalar::error("#div/0!"), err(ErrorValue::Div0)},
      {Scalar::error("#GETTING_DATA"), err(ErrorValue::Other)},
      {Scalar::error("#SPILL!"), err(ErrorValue::Spill)},
  };
  for (const auto& c : cases) EXPECT_EQ(Value::from_scalar(c.in), c.out) << c.in.text();
  const Value getting = Value::from_scalar(Scalar::error("#GETTING_DATA"));
  const auto* e = getting.as<ExcelError>();
  EXPECT_EQ(e->text(), "#ERROR!");
  EXPECT_EQ(e->detail, kNoDetail);
  EXPECT_FALSE(e->has_origin());
  EXPECT_EQ(e->origin_col, 0u);
  // The value owns its own shared copy of the text.
  const Scalar stored = Scalar::text("shared?");
  const Value v = Value::from_scalar(stored);
  EXPECT_NE(v.as<Text>()->view().data(), stored.as<Scalar::Text>()->value.data());
  const Value copy = v;
  EXPECT_TRUE(copy.as<Text>()->shares(*v.as<Text>()));
}

TEST(Value, IsError) {
  EXPECT_TRUE(err(ErrorValue::Na).is_error());
  for (const Value& v :
       {Value::empty(), Value::empty_result(), Value::logical(false), Value::text("#N/A"), Value::number(0)})
    EXPECT_FALSE(v.is_error());
}

TEST(ExcelError, SameOnlyWhenAllFieldsAgree) {
  const auto a = ExcelError::of(ErrorValue::Value, kWrongKind);
  EXPECT_EQ(a, ExcelError::of(ErrorValue::Value, kWrongKind));
  EXPECT_NE(a, ExcelError::of(ErrorValue::Value, kNoDetail));
  EXPECT_NE(a, a.at(1, 2, 0));
  EXPECT_TRUE(a.at(1, 2, 0).has_origin());
}

class OperandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint32_t r = 0; r < 10; ++r) store.set(0, 0, r, Value::number(r + 1));  // A1:A10 = 1..10
    store.set(0, 1, 0, Value::text("B1"));
    store.set(0, 2, 0, Value::text("C1"));
    store.set(0, 3, 0, Value::text("D1"));
    store.set(0, 1, 4, Value::text("B5"));
    store.set(0, 5, 5, Value::number(0));  // F6 holds 0
  }
  static std::optional<CellPos> at(std::uint32_t col, std::uint32_t row) { return CellPos{col, row}; }
  sheet::Sheet store;
};

TEST_F(OperandTest, ImplicitIntersection) {
  const auto a1_a10 = Operand::reference({0, 0, 0, 9, 0});
  const auto b1_d1 = Operand::reference({1, 0, 3, 0, 0});
  const auto a1_b10 = Operand::reference({0, 0, 1, 9, 0});
  struct Case {
    Operand op;
    std::optional<CellPos> cell;
    Value expected;
  };
  const Case cases[] = {
      {a1_a10, at(2, 4), Value::number(5)},            // C5 reads A5
      {a1_a10, at(2, 10), err(ErrorValue::Value)},     // C11
      {b1_d1, at(2, 4), Value::text("C1")},            // C5 reads C1
      {b1_d1, at(4, 4), err(ErrorValue::Value)},       // E5
      {a1_b10, at(2, 4), err(ErrorValue::Value)},      // C5, outside
      {a1_b10, at(1, 4), Value::text("B5")},           // B5, inside
      {a1_a10, std::nullopt, err(ErrorValue::Value)},  // no formula cell
      {Operand::reference({0, 2, 0, 2, 0}), std::nullopt, Value::number(3)},
      {Operand::union_of({{0, 0, 0, 0, 0}}), at(0, 0), err(ErrorValue::Value)},
      {Operand::scalar(Value::logical(true)), std::nullopt, Value::logical(true)},
      {Operand::array(Array::make(0, 0, {})), std::nullopt, Value::empty()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op.single_at(store, c.cell), c.expected);
  // A strict (array formula) reading refuses a multi-cell reference instead of intersecting.
  EXPECT_EQ(a1_a10.reference_scalar_at(store, at(2, 4), true), err(ErrorValue::Value, kWrongKind));
  EXPECT_EQ(a1_a10.reference_scalar_at(store, at(2, 4), false), Value::number(5));
  EXPECT_EQ(Operand::reference({0, 1, 0, 1, 0}).reference_scalar_at(store, at(9, 9), true), Value::number(2));
  EXPECT_EQ(Operand::array(Array::scalar(Value::number(1))).reference_scalar_at(store, at(0, 0), false),
            err(ErrorValue::Value, kWrongKind));
}

TEST_F(OperandTest, SelectRectangle) {
  const auto b2_c6 = Operand::reference({1, 1, 2, 5, 0});
  EXPECT_EQ(b2_c6.select_rectangle(0, 0, 0, 1), Operand::scalar(err(ErrorValue::Ref)));
  EXPECT_EQ(b2_c6.select_rectangle(1, 3, 0, 1), Operand::reference({1, 2, 1, 3, 0}));    // B3:B4
  EXPECT_EQ(b2_c6.select_rectangle(0, 6, 0, 1), Operand::scalar(err(ErrorValue::Ref)));  // past the end
  const auto arr = Operand::array(Array::make(
      2, 3,
      {Value::number(1), Value::number(2), Value::number(3), Value::number(4), Value::number(5), Value::number(6)}));
  EXPECT_EQ(arr.select_rectangle(1, 2, 2, 3), Operand::scalar(Value::number(6)));
  EXPECT_EQ(
      arr.select_rectangle(0, 2, 1, 3),
      Operand::array(Array::make(2, 2, {Value::number(2), Value::number(3), Value::number(5), Value::number(6)})));
  EXPECT_EQ(Operand::scalar(Value::number(7)).select_rectangle(0, 1, 0, 1), Operand::scalar(Value::number(7)));
  EXPECT_EQ(Operand::union_of({{0, 0, 0, 0, 0}}).select_rectangle(0, 1, 0, 1), Operand::scalar(err(ErrorValue::Value)));
  // A rectangle at the edge of the grid keeps its bounds.
  const auto edge = Operand::reference({0, 4294967290u, 0, 4294967295u, 0});
  EXPECT_EQ(edge.select_rectangle(5, 6, 0, 1), Operand::reference({0, 4294967295u, 0, 4294967295u, 0}));
}

TEST_F(OperandTest, ArraysAndShapes) {
  Array big = Array::make(3, 3, std::vector<Value>(9, Value::number(1)));
  big.first_cell_input = true;
  const Array cut = Array::value_input(big, false);
  EXPECT_EQ(cut.rows, 1u);
  EXPECT_EQ(cut.columns, 1u);
  EXPECT_FALSE(cut.first_cell_input);
  EXPECT_EQ(Array::value_input(big, true), big);

  EXPECT_TRUE(Array::value_result(Value::number(1)).single_value);
  EXPECT_FALSE(Array::scalar(Value::number(1)).single_value);
  EXPECT_EQ(Operand::built(Array::failure(err(ErrorValue::Na))), Operand::scalar(err(ErrorValue::Na)));
  EXPECT_EQ(Operand::built(Array::scalar(Value::number(1))).kind(), Operand::Kind::Array);

  EXPECT_EQ(Operand::reference({1, 1, 2, 5, 0}).shape(), (std::pair<std::uint64_t, std::uint64_t>{5, 2}));
  EXPECT_EQ(big.rows, 3u);
  EXPECT_EQ(Operand::union_of({{0, 0, 5, 5, 0}}).shape(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(Operand::union_of({{1, 0, 5, 5, 0}, {0, 0, 0, 0, 0}}).top_left(store), Value::text("B1"));
  EXPECT_EQ(Operand::reference({0, 3, 2, 5, 0}).top_left(store), Value::number(4));

  const auto top = Operand::array(Array::make(1, 2, {Value::number(8), Value::number(9)})).into_array_top_left();
  EXPECT_EQ(std::get<Value>(top), Value::number(8));
  EXPECT_TRUE(std::holds_alternative<Operand>(Operand::reference({0, 0, 0, 0, 0}).into_array_top_left()));
}

TEST_F(OperandTest, PromoteSingleBlank) {
  const auto f6 = Operand::reference(Area::cell(5, 5, 0));
  EXPECT_EQ(f6.promote_single_blank(store), f6);  // holds 0
  EXPECT_EQ(Operand::reference(Area::cell(9, 9, 0)).promote_single_blank(store),
            Operand::scalar(Value::empty_result()));
  EXPECT_EQ(Operand::scalar(Value::empty()).promote_single_blank(store), Operand::scalar(Value::empty_result()));
  EXPECT_EQ(Operand::array(Array::scalar(Value::empty())).promote_single_blank(store),
            Operand::scalar(Value::empty_result()));
  const auto empty_array = Operand::array(Array::make(1, 1, {}));
  EXPECT_EQ(empty_array.promote_single_blank(store), empty_array);
  const auto two = Operand::reference({8, 8, 9, 9, 0});
  EXPECT_EQ(two.promote_single_blank(store), two);
}

TEST_F(OperandTest, TransposeInput) {
  Array marked = Array::make(1, 2, {Value::number(1), Value::number(2)});
  marked.first_cell_input = true;
  EXPECT_EQ(Operand::array(marked).transpose_input(store, at(0, 0), false), Operand::scalar(Value::number(1)));
  EXPECT_EQ(Operand::array(marked).transpose_input(store, at(0, 0), true), Operand::array(marked));
  const auto a1_a3 = Operand::reference({0, 0, 0, 2, 0});
  EXPECT_EQ(a1_a3.transpose_input(store, at(3, 1), true),
            Operand::array(Array::make(3, 1, {Value::number(1), Value::number(2), Value::number(3)})));
  EXPECT_EQ(a1_a3.transpose_input(store, at(3, 1), false), Operand::scalar(Value::number(2)));
  EXPECT_EQ(a1_a3.transpose_input(store, at(3, 7), false), Operand::scalar(err(ErrorValue::Value)));
  EXPECT_EQ(Operand::reference(Area::cell(9, 9, 0)).transpose_input(store, at(0, 0), true),
            Operand::scalar(Value::number(0)));
  EXPECT_EQ(Operand::union_of({{0, 0, 0, 0, 0}}).transpose_input(store, at(0, 0), true),
            Operand::scalar(err(ErrorValue::Value)));
}

TEST(Operand, Utf16Length) {
  EXPECT_EQ(Operand::scalar(Value::text("\xF0\x9F\x98\x80")).scalar_text_utf16_len(), 2u);  // 😀
  EXPECT_EQ(Operand::scalar(Value::text("h\xC3\xA9")).scalar_text_utf16_len(), 2u);
  EXPECT_EQ(Operand::scalar(Value::number(1)).scalar_text_utf16_len(), std::nullopt);
  EXPECT_EQ(Operand::reference({}).scalar_text_utf16_len(), std::nullopt);
}

}  // namespace
}  // namespace calc::value
