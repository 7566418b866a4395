// The volatile environment: draws named the same way in every trial, INFO and
// CELL("filename") answered from the session snapshot, memo slots valid for one run only and
// bounded by the model's count, and exact-match indexes of memoised arrays.

#include "calc/sheet/volatiles.h"
#include "calc/functions/lookup/lookup_approximate.h"
#include "eval_support.h"

namespace calc::testing {
namespace {

using volatiles::Draw;
using volatiles::Env;

// Records every draw it answers.
struct RecordingSource final : volatiles::RandomSource {
  mutable std::vector<std::pair<std::uint64_t, Draw>> seen;
  double uniform(std::uint64_t trial, const Draw& d) const override {
    seen.emplace_back(trial, d);
    return 0.25;
  }
};

TEST(VolatileEnvironment, DrawsAreNamedByCellSiteAndOrdinal) {
  auto source = std::make_shared<RecordingSource>();
  Env env;
  env.volatiles.random = source;
  env.trial = 7;
  const value::CellId cell{2, 4, 1};
  env.start_step(cell);
  env.record.emplace();
  env.site = 3;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(env.uniform(), 0.25);
  env.site = 5;
  EXPECT_EQ(env.uniform(), 0.25);
  const std::vector<Draw> expected = {{cell, 3, 0}, {cell, 3, 1}, {cell, 3, 2}, {cell, 5, 0}};
  EXPECT_EQ(*env.record, expected);
  ASSERT_EQ(source->seen.size(), 4u);
  EXPECT_EQ(source->seen[0].first, 7u);

  // The cell evaluated again in the same run starts again from ordinal 0.
  env.start_step(cell);
  env.site = 3;
  env.uniform();
  EXPECT_EQ(source->seen.back().second, (Draw{cell, 3, 0}));
}

TEST(VolatileEnvironment, NoDrawWithoutASourceOrACell) {
  Env env;
  env.start_step({0, 0, 0});
  EXPECT_FALSE(env.uniform());
  EXPECT_TRUE(env.counters.empty());
  env.volatiles.random = std::make_shared<RecordingSource>();
  env.cell.reset();
  EXPECT_FALSE(env.uniform());
  EXPECT_TRUE(env.counters.empty());
}

TEST(VolatileEnvironment, InfoAnswersByLowerCaseKey) {
  Env env;
  EXPECT_FALSE(env.info("system")) << "no snapshot was taken";
  env.volatiles.info.emplace();
  env.volatiles.info->emplace("osversion", Value::text("Mac OS 14"));
  const auto hit = env.info("OSVERSION");
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ(**hit, txt("Mac OS 14"));
  const auto miss = env.info("numfile");
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss) << "a snapshot without the key answers absent";
}

TEST(VolatileEnvironment, CellFilenameAnswers) {
  volatiles::FileNames names;
  names.default_file = volatiles::FileName{"/Users/me/[Model.xlsx]", "Model.xlsx", std::nullopt};
  names.files.push_back({"/Users/me/[Other.xlsx]", "Other.xlsx", std::nullopt});
  names.files.push_back({"", "Blank.xlsx", std::nullopt});
  EXPECT_EQ(names.answer("", "Inputs"), "/Users/me/[Model.xlsx]Inputs");
  EXPECT_EQ(names.answer("model.XLSX", "Inputs"), "/Users/me/[Model.xlsx]Inputs");
  EXPECT_EQ(names.answer("other.xlsx", "S"), "/Users/me/[Other.xlsx]S");
  EXPECT_EQ(names.answer("Blank.xlsx", "S"), "") << "an entry without prefix answers the empty text";
  EXPECT_EQ(names.answer("Nobody.xlsx", "S"), std::nullopt);

  volatiles::FileNames listed;
  listed.files.push_back({"/x/[First.xlsx]", "First.xlsx", std::nullopt});
  EXPECT_EQ(listed.answer("", "S"), "/x/[First.xlsx]S") << "without a default the first entry answers";
}

TEST(VolatileEnvironment, SessionCalls) {
  namespace ast = engine_core::ast;
  const ast::Expr filename = ast::Expr::text("FileName");
  const ast::Expr address = ast::Expr::text("address");
  EXPECT_EQ(volatiles::session_call_with("_xlfn.NOW", nullptr), "NOW");
  EXPECT_EQ(volatiles::session_call_with("today", nullptr), "TODAY");
  EXPECT_EQ(volatiles::session_call_with("INFO", &address), "INFO");
  EXPECT_EQ(volatiles::session_call_with("CELL", &filename), "CELL");
  EXPECT_EQ(volatiles::session_call_with("CELL", &address), std::nullopt);
  EXPECT_EQ(volatiles::session_call_with("CELL", nullptr), std::nullopt);
  EXPECT_EQ(volatiles::session_call_with("RAND", nullptr), std::nullopt);
}

TEST(VolatileEnvironment, MemoSlotsLastOneRun) {
  Env env;
  env.memo_slots = 4;
  env.start_run(1);
  env.memoize(2, Operand::scalar(num(5)));
  ASSERT_TRUE(env.memo(2));
  EXPECT_EQ(*env.memo(2), Operand::scalar(num(5)));
  EXPECT_FALSE(env.memo(3));
  EXPECT_FALSE(env.memo(99)) << "a slot beyond the list";
  env.start_run(2);
  EXPECT_FALSE(env.memo(2)) << "stored in the previous run";
}

TEST(VolatileEnvironment, SlotsBeyondTheModelsCountAreNeverStored) {
  // A slot number written in workbook text must not make the table grow without bound.
  Env env;
  env.memo_slots = 2;
  env.memoize(1, Operand::scalar(num(1)));
  env.memoize(std::uint64_t{1} << 60, Operand::scalar(num(2)));
  env.memoize_array(~std::uint64_t{0}, Array::scalar(num(3)));
  EXPECT_TRUE(env.memo(1));
  EXPECT_FALSE(env.memo(std::uint64_t{1} << 60));
  EXPECT_FALSE(env.memo_array(~std::uint64_t{0}));
}

TEST(VolatileEnvironment, ExactIndexOnlyForMemoisedArrays) {
  Env env;
  env.memo_slots = 2;
  env.start_run(1);
  const Array memoised = arr(3, 1, {num(4), txt("b"), num(4)});
  env.memoize_array(0, memoised);
  const auto index = env.exact_index(memoised, &lookup_approximate::build_exact_index);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->position(num(4)), 0u);
  EXPECT_EQ(index->position(txt("B")), 1u);
  EXPECT_EQ(index->position(num(5)), std::nullopt);
  EXPECT_EQ(env.exact_index(memoised, &lookup_approximate::build_exact_index), index) << "built once per run";

  const Array held = arr(1, 2, {num(1), num(2)});
  env.memoize(1, Operand::array(held));
  EXPECT_TRUE(env.exact_index(held, &lookup_approximate::build_exact_index));

  EXPECT_FALSE(env.exact_index(arr(1, 1, {num(1)}), &lookup_approximate::build_exact_index)) << "an array no slot holds";
  env.start_run(2);
  EXPECT_FALSE(env.exact_index(memoised, &lookup_approximate::build_exact_index)) << "the slot is stale in the next run";
}

TEST(VolatileEnvironment, CopiesShareTheRandomSource) {
  volatiles::Volatiles v;
  v.random = std::make_shared<RecordingSource>();
  v.clock = 45000.5;
  const auto copy = v.clone();
  EXPECT_EQ(copy.random, v.random);
  EXPECT_EQ(v.random.use_count(), 2);
  EXPECT_EQ(copy.clock, 45000.5);
}

}  // namespace
}  // namespace calc::testing
