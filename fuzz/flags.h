#pragma once
// libFuzzer flags that a target runs with unless the run gives its own, for the targets that
// run the engine on every input. Each input reaches tens of thousands of rarely seen
// features: libFuzzer's entropic scheduling then spends more on the bookkeeping of their
// frequencies than on the input itself (up to four fifths of a run's time), so it is off
// unless -entropic is given. A target may also give each input a time cap (-timeout).
//
// AddressSanitizer holds freed memory back (256 MB by default) so that a use after a free is
// caught; an engine input allocates and frees a few megabytes, so that much quarantine spans
// hundreds of inputs and every allocation then touches fresh pages: a third to a half of a
// run's time went to page faults. 32 MB still spans every input whole. ASAN_OPTIONS of the
// run takes precedence.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "calc/eval/array_bound.h"

// One definition per target: each target includes this header from its one source file.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

namespace fuzz_flags {

// Call from LLVMFuzzerInitialize: puts each "-name=value" of `flags` before the run's own
// arguments unless the run gives one of that name.
inline void with_defaults(int* argc, char*** argv, std::initializer_list<const char*> flags) {
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  for (const char* flag : flags) {
    const std::string_view name(flag, std::strchr(flag, '=') + 1 - flag);
    bool given = false;
    for (int i = 1; i < *argc; ++i) given = given || std::string_view((*argv)[i]).starts_with(name);
    if (!given) args.insert(args.begin() + 1, const_cast<char*>(flag));
  }
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

// What an engine target returns for an input: 0, or -1 (libFuzzer then keeps the input out of
// its corpus) when the input took longer than VANTRIO_FUZZ_KEEP_MS milliseconds, 250 unless
// set (0 keeps every input). An input is run and checked whole either way. Without this a
// corpus fills with inputs that name million-cell arrays: one in a hundred of them took three
// quarters of a run's time, and mutations of them are as slow, so the rate of executions fell
// to a fifth while the cheap inputs around them covered the same code.
class Stopwatch {
 public:
  int verdict() const {
    static const long limit = [] {
      const char* set = std::getenv("VANTRIO_FUZZ_KEEP_MS");
      return set ? std::strtol(set, nullptr, 10) : 250L;
    }();
    const auto took = std::chrono::steady_clock::now() - start_;
    return limit > 0 && took > std::chrono::milliseconds(limit) ? -1 : 0;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Call from LLVMFuzzerInitialize of a target that evaluates formulas: bounds a computed array
// at 250,000 values, or at VANTRIO_FUZZ_MOST_ELEMENTS when set (0 keeps the engine's own
// bound). A whole column computed value by value is a million values: ROW(A:C) given to DISC,
// or MAKEARRAY(2048,2048,…), is a million or four million calls, each a few microseconds
// under the sanitizers, and a workbook is run five times; such an input runs past the
// ten-second cap on linear work that Excel does as well. The fuzzer looks for crashes, wrong
// answers and work out of proportion to what an input computes, which arrays below the bound
// reach as well; the time of arrays near the engine's own bound is the benchmarks' business.
inline void bound_arrays() {
  const char* set = std::getenv("VANTRIO_FUZZ_MOST_ELEMENTS");
  const unsigned long long most = set ? std::strtoull(set, nullptr, 10) : 250000ULL;
  if (most > 0) calc::eval_array::set_most_elements(most);
}

}  // namespace fuzz_flags
