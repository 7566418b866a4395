#include "calc/value/decimal_scale.h"

#include <limits>

namespace calc::decimal_scale {

namespace {

__extension__ typedef unsigned __int128 U128;

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

std::optional<Extended> make(std::uint64_t significand, std::int64_t exponent) {
  if (exponent < std::numeric_limits<std::int32_t>::min() || exponent > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return Extended{significand, static_cast<std::int32_t>(exponent)};
}

int bit_width64(std::uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// b × 5^n.
Big times_pow5(Big b, std::uint32_t n) {
  constexpr std::uint32_t k5Pow13 = 1220703125;  // 5^13, the largest power of 5 in 32 bits
  for (; n >= 13; n -= 13) b.mul_small(k5Pow13);
  std::uint32_t rest = 1;
  for (; n > 0; --n) rest *= 5;
  b.mul_small(rest);
  return b;
}

// Rounds the top 64 bits of `big` (bit length L > 64) to nearest, ties to even; gives the
// significand and whether the rounding carried into a new bit.
std::pair<std::uint64_t, bool> round_top(const Big& big, std::uint64_t length) {
  std::uint64_t sig = big.bits_at(length - 64);
  const bool half = big.bit(length - 65);
  const bool sticky = big.any_below(length - 65);
  if (half && (sticky || (sig & 1))) {
    ++sig;
    if (sig == 0) return {kTop, true};
  }
  return {sig, false};
}

// One multiplication of the scaling: the 128-bit product cut back to 64 bits, rounded.
std::optional<Extended> multiply(Extended a, Extended b) {
  const U128 p = static_cast<U128>(a.significand) * b.significand;
  const int shift = (p >> 127) ? 64 : 63;
  std::uint64_t sig = static_cast<std::uint64_t>(p >> shift);
  const U128 rest = p & ((static_cast<U128>(1) << shift) - 1);
  const U128 half = static_cast<U128>(1) << (shift - 1);
  std::int64_t exponent = std::int64_t{a.exponent} + b.exponent + shift - 63;
  if (rest > half || (rest == half && (sig & 1))) {
    ++sig;
    if (sig == 0) {
      sig = kTop;
      ++exponent;
    }
  }
  if ((sig & kTop) == 0) return std::nullopt;
  return make(sig, exponent);
}

}  // namespace

Big Big::of(std::uint64_t v) {
  Big b;
  if (v != 0) b.limbs.push_back(static_cast<std::uint32_t>(v));
  if (v >> 32) b.limbs.push_back(static_cast<std::uint32_t>(v >> 32));
  return b;
}

Big Big::shl(std::span<const std::uint32_t> limbs, std::uint64_t bits) {
  Big out;
  if (limbs.empty()) return out;
  const std::uint64_t words = bits / 32;
  const unsigned rem = static_cast<unsigned>(bits % 32);
  out.limbs.assign(words + limbs.size() + 1, 0);
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    const std::uint64_t v = std::uint64_t{limbs[i]} << rem;
    out.limbs[words + i] |= static_cast<std::uint32_t>(v);
    out.limbs[words + i + 1] |= static_cast<std::uint32_t>(v >> 32);
  }
  out.trim();
  return out;
}

void Big::trim() {
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

std::uint64_t Big::bit_length() const {
  if (limbs.empty()) return 0;
  return (limbs.size() - 1) * 32 + static_cast<std::uint64_t>(bit_width64(limbs.back()));
}

bool Big::bit(std::uint64_t i) const {
  const std::uint64_t w = i / 32;
  return w < limbs.size() && ((limbs[w] >> (i % 32)) & 1u);
}

bool Big::any_below(std::uint64_t i) const {
  const std::uint64_t w = i / 32;
  for (std::uint64_t k = 0; k < w && k < limbs.size(); ++k)
    if (limbs[k] != 0) return true;
  if (w < limbs.size() && (i % 32) != 0 && (limbs[w] & ((1u << (i % 32)) - 1u)) != 0) return true;
  return false;
}

std::uint64_t Big::bits_at(std::uint64_t i) const {
  std::uint64_t v = 0;
  for (unsigned k = 0; k < 64; ++k)
    if (bit(i + k)) v |= std::uint64_t{1} << k;
  return v;
}

void Big::mul_small(std::uint32_t m) {
  std::uint64_t carry = 0;
  for (auto& limb : limbs) {
    const std::uint64_t v = std::uint64_t{limb} * m + carry;
    limb = static_cast<std::uint32_t>(v);
    carry = v >> 32;
  }
  if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
  trim();
}

void Big::sub(const Big& o) {
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    std::int64_t v = std::int64_t{limbs[i]} - borrow - (i < o.limbs.size() ? std::int64_t{o.limbs[i]} : 0);
    borrow = v < 0 ? 1 : 0;
    if (v < 0) v += std::int64_t{1} << 32;
    limbs[i] = static_cast<std::uint32_t>(v);
  }
  trim();
}

int compare(const Big& a, const Big& b) {
  if (a.limbs.size() != b.limbs.size()) return a.limbs.size() < b.limbs.size() ? -1 : 1;
  for (std::size_t i = a.limbs.size(); i-- > 0;)
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
  return 0;
}

std::optional<Extended> direct_significand(std::uint64_t m, std::int32_t p) {
  if (m == 0 || p > kMaxDecimalExponent || p < -kMaxDecimalExponent) return std::nullopt;
  if (p == 0) {
    const int shift = __builtin_clzll(m);
    return Extended{m << shift, 63 - shift};
  }
  if (p >= 0) {
    const Big big = times_pow5(Big::of(m), static_cast<std::uint32_t>(p));
    const std::uint64_t length = big.bit_length();
    std::int64_t exponent = std::int64_t{p} + static_cast<std::int64_t>(length) - 1;
    if (length <= 64) return make(big.bits_at(0) << (64 - length), exponent);
    const auto [sig, carried] = round_top(big, length);
    return make(sig, exponent + (carried ? 1 : 0));
  }
  // m × 10^p = m × 2^k / 5^(−p) × 2^(p − k), with k chosen for a 64-bit quotient.
  const Big divisor = times_pow5(Big::of(1), static_cast<std::uint32_t>(-static_cast<std::int64_t>(p)));
  const Big mb = Big::of(m);
  std::int64_t k = 64 + static_cast<std::int64_t>(divisor.bit_length()) - bit_width64(m);
  Big rest = Big::shl(mb.limbs, static_cast<std::uint64_t>(k));
  if (compare(rest, Big::shl(divisor.limbs, 64)) >= 0) rest = Big::shl(mb.limbs, static_cast<std::uint64_t>(--k));
  std::uint64_t q = 0;
  for (int i = 63; i >= 0; --i) {
    const Big d = Big::shl(divisor.limbs, static_cast<std::uint64_t>(i));
    if (compare(rest, d) >= 0) {
      rest.sub(d);
      q |= std::uint64_t{1} << i;
    }
  }
  std::int64_t exponent = std::int64_t{p} - k + 63;
  const int c = compare(Big::shl(rest.limbs, 1), divisor);
  if (c > 0 || (c == 0 && (q & 1))) {
    ++q;
    if (q == 0) {
      q = kTop;
      ++exponent;
    }
  }
  return make(q, exponent);
}

const PowerTables& power_factor() {
  static const PowerTables tables = [] {
    PowerTables t;
    for (int k = -15; k <= 15; ++k) t.small[k + 15] = direct_significand(1, k);
    for (int j = -21; j <= 21; ++j) t.large[j + 21] = direct_significand(1, 16 * j);
    return t;
  }();
  return tables;
}

std::optional<Extended> from_decimal(std::uint64_t n, std::int32_t t) {
  if (n == 0) return std::nullopt;
  // n itself is exact in 64 bits: normalising it needs no big integers.
  const int shift = __builtin_clzll(n);
  return scale(Extended{n << shift, 63 - shift}, t);
}

std::optional<Extended> scale(Extended x, std::int32_t p) {
  const auto& tables = power_factor();
  const std::int32_t r = p % 16;
  std::optional<Extended> v = x;
  if (r != 0) {
    const auto& f = tables.small[r + 15];
    if (!f) return std::nullopt;
    v = multiply(*v, *f);
    if (!v) return std::nullopt;
  }
  const std::int64_t q = std::int64_t{p} - r;
  if (q != 0) {
    const auto f =
        (q >= -336 && q <= 336) ? tables.large[q / 16 + 21] : direct_significand(1, static_cast<std::int32_t>(q));
    if (!f) return std::nullopt;
    v = multiply(*v, *f);
  }
  return v;
}

}  // namespace calc::decimal_scale
