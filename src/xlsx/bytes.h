#pragma once
// Little-endian fields of binary records, read only where the bytes are there: every read takes
// an offset that may lie anywhere (even past the end) and gives nothing rather than reading past.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace xlsx::bytes {

using Bytes = std::span<const std::uint8_t>;

// Whether `n` bytes start at `at`; sizes are compared in 64 bits so no sum can wrap.
inline bool fits(Bytes b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

inline std::optional<std::uint8_t> u8(Bytes b, std::uint64_t at) {
  if (!fits(b, at, 1)) return std::nullopt;
  return b[static_cast<std::size_t>(at)];
}

inline std::optional<std::uint16_t> u16(Bytes b, std::uint64_t at) {
  if (!fits(b, at, 2)) return std::nullopt;
  const auto i = static_cast<std::size_t>(at);
  return static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
}

inline std::optional<std::uint32_t> u32(Bytes b, std::uint64_t at) {
  if (!fits(b, at, 4)) return std::nullopt;
  const auto i = static_cast<std::size_t>(at);
  return static_cast<std::uint32_t>(b[i]) | (static_cast<std::uint32_t>(b[i + 1]) << 8) |
         (static_cast<std::uint32_t>(b[i + 2]) << 16) | (static_cast<std::uint32_t>(b[i + 3]) << 24);
}

inline std::optional<std::int32_t> i32(Bytes b, std::uint64_t at) {
  const auto v = u32(b, at);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

inline std::optional<double> f64(Bytes b, std::uint64_t at) {
  const auto lo = u32(b, at);
  const auto hi = u32(b, at + 4);
  if (!lo || !hi) return std::nullopt;
  const std::uint64_t bits = (std::uint64_t{*hi} << 32) | *lo;
  double x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// `count` UTF-16LE code units at `at` as UTF-8, each unpaired surrogate replaced by U+FFFD.
std::optional<std::string> utf16(Bytes b, std::uint64_t at, std::uint64_t count);

}  // namespace xlsx::bytes
