// Feeds arbitrary formula text through parsing, lowering and evaluation over a small filled
// sheet, as a plain, a legacy array and a dynamic-array formula, and through the discovery
// of dynamic references. Nothing may crash, and evaluating twice gives the same outcome.
// Evaluation runs on a worker's stack, as in a run: the parser admits trees far deeper than
// a default thread stack holds.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "calc/eval/eval.h"
#include "calc/eval/eval_reference.h"
#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/sheet/volatiles.h"
#include "engine_core/model/book_set.h"
#include "engine_core/text/parser.h"
#include "flags.h"
#include "worker_thread.h"

using namespace calc;

namespace {

struct Half final : volatiles::RandomSource {
  double uniform(std::uint64_t, const volatiles::Draw& d) const override { return (d.site % 10) / 10.0; }
};

// The names and the filled sheet every input is evaluated over, built once.
struct Fixture {
  sheet::SheetNames names;
  sheet::Sheet cells;
};

const Fixture& fixture() {
  static const Fixture* const f = [] {
    auto books = std::make_shared<engine_core::books::Books>();
    engine_core::books::Book book;
    book.name = "Book1.xlsx";
    book.sheets = {"Sheet1", "Sheet2"};
    book.names.emplace("RATE", engine_core::ast::Expr::number(0.5));
    books->books.push_back(std::move(book));
    auto* out = new Fixture{sheet::SheetNames::with_books(books), {}};
    for (std::uint32_t r = 0; r < 4; ++r) {
      out->cells.set(0, 0, r, value::Value::number(r + 1.5));
      out->cells.set(0, 1, r, value::Value::text(r % 2 ? "B2" : "x"));
      out->cells.set(1, 2, r, value::Value::logical(r % 2 == 0));
    }
    out->cells.set(0, 3, 0, value::Value::error(value::ErrorValue::Na));
    return out;
  }();
  return *f;
}

void evaluate(std::string_view text) {
  auto tree = engine_core::parser::parse(text);
  if (!tree) return;
  const sheet::SheetNames& names = fixture().names;
  const sheet::Sheet cells = fixture().cells;  // each input reads its own copy
  volatiles::Env env;
  env.volatiles.random = std::make_shared<Half>();
  env.memo_slots = 4;
  const auto lowered =
      lowered::Lowered::build(std::make_shared<const engine_core::ast::Expr>(std::move(*tree)), names, 0);
  // Each evaluation is a run of its own, as each trial is: a memo slot holds what this run
  // stored. Slots are the compiler's, one per expression; text may spell out one slot for
  // two expressions, which within one run hands the second what the first stored.
  std::uint32_t generation = 0;
  for (auto entry :
       {engine_core::entry::Entry::Plain, engine_core::entry::Entry::Cse, engine_core::entry::Entry::Dynamic}) {
    sheet::Ctx ctx = sheet::Ctx::for_cell(cells, names, 0, {4, 2}, 45000.0);
    ctx.entry = entry;
    ctx.env = &env;
    env.start_run(++generation);
    env.start_step({4, 2, 0});
    const auto first = eval::eval_formula_shaped(lowered.root, ctx, lowered.root.has(lowered::kBuildsArray));
    env.start_run(++generation);
    env.start_step({4, 2, 0});
    const auto again = eval::eval_formula_shaped(lowered.root, ctx, lowered.root.has(lowered::kBuildsArray));
    if (first.has_value() != again.has_value()) std::abort();
    std::vector<value::Area> areas;
    (void)eval_reference::dynamic_areas(lowered.root, ctx, areas);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_flags::with_defaults(argc, argv, {"-entropic=0"});
  fuzz_flags::bound_arrays();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_flags::Stopwatch watch;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz_worker::on_worker([&] { evaluate(input); });
  return watch.verdict();
}
