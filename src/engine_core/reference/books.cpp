#include "engine_core/reference/books.h"

#include <fmt/format.h>

#include <unordered_map>

namespace engine_core::books {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash with one compression round per word and three finalisation rounds.
class SipHasher13 {
 public:
  void write(std::string_view bytes) {
    for (unsigned char c : bytes) push(c);
  }
  void push(unsigned char c) {
    tail_ |= std::uint64_t{c} << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
  std::uint64_t finish() {
    const std::uint64_t last = tail_ | (std::uint64_t{length_ & 0xFF} << 56);
    compress(last);
    v2_ ^= 0xFF;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  // Key halves are zero, so the state starts at the constants alone.
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using SheetMap = std::unordered_map<std::string, SheetKey, TransparentHash, std::equal_to<>>;
using BookMap = std::unordered_map<std::string, SheetMap, TransparentHash, std::equal_to<>>;

BookMap& keys() {
  thread_local BookMap table;
  return table;
}

std::shared_ptr<const Key> default_key() {
  static const auto key = std::make_shared<const Key>(Key{{}, {}, key_id({}, {})});
  return key;
}

}  // namespace

std::uint64_t key_id(std::string_view book, std::string_view sheet) {
  SipHasher13 h;
  h.write(book);
  h.push(0xFF);
  h.write(sheet);
  h.push(0xFF);
  return h.finish();
}

std::strong_ordering Key::cmp(const Key& a, const Key& b) {
  if (auto c = a.id <=> b.id; c != 0) return c;
  if (auto c = a.book.compare(b.book); c != 0)
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  if (auto c = a.sheet.compare(b.sheet); c != 0)
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

SheetKey::SheetKey() : key_(default_key()) {}

SheetKey SheetKey::make(std::string_view book, std::string_view sheet) {
  BookMap& table = keys();
  auto b = table.find(book);
  if (b != table.end()) {
    auto s = b->second.find(sheet);
    if (s != b->second.end()) return s->second;
  }
  SheetKey key(std::make_shared<const Key>(Key{std::string(book), std::string(sheet), key_id(book, sheet)}));
  if (b == table.end()) b = table.emplace(std::string(book), SheetMap{}).first;
  b->second.emplace(std::string(sheet), key);
  return key;
}

std::string SheetKey::display() const {
  if (key_->book.empty()) return key_->sheet;
  return fmt::format("[{}]{}", key_->book, key_->sheet);
}

std::string SheetKey::debug() const { return quoted(display()); }

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace engine_core::books
