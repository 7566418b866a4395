#pragma once
// Exact powers of ten on 64-bit significands: the scaling step of the spreadsheet's decimal
// conversion. A number is held as an extended pair (significand with its top bit set, base-2
// exponent), standing for significand × 2^(exponent − 63).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace calc::decimal_scale {

struct Extended {
  std::uint64_t significand = 0;  // top bit set
  std::int32_t exponent = 0;
  friend bool operator==(const Extended&, const Extended&) = default;
};

// An unsigned big integer: 32-bit limbs, least significant first, no leading zero limbs
// (zero is the empty list).
struct Big {
  std::vector<std::uint32_t> limbs;

  static Big of(std::uint64_t v);
  // The integer shifted left by `bits`, trimmed of leading zero limbs.
  static Big shl(std::span<const std::uint32_t> limbs, std::uint64_t bits);

  bool is_zero() const { return limbs.empty(); }
  std::uint64_t bit_length() const;
  bool bit(std::uint64_t i) const;
  // True when any bit below position i is set.
  bool any_below(std::uint64_t i) const;
  // Bits [i, i + 64) as an integer.
  std::uint64_t bits_at(std::uint64_t i) const;
  void mul_small(std::uint32_t m);
  void sub(const Big& o);  // requires *this >= o
  void trim();
  friend int compare(const Big& a, const Big& b);
};

// Exponents of ten beyond this bound are refused: no double is within reach of them, and the
// exact big-integer power would take unbounded time and memory.
inline constexpr std::int32_t kMaxDecimalExponent = 4000;

// m × 10^p, computed exactly and rounded once to 64 bits, ties to even. Nothing for m = 0.
std::optional<Extended> direct_significand(std::uint64_t m, std::int32_t p);
// The extended form of n × 10^t. Nothing for n = 0.
std::optional<Extended> from_decimal(std::uint64_t n, std::int32_t t);
// x × 10^p through the power tables (at most two rounded multiplications).
std::optional<Extended> scale(Extended x, std::int32_t p);

// The process-wide power tables, built once: 10^k for k = −15..15 (entry k + 15) and
// 10^(16j) for j = −21..21 (entry j + 21).
struct PowerTables {
  std::optional<Extended> small[31];
  std::optional<Extended> large[43];
};
const PowerTables& power_factor();

}  // namespace calc::decimal_scale
