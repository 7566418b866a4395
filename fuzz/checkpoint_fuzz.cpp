// Checkpoint state text from outside: raw bytes, and real states (fresh, in the pilots, knotted
// with tails, knotted with every value on a knot) mutated byte by byte. Whatever reads must then fold a block and answer every
// query without a fault, write the same text it would read back, and read that text again.
// The precision rule and sample readers get the raw bytes too.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/precision.h"
#include "sim/rng.h"
#include "sim/streaming.h"

using namespace sim::streaming;

namespace {

constexpr std::size_t kForecasts = 2;
constexpr std::size_t kAssumptions = 2;

// Trials of a run with a long-tailed forecast and a failing, overflowing one; with `few`, the
// first forecast takes a few dozen values, so its knots hold every value exactly.
Block block_at(std::uint64_t start, std::uint64_t n, std::uint64_t seed, bool few = false) {
  sim::rng::Rng g(seed);
  Block b;
  b.start = start;
  b.values.assign(kForecasts, {});
  b.fail_kinds.resize(kForecasts);
  b.draws.assign(kAssumptions, {});
  b.ranks.assign(kAssumptions, {});
  for (std::uint64_t j = 0; j < n; ++j) {
    const double u = g.uniform();
    for (std::size_t a = 0; a < kAssumptions; ++a) {
      b.draws[a].push_back(u * 3 + static_cast<double>(a));
      b.ranks[a].push_back(a ? 1 - u : u);
    }
    const double tailed = std::exp(8 * (u - 0.5)) * (u < 0.2 ? -1 : 1);
    b.values[0].push_back(few ? std::round(tailed * 4) : tailed);
    if ((start + j) % 5 == 1) {
      b.values[1].push_back(std::numeric_limits<double>::quiet_NaN());
      b.fail_kinds[1].add((start + j) % 2 ? "#N/A" : "kind " + std::to_string(j % 150), 1);
    } else {
      b.values[1].push_back((start + j) % 997 == 0 ? 1e300 : u);
    }
  }
  return b;
}

std::string state_after(std::uint64_t trials, bool few = false) {
  Run run = Run::make(kForecasts, kAssumptions);
  std::uint64_t seed = 1;
  while (run.folded < trials) {
    const std::uint64_t n = std::min<std::uint64_t>(kBlockTrials, trials - run.folded);
    if (!run.fold(block_at(run.folded, n, seed++, few))) std::abort();
  }
  run.judged = trials / 2;
  return write_state(run);
}

const std::vector<std::string>& states() {
  static const std::vector<std::string> texts = {state_after(0), state_after(37), state_after(12'000),
                                                 state_after(kQuantilePilot + 3'000),
                                                 state_after(kQuantilePilot + 3'000, true)};
  return texts;
}

// Reads the data as edits of a state: (3 bytes of position, an operation, a byte) each.
std::string mutated(const std::string& from, const std::uint8_t* data, std::size_t size) {
  std::string text = from;
  for (std::size_t i = 0; i + 5 <= size && i < 5 * 64; i += 5) {
    if (text.empty()) break;
    const std::size_t at = (std::size_t{data[i]} << 16 | std::size_t{data[i + 1]} << 8 | data[i + 2]) % text.size();
    const char byte = static_cast<char>(data[i + 4]);
    switch (data[i + 3] % 4) {
      case 0: text[at] = byte; break;
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
      case 2: text.erase(at, 1 + data[i + 4] % 8); break;
      default: {
        // A digit run replaced by a chosen number: counts, lengths and indices at their limits.
        static const char* const numbers[] = {"0", "-1", "1e308", "18446744073709551615", "262144", "4097",
                                              "99999", "100000", "0.5", "null", "\"inf\"", "\"NaN\"", "2046",
                                              "4096", "32768", "8"};
        std::size_t end = at;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                     text[end] == 'e' || text[end] == '-'))
          ++end;
        text.replace(at, end - at, numbers[static_cast<std::uint8_t>(byte) % std::size(numbers)]);
      }
    }
  }
  return text;
}

void exercise(Run& run, std::uint64_t seed) {
  // Queries before and after a fold; none may fault, trap or hang.
  const auto ask = [&] {
    for (Forecast& f : run.forecasts) {
      for (double p : {0.0, 0.01, 0.5, 0.975, 1.0, -1.0, 2.0, std::numeric_limits<double>::quiet_NaN()}) {
        (void)f.quantiles.percentile(p);
        (void)f.quantiles.relative_half_width(p);
      }
      const std::uint64_t n = f.quantiles.size();
      (void)f.quantiles.order(0);
      if (n > 0) (void)f.quantiles.order(n - 1);
      (void)f.quantiles.order(n);
      (void)f.sensitivity.estimates();
    }
    (void)run.judge(sim::precision::Rule{{sim::precision::Mean{}}, 5});
    (void)run.judge(sim::precision::Rule{{sim::precision::Percentile{90}}, 5});
  };
  ask();
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - run.folded;
  (void)run.fold(block_at(run.folded, std::min<std::uint64_t>(room, 64), seed));
  ask();
  const std::string text = write_state(run);
  const auto again = read_state(text, kForecasts, kAssumptions);
  if (!again || write_state(*again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  std::string text;
  if (mode % 2 == 0) {
    text.assign(reinterpret_cast<const char*>(data), size);
    (void)sim::precision::read_rule(text);
    if (auto s = read_sample(text)) {
      Sample sample = std::move(*s);
      sample.push(sample.trials.empty() ? 0 : sample.trials.back() + sample.stride, std::span<const double>(),
                  std::span<const double>());
    }
  } else {
    text = mutated(states()[(mode >> 1) % states().size()], data, size);
  }
  if (auto run = read_state(text, kForecasts, kAssumptions)) exercise(*run, mode);
  return 0;
}
