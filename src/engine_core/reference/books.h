#pragma once
// Sheet keys: the interned identity of one sheet of one workbook.
//
// Every reference, cell and area names its sheet by a key. Keys are interned per thread so
// that the thousands of cells of one sheet share one handle: copying is a reference-count
// increment and comparing two keys of one sheet is a pointer comparison. Keys made on
// different threads are different handles, so equality and order fall back to the names.

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace engine_core::books {

// The identity of one sheet. `sheet` is empty for a key that stands for a whole workbook.
struct Key {
  std::string book;
  std::string sheet;
  std::uint64_t id = 0;  // SipHash-1-3 (zero key) of book, 0xFF, sheet, 0xFF

  // Order: by id, then book bytes, then sheet bytes. Stable across runs, not alphabetical.
  static std::strong_ordering cmp(const Key& a, const Key& b);
};

// SipHash-1-3 with both key halves zero over the bytes of `book`, 0xFF, `sheet`, 0xFF.
std::uint64_t key_id(std::string_view book, std::string_view sheet);

class SheetKey {
 public:
  // The default key: empty workbook and sheet names.
  SheetKey();

  // The interned key of (book, sheet) on this thread; names are taken exactly as given.
  static SheetKey make(std::string_view book, std::string_view sheet);
  // A key with an empty workbook name.
  static SheetKey from(std::string_view sheet) { return make({}, sheet); }

  const std::string& book() const { return key_->book; }
  const std::string& sheet() const { return key_->sheet; }
  std::uint64_t id() const { return key_->id; }
  const Key& key() const { return *key_; }
  bool same_handle(const SheetKey& other) const { return key_ == other.key_; }

  // "[book]sheet", or the sheet alone when the workbook name is empty.
  std::string display() const;
  // The display text as a quoted, escaped text.
  std::string debug() const;

  friend bool operator==(const SheetKey& a, const SheetKey& b) {
    return a.key_ == b.key_ || (a.key_->book == b.key_->book && a.key_->sheet == b.key_->sheet);
  }
  friend std::strong_ordering operator<=>(const SheetKey& a, const SheetKey& b) {
    if (a.key_ == b.key_) return std::strong_ordering::equal;
    return Key::cmp(*a.key_, *b.key_);
  }

 private:
  explicit SheetKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};

// Writes a text as a quoted literal with backslash escapes (quotes, backslashes, control
// characters), the form diagnostics use.
std::string quoted(std::string_view text);

}  // namespace engine_core::books

template <>
struct std::hash<engine_core::books::SheetKey> {
  std::size_t operator()(const engine_core::books::SheetKey& k) const noexcept { return k.id(); }
};
