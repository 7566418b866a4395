/*
 * Turns values into string keys so that an exact match costs one hash lookup instead of a scan.
 * Building and searching both go through key_of, which alone decides which values count as equal.
 */
#include "calc/lookup_approximate.h"

#include <cstring>

#include <fmt/format.h>

#include "engine_core/unicode.h"

namespace calc::lookup_approximate {

std::optional<std::string> ExactIndex::key_of(const value::Value& v) {
  std::string key;
  switch (v.kind()) {
    case value::Value::Kind::Number: {
      double x = *v.as<double>();
      // The key holds the raw bytes of the number, and the two zeros differ in their sign bit.
      if (x == 0) x = 0;  // -0 finds 0
      key.resize(1 + sizeof x);
      // The leading letter keeps the kinds apart: the text "T" becomes "tT" and the logical TRUE
      // becomes "bT".
      key[0] = 'n';
      std::memcpy(key.data() + 1, &x, sizeof x);
      return key;
    }
    case value::Value::Kind::Text: return "t" + engine_core::unicode::upper(v.as<value::Text>()->view());
    case value::Value::Kind::Logical: return std::string(*v.as<bool>() ? "bT" : "bF");
    default: return std::nullopt;
  }
}

std::shared_ptr<const ExactIndex> ExactIndex::build(std::span<const value::Value> values) {
  auto index = std::make_shared<ExactIndex>();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto key = key_of(values[i])) index->positions_.try_emplace(std::move(*key), i);
  return index;
}

std::optional<std::size_t> ExactIndex::find(const value::Value& v) const {
  const auto key = key_of(v);
  if (!key) return std::nullopt;
  const auto it = positions_.find(*key);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

eval::Outcome<std::variant<std::pair<std::uint64_t, std::uint64_t>, value::Value>> vlookup_pick(
    std::string_view name, std::span<const value::Operand>, const sheet::Ctx&) {
  return eval::refuse(fmt::format("{} is not supported yet", name));
}

}  // namespace calc::lookup_approximate
