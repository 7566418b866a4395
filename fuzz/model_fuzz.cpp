// Feeds arbitrary small workbooks through merging, compilation and runs of the engine: each
// input line is one cell, defined name or table in the notation of small_book.h. Nothing may
// crash or hang, a model that compiles runs, two fresh scratches give the same value in
// every cell, a scratch that runs twice gives the same values, and one that ran before agrees
// with a fresh one after an input changes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "flags.h"
#include "small_book.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_flags::with_defaults(argc, argv, {"-entropic=0"});
  fuzz_flags::bound_arrays();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const fuzz_flags::Stopwatch watch;
  auto source = fuzz_book::empty_book();
  fuzz_book::read_lines(std::string_view(reinterpret_cast<const char*>(data), size), source);
  fuzz_book::check_on_worker(std::move(source));
  return watch.verdict();
}
