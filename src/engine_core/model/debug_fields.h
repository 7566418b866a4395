#pragma once
// The diagnostic text of a record: its type name and every field's name and value, in the
// record's field order ("Table { name: \"Sales\", has_totals: false }"). Texts are quoted,
// optional values show as Some(...) or None, lists in square brackets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_core/reference/books.h"

namespace engine_core::debug_text {

class Fields {
 public:
  explicit Fields(std::string_view type) : out_(type) { out_ += " {"; }

  // A value already written in its diagnostic form.
  Fields& raw(std::string_view name, std::string_view value) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  Fields& text(std::string_view name, std::string_view value) { return raw(name, books::quoted(value)); }
  Fields& flag(std::string_view name, bool value) { return raw(name, value ? "true" : "false"); }
  Fields& number(std::string_view name, std::uint64_t value) { return raw(name, std::to_string(value)); }
  Fields& optional_text(std::string_view name, const std::optional<std::string>& value) {
    return raw(name, value ? "Some(" + books::quoted(*value) + ")" : std::string("None"));
  }
  Fields& texts(std::string_view name, const std::vector<std::string>& values) {
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) list += ", ";
      list += books::quoted(values[i]);
    }
    list += "]";
    return raw(name, list);
  }
  std::string finish() {
    out_ += first_ ? "}" : " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

// "[a, b]" of items already in their diagnostic form.
template <class T, class F>
std::string list(const std::vector<T>& items, F&& debug) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace engine_core::debug_text
