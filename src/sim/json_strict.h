#pragma once
// Internal to sim's .cpp files (it includes nlohmann-json): a JSON reader that refuses what
// nlohmann's own parser lets through silently: repeated keys (it keeps the last) and nesting
// deeper than a record can hold.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace sim::json_strict {

using Json = nlohmann::ordered_json;

// The document, or the reason it does not read ("repeated key \"n\" in forecasts[0].moments").
tl::expected<Json, std::string> parse(std::string_view text, std::size_t max_depth);

// "a.b[3]": the path of a member or an element, for messages.
inline std::string member(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}
inline std::string element(std::string_view path, std::size_t i) {
  return std::string(path) + "[" + std::to_string(i) + "]";
}

}  // namespace sim::json_strict
