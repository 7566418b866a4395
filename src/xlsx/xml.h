#pragma once
// The XML layer under every reader of .xlsx parts: a small pull tokenizer over a part held in
// memory, attribute lookup, and the characters that references stand for.
//
// The tokenizer is deliberately plain: it reports start, end and empty-element tags, runs of
// text, and each `&...;` reference in element content as an event of its own. Declarations,
// processing instructions, comments, document types and CDATA sections are skipped. It never
// expands entity declarations and never recurses, so hostile input costs time linear in its size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xlsx::xml {

enum class Event : std::uint8_t {
  Start,      // <name ...>
  End,        // </name>
  Empty,      // <name .../>
  Text,       // characters between tags and references, as written
  Reference,  // &name; in element content; text() is the name between "&" and ";"
  Eof,        // end of input (elements still open are not an error)
  Error,      // malformed markup; every later call returns Error again
};

// The namespaces a prefix can be bound to, as far as the readers care.
enum class Ns : std::uint8_t {
  Main,           // SpreadsheetML main, transitional or strict
  Relationships,  // package relationships
  Other,          // any other namespace, or a prefix that is not declared
};

// One tag as written: the qualified name and the raw text of its attributes.
struct Tag {
  std::string_view name;
  std::string_view attributes;
};

// The name without its prefix: the part after the first ":", or the whole name.
std::string_view local_name(std::string_view qualified);

struct Attribute {
  std::string_view name;  // qualified, as written
  std::string_view raw;   // the value between its quotes, as written
};

// Walks the attributes of a tag in document order. A malformed attribute ends the walk.
class Attributes {
 public:
  explicit Attributes(const Tag& tag) : text_(tag.attributes) {}
  std::optional<Attribute> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text);

  Event next();

  // The tag of the last Start, Empty or End event (an End tag has no attributes).
  const Tag& tag() const { return tag_; }
  // The characters of the last Text event, or the name of the last Reference event.
  std::string_view text() const { return text_; }

  // Whether the current tag is the element `name` of namespace `ns`: written without a prefix
  // and equal to `name`, or written with a prefix declared for `ns` and with `name` as its
  // local name. Some producers write SpreadsheetML as <x:c>; elements of other namespaces
  // (the x14:, xm: elements of extension lists) never match.
  bool is(std::string_view name, Ns ns = Ns::Main) const;

 private:
  Event fail();
  bool skip_markup();  // comments, CDATA, declarations, document types; false on an unclosed one
  std::string_view name_at(std::size_t& i) const;  // the tag name starting at i; i moves past it
  Event read_end_tag();
  Event read_start_tag();
  void bind_prefixes(std::size_t depth);
  void unbind(std::size_t depth);
  Ns prefix_ns(std::string_view qualified) const;

  std::string_view in_;
  std::size_t pos_ = 0;
  bool finished_ = false;
  Event last_ = Event::Eof;
  Tag tag_;
  std::string_view text_;
  Ns tag_ns_ = Ns::Other;   // namespace of the current tag's prefix (unused when it has none)
  std::size_t unbind_ = 0;  // depth whose prefix declarations end before the next event
  std::vector<std::string_view> open_;
  // Prefix declarations in scope: each prefix's bindings innermost last, and the order in
  // which they were made with their depths, to undo them when their element ends.
  std::unordered_map<std::string_view, std::vector<Ns>> scope_;
  std::vector<std::pair<std::string_view, std::size_t>> declared_;
};

}  // namespace xlsx::xml

namespace xlsx {

// The value of the first attribute whose qualified name equals `name`, read as UTF-8 (invalid
// sequences become U+FFFD) with its predefined-entity and character references replaced; when
// any reference cannot be replaced the value is returned with every reference as written.
std::optional<std::string> attr(const xml::Tag& tag, std::string_view name);

// An attribute value as `attr` gives it, from its raw text.
std::string attr_value(std::string_view raw);

// The raw values of the first attributes with each of these qualified names, found in one walk
// over the tag's attributes.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> raw_attrs(const xml::Tag& tag,
                                                         const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string_view>, N> out;
  xml::Attributes attributes(tag);
  while (const auto a = attributes.next()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (a->name == names[i]) {
        if (!out[i]) out[i] = a->raw;
        break;
      }
    }
  }
  return out;
}

// `attr_value` of a raw value when there is one.
inline std::optional<std::string> attr_value(const std::optional<std::string_view>& raw) {
  if (!raw) return std::nullopt;
  return attr_value(*raw);
}

// The value of the first attribute named `name`, as written (invalid UTF-8 becomes U+FFFD).
std::optional<std::string> attr_raw(const xml::Tag& tag, std::string_view name);

// The character a general reference stands for: the five predefined entities (case-sensitive)
// and decimal or hexadecimal character references naming a Unicode scalar value (U+0000
// included). Anything else stands for nothing.
std::optional<char32_t> resolve_entity(std::string_view name);

// Replaces the references of an attribute value; nothing when one of them cannot be replaced.
std::optional<std::string> replace_references(std::string_view text);

// The value of a hexadecimal digit (either case), or -1.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads decimal digits with an optional leading "+" (no spaces, no "-") into T; nothing on
// any other text or on overflow.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    if (value > (static_cast<T>(-1) - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

}  // namespace xlsx
