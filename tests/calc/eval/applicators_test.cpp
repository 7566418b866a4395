// Dynamic-array dispatch: argument counts checked before anything is evaluated, and the
// argument readers the array functions share.

#include "calc/eval/applicators.h"
#include "calc/eval/applicator_shape.h"
#include "eval_support.h"

namespace calc::testing {
namespace {

using applicator_shape::Absent;
using applicator_shape::IntArg;

// Each formula is lowered and evaluated, then compared with a whole outcome: an error value for a
// wrong count, or a refusal. The SEQUENCE call around DATEDIF has a valid count, so its argument
// is evaluated and the refusal from inside becomes the outcome of the whole call.
TEST(DynamicArrayDispatch, CountsBeforeEvaluation) {
  Workbook wb;
  const struct {
    const char* formula;
    eval::Outcome<Operand> want;
  } cases[] = {
      {"=TAKE()", Operand::scalar(err(ErrorValue::Value, value::kArgCount))},
      // A function of the signature table answers its count's verdict.
      {"=MMULT(A1:B2)", Operand::scalar(err(ErrorValue::Value, value::kArgCount))},
      {"=SEQUENCE(1,2,3,4,5)", Operand::scalar(err(ErrorValue::Value, value::kArgCount))},
      {"=WRAPROWS(X, 2, 3, 4)", Operand::scalar(err(ErrorValue::Value, value::kArgCount))},  // X is never evaluated
      {"=SEQUENCE(DATEDIF(1,2,\"YD\"))", eval::refuse("DATEDIF unit \"YD\": Excel has no consistent rule for it. The other five units are supported.")},
  };
  for (const auto& c : cases) EXPECT_EQ(wb.operand(c.formula), c.want) << c.formula;
  // An empty result means the call is not handled here, which differs from a call that ran and
  // gave an error.
  const auto& plain = wb.lower("=SUM(A1)");
  EXPECT_FALSE(applicators::eval(plain.root, wb.ctx())) << "not a dynamic-array call";
  EXPECT_EQ(applicators::refuse(ErrorValue::Calc), Array::value_result(err(ErrorValue::Calc)));
}

// The formula is only lowered, and its arguments are read one by one, so its excess of arguments
// for TAKE doesn't matter. Indexes count from 0 at A1:C3, which makes the omitted argument 1 and
// the 1E+300 argument 8.
TEST(DynamicArrayDispatch, IntegerArguments) {
  Workbook wb;
  wb.set("B1", Value::text("2.9"));
  const auto& l = wb.lower("=TAKE(A1:C3,,B1,A9,-1.5,TRUE,\"x\",#N/A,1E+300)");
  const std::span<const lowered::Node> args = l.root.children;
  const auto read = [&](std::size_t i) { return applicator_shape::int_arg(args, i, wb.ctx()).value(); };
  EXPECT_EQ(read(1), IntArg(Absent{})) << "an omitted argument";
  EXPECT_EQ(read(2), IntArg(std::int64_t{2})) << "a number text, truncated";
  EXPECT_EQ(read(3), IntArg(std::int64_t{0})) << "an empty cell";
  // Truncation goes toward zero: -1.5 gives -1, where rounding down would give -2.
  EXPECT_EQ(read(4), IntArg(std::int64_t{-1}));
  EXPECT_EQ(read(5), IntArg(std::int64_t{1}));
  // A text that is no number ends the call with #VALUE!, while an error argument, as in the next
  // check, keeps its own code.
  EXPECT_EQ(read(6), IntArg(applicators::refuse(ErrorValue::Value)));
  EXPECT_EQ(read(7), IntArg(Array::value_result(err(ErrorValue::Na))));
  // 1E+300 is far beyond 64 bits, and converting such a double directly is undefined in C++, so
  // the reader has to clamp it.
  EXPECT_EQ(read(8), IntArg(std::numeric_limits<std::int64_t>::max())) << "saturated";
  EXPECT_EQ(read(9), IntArg(Absent{})) << "past the arguments";
}

TEST(DynamicArrayDispatch, PaddingAndLogicalArguments) {
  Workbook wb;
  const auto& l = wb.lower("=EXPAND(A1, 2, 2, 1/0, \"TRUE\", 0.5, 0)");
  const std::span<const lowered::Node> args = l.root.children;
  // An error is a legitimate padding value, so it comes back as a plain value. The logical reader
  // below wraps the same 1/0 in an array result that ends the call.
  EXPECT_EQ(applicator_shape::pad_arg(args, 3, wb.ctx()).value(), err(ErrorValue::Div0, value::kDivByZero));
  EXPECT_EQ(applicator_shape::pad_arg(args, 9, wb.ctx()).value(), err(ErrorValue::Na)) << "omitted";
  using applicator_shape::BoolArg;
  EXPECT_EQ(applicator_shape::bool_arg(args[4], wb.ctx()).value(), BoolArg(false)) << "a text is not a logical here";
  // Any nonzero number counts as true, without truncating first; 0.5 cut to 0 would read as false.
  EXPECT_EQ(applicator_shape::bool_arg(args[5], wb.ctx()).value(), BoolArg(true));
  EXPECT_EQ(applicator_shape::bool_arg(args[6], wb.ctx()).value(), BoolArg(false));
  // An error ends the call with itself, as int_arg does, instead of reading as FALSE.
  EXPECT_EQ(applicator_shape::bool_arg(args[3], wb.ctx()).value(),
            BoolArg(Array::value_result(err(ErrorValue::Div0, value::kDivByZero))));
}

// A count just short of an integer snaps to it before truncation: 2.9999999 misses 3 by 1e-7 and
// gives 3, but 2.9999 misses by 1e-4 and gives 2.
TEST(DynamicArrayDispatch, NearIntegerCounts) {
  using Counts = std::variant<std::pair<std::uint32_t, std::uint32_t>, Array>;
  EXPECT_EQ(applicator_shape::counts(2.9999999, 3), Counts(std::pair<std::uint32_t, std::uint32_t>{3, 3}));
  EXPECT_EQ(applicator_shape::counts(2.9999, 3), Counts(std::pair<std::uint32_t, std::uint32_t>{2, 3}));
  // This tiny negative becomes 0, and a zero count is #CALC!, not the #VALUE! of a real negative.
  EXPECT_EQ(applicator_shape::counts(-0.0000001, 3), Counts(applicators::refuse(ErrorValue::Calc)));
  // With a negative and a zero together, the negative decides the error.
  EXPECT_EQ(applicator_shape::counts(-1, 0), Counts(applicators::refuse(ErrorValue::Value)));
  EXPECT_EQ(applicator_shape::counts(1048577, 1), Counts(applicators::refuse(ErrorValue::Value)));
  // The upper limit is inclusive: 1048576 passes and one more is #VALUE!.
  EXPECT_EQ(applicator_shape::counts(1048576, 1), Counts(std::pair<std::uint32_t, std::uint32_t>{1048576, 1}));
  EXPECT_EQ(applicator_shape::counts(std::nan(""), 1), Counts(applicators::refuse(ErrorValue::Value)));
}

}  // namespace
}  // namespace calc::testing
