#pragma once

// The random generator of every stream of a run: xoshiro256++ whose four state words are the
// first four SplitMix64 outputs from a start value. Start values are derived from the run's
// seed by fixed 64-bit arithmetic, so a stream depends only on the seed and its own index.

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <utility>

namespace sim::rng {

// Weyl increment of SplitMix64 (2^64 divided by the golden ratio); the sampler's start values
// are multiples of it too.
inline constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// SplitMix64's output function on an already advanced state word.
[[nodiscard]] constexpr std::uint64_t mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One SplitMix64 step: advances the state and returns the next output.
[[nodiscard]] constexpr std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  state += kGolden;
  return mix(state);
}

class Rng {
 public:
  // A generator whose state words are the first four SplitMix64 outputs from `start`.
  explicit constexpr Rng(std::uint64_t start) noexcept {
    for (auto& word : s_) word = splitmix64(start);
  }

  // A generator with the given state words, taken as they are (a state of all zeros never
  // leaves zero; seeding through `Rng(start)` cannot produce it).
  [[nodiscard]] static constexpr Rng from_state(const std::array<std::uint64_t, 4>& state) noexcept {
    Rng rng(0);
    rng.s_ = state;
    return rng;
  }

  [[nodiscard]] constexpr const std::array<std::uint64_t, 4>& state() const noexcept { return s_; }

  // Next 64-bit output.
  constexpr std::uint64_t next() noexcept {
    const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return result;
  }

  // Uniform double in (0, 1): the top 53 bits of an output scaled by 2^-53; an exact 0 is
  // drawn again, so the result is never 0 (nor 1).
  constexpr double uniform() noexcept {
    for (;;) {
      const std::uint64_t bits = next() >> 11;
      if (bits != 0) return static_cast<double>(bits) * 0x1p-53;
    }
  }

  friend constexpr bool operator==(const Rng&, const Rng&) = default;

 private:
  std::array<std::uint64_t, 4> s_{};
};

// Fisher-Yates shuffle from the top: for m = n down to 2, j = next output mod m, swap the
// items at m-1 and j. Consumes exactly n-1 outputs (none for fewer than two items).
template <class T>
void shuffle(std::span<T> items, Rng& rng) noexcept {
  for (std::size_t m = items.size(); m >= 2; --m) {
    const auto j = static_cast<std::size_t>(rng.next() % m);
    using std::swap;
    swap(items[m - 1], items[j]);
  }
}

}  // namespace sim::rng
