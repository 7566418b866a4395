#include "calc/value/decimal_output.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "calc/value/decimal_input.h"
#include "calc/value/decimal_scale.h"

namespace calc::decimal_output {

namespace {

__extension__ typedef unsigned __int128 U128;

// The 15-digit integer d times 10^e, read back as the nearest double.
double read_back(std::uint64_t d, int e, bool negative) {
  char buf[48];
  char* end = std::to_chars(buf, buf + 24, d).ptr;
  *end++ = 'e';
  end = std::to_chars(end, buf + sizeof buf, e).ptr;
  // A result beyond the largest double reads as an infinity, as the standard reading gives it.
  const double v =
      decimal_input::standard_reading(std::string_view(buf, static_cast<std::size_t>(end - buf))).value_or(0);
  return negative ? -v : v;
}

}  // namespace

std::size_t plain_text_into(double x, char* out) {
  std::size_t o = 0;
  if (std::signbit(x)) out[o++] = '-';
  x = std::fabs(x);
  if (!std::isfinite(x)) {
    const char* word = std::isnan(x) ? "nan" : "inf";
    for (; *word; ++word) out[o++] = *word;
    return o;
  }
  // Shortest round-trip digits from the scientific form, then placed around the point.
  char sci[64];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  char digits[24];
  int count = 0, exponent = 0;
  const char* p = sci;
  for (; p < end && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits[count++] = *p;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  while (count > 1 && digits[count - 1] == '0') --count;
  if (exponent < 0) {
    out[o++] = '0';
    out[o++] = '.';
    for (int i = -1; i > exponent; --i) out[o++] = '0';
    for (int i = 0; i < count; ++i) out[o++] = digits[i];
    return o;
  }
  for (int i = 0; i <= exponent; ++i) out[o++] = i < count ? digits[i] : '0';
  if (count > exponent + 1) {
    out[o++] = '.';
    for (int i = exponent + 1; i < count; ++i) out[o++] = digits[i];
  }
  return o;
}

std::string plain_text(double x) {
  char buf[kPlainTextCapacity];
  return std::string(buf, plain_text_into(x, buf));
}

double round_general(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  if (std::fpclassify(x) == FP_SUBNORMAL) return 0.0;
  const bool negative = std::signbit(x);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(std::fabs(x));
  const std::int64_t biased = static_cast<std::int64_t>(bits >> 52);
  // An estimate of the decimal exponent, at most one too small.
  std::int64_t k = (biased * 39457 - 40325054);
  k = k >= 0 ? k / 131072 : -((-k + 131071) / 131072);

  const decimal_scale::Extended ext{(bits << 11) | (std::uint64_t{1} << 63), static_cast<std::int32_t>(biased - 1023)};
  auto scaled = decimal_scale::scale(ext, static_cast<std::int32_t>(-k - 1));
  if (!scaled) return x;
  while (scaled->exponent >= 0) {
    scaled = decimal_scale::scale(*scaled, -1);
    if (!scaled) return x;
    ++k;
  }
  if (scaled->exponent < -64) return x;
  // |x| = f × 2^-64 × 10^(k + 1), with f a 64-bit fraction.
  std::uint64_t f = scaled->significand >> (-scaled->exponent - 1);
  const std::uint64_t half = f < 0x1999999999999999ULL ? 922 : 9223;
  if (f > UINT64_MAX - half) {
    // The digits round up to the next power of ten (0.99999999999999995 shows as 1).
    return read_back(1, static_cast<int>(k + 1), negative);
  }
  f += half;
  int exponent = static_cast<int>(k) - 14;
  std::uint64_t d = 0;
  int taken = 0;
  while (taken < 15) {
    const U128 p = static_cast<U128>(f) * 10;
    const unsigned digit = static_cast<unsigned>(p >> 64);
    f = static_cast<std::uint64_t>(p);
    if (taken == 0 && digit == 0) {
      --exponent;
      if (f == 0) return x;  // no significant digit at all: cannot happen for a normal number
      continue;
    }
    d = d * 10 + digit;
    ++taken;
  }
  return read_back(d, exponent, negative);
}

}  // namespace calc::decimal_output
