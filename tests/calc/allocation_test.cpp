// The per-trial hot paths (reading texts as numbers, the decimal conversions, operators on
// numbers, visiting a sheet area) allocate nothing once warmed up.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "calc/coerce.h"
#include "calc/decimal_input.h"
#include "calc/decimal_output.h"
#include "calc/eval_operator.h"
#include "calc/quirks.h"
#include "calc/sheet.h"

namespace {
// Counted per thread, so allocations made by other threads during a measurement don't show up in
// it.
thread_local std::size_t allocations = 0;
}  // namespace

// Replaces the global allocator for the whole test binary. Since malloc(0) may return null, a zero
// size asks for one byte; otherwise an empty request could be mistaken for exhausted memory.
void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes must release with free, because the replaced new takes its memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace calc {
namespace {

// Keeps an allocation from being optimised away.
std::atomic<int*> escaped{nullptr};
// Stores the new pointer and deletes the one it displaces, so the latest int stays reachable
// through the atomic.
void benchmark_sink(int* p) { delete escaped.exchange(p); }

// Runs f twice and counts only the second run, so f must be repeatable.
template <class F>
std::size_t allocations_of(F&& f) {
  f();  // warm up: one-time tables and per-thread caches
  const std::size_t before = allocations;
  f();
  return allocations - before;
}

TEST(HotPaths, AllocateNothing) {
  // The counter sees allocations at all.
  ASSERT_GT(allocations_of([] { benchmark_sink(new int(1)); }), 0u);
  const date_parse::DateSettings settings{45000.0, true};
  for (const char* text : {"1234.5", "$1,234.50", "(12)", "12%", "1 1/2", "1/5/2024", "Jan 5, 2024", "10:30 pm",
                           "not a number", "12345678901234567890"})
    EXPECT_EQ(allocations_of([&] { (void)coerce::text_to_number_at(text, settings); }), 0u) << text;
  EXPECT_EQ(allocations_of([] { (void)decimal_input::parse("6.02214076e23"); }), 0u);
  EXPECT_EQ(allocations_of([] { (void)quirks::round_significant(0.1 + 0.2); }), 0u);
  EXPECT_EQ(allocations_of([] { (void)decimal_output::round_general(1.0 / 3); }), 0u);
  EXPECT_EQ(allocations_of([] { (void)quirks::parse_precision(1234.5678); }), 0u);

  // Filled outside the measured lambda, so any storage the sheet needs is not counted.
  sheet::Sheet store;
  for (std::uint32_t r = 0; r < 100; ++r) store.set(0, 0, r, value::Value::number(r));
  const sheet::SheetNames names;
  const auto ctx = sheet::Ctx::for_cell(store, names, 0, {1, 1}, std::nullopt);
  const value::Value three = value::Value::text("3"), four = value::Value::number(4);
  EXPECT_EQ(allocations_of([&] {
              (void)eval_operator::binary_at(engine_core::ast::BinOp::Mul, three, four, ctx, true);
              (void)eval_operator::binary_at(engine_core::ast::BinOp::Lt, three, four, ctx, false);
            }),
            0u);
  double total = 0;
  EXPECT_EQ(allocations_of([&] {
              store.visit({0, 0, 0, 99, 0}, [&](const value::Value& v) {
                if (const auto* n = v.as<double>()) total += *n;
                return value::Flow::Continue;
              });
            }),
            0u);
  // The visitor runs in both passes, so total adds up over warm-up and measurement. A visit that
  // reached no numbers would also allocate nothing; this check rules that out.
  EXPECT_GT(total, 0);
}

}  // namespace
}  // namespace calc
