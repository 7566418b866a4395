#pragma once
// Builds BIFF12 bytes for the tests: little-endian fields, wide strings, records with their
// variable-length headers, and formula token streams.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx::testing {

class Bytes {
 public:
  Bytes() = default;
  Bytes(std::initializer_list<std::uint8_t> bytes) : b_(bytes) {}
  explicit Bytes(std::string_view raw) : b_(raw.begin(), raw.end()) {}

  Bytes& u8(std::uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Bytes& f64(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof x);
    return u32(static_cast<std::uint32_t>(bits)).u32(static_cast<std::uint32_t>(bits >> 32));
  }
  // UTF-16 code units of an ASCII or BMP text given as UTF-16 already.
  Bytes& units(std::u16string_view text) {
    for (char16_t c : text) u16(c);
    return *this;
  }
  // A string with a 32-bit count (the record form) or a 16-bit count (the token form).
  Bytes& wide32(std::u16string_view text) { return u32(static_cast<std::uint32_t>(text.size())).units(text); }
  Bytes& wide16(std::u16string_view text) { return u16(static_cast<std::uint16_t>(text.size())).units(text); }
  Bytes& add(const Bytes& other) {
    b_.insert(b_.end(), other.b_.begin(), other.b_.end());
    return *this;
  }
  // A parsed formula: token count, tokens, extra-data count, extra data.
  Bytes& formula(const Bytes& tokens, const Bytes& extra = {}) {
    return u32(static_cast<std::uint32_t>(tokens.size()))
        .add(tokens)
        .u32(static_cast<std::uint32_t>(extra.size()))
        .add(extra);
  }

  std::size_t size() const { return b_.size(); }
  std::span<const std::uint8_t> span() const { return b_; }
  std::string str() const { return {b_.begin(), b_.end()}; }

 private:
  std::vector<std::uint8_t> b_;
};

// One record with its header: the type in one or two bytes, the size in one to four.
inline Bytes record(std::uint16_t type, const Bytes& data) {
  Bytes out;
  if (type < 0x80) {
    out.u8(static_cast<std::uint8_t>(type));
  } else {
    out.u8(static_cast<std::uint8_t>(0x80 | (type & 0x7F))).u8(static_cast<std::uint8_t>(type >> 7));
  }
  std::size_t size = data.size();
  do {
    const auto low = static_cast<std::uint8_t>(size & 0x7F);
    size >>= 7;
    out.u8(size != 0 ? low | 0x80 : low);
  } while (size != 0);
  return out.add(data);
}

// Token streams.
inline Bytes ref(std::uint32_t row, std::uint16_t col, bool row_rel = true, bool col_rel = true,
                 std::uint8_t token = 0x24) {
  return Bytes{token}.u32(row).u16(static_cast<std::uint16_t>(col | (col_rel ? 0x4000 : 0) | (row_rel ? 0x8000 : 0)));
}
inline Bytes area(std::uint32_t r1, std::uint32_t r2, std::uint16_t c1, std::uint16_t c2, std::uint8_t token = 0x25) {
  // Every part relative, as a plain A1:B2 is written.
  return Bytes{token}
      .u32(r1)
      .u32(r2)
      .u16(static_cast<std::uint16_t>(c1 | 0xC000))
      .u16(static_cast<std::uint16_t>(c2 | 0xC000));
}
inline Bytes integer(std::uint16_t v) { return Bytes{0x1E}.u16(v); }
inline Bytes number(double x) { return Bytes{0x1F}.f64(x); }
inline Bytes str(std::u16string_view text) { return Bytes{0x17}.wide16(text); }
inline Bytes func(std::uint16_t id) { return Bytes{0x21}.u16(id); }
inline Bytes funcvar(std::uint8_t count, std::uint16_t id) { return Bytes{0x22}.u8(count).u16(id); }
inline Bytes name(std::uint32_t index) { return Bytes{0x23}.u32(index); }
inline Bytes ref3d(std::uint16_t ixti, std::uint32_t row, std::uint16_t col) {
  return Bytes{0x3A}.u16(ixti).u32(row).u16(static_cast<std::uint16_t>(col | 0xC000));
}

}  // namespace xlsx::testing
