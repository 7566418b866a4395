#pragma once
// For .cpp files only (it includes nlohmann-json): a JSON reader that refuses what nlohmann's
// own parser lets through silently: repeated keys (it keeps the last), nesting deeper than a
// record can hold, numbers too large for a float, and texts above the caller's size cap.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace jsonkit {

using Json = nlohmann::ordered_json;

struct Limits {
  std::size_t max_depth = 64;
  std::size_t max_bytes = std::size_t(-1);
};

struct ParseError {
  enum class Kind { syntax, duplicate_key, too_deep, too_long, out_of_range };
  Kind kind;
  std::string key;   // the repeated key, for duplicate_key
  std::string text;  // "repeated key \"n\" in forecasts[0].moments"
};

tl::expected<Json, ParseError> parse(std::string_view text, Limits limits);

// "a.b[3]": the path of a member or an element, for messages.
inline std::string member(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}
inline std::string element(std::string_view path, std::size_t i) {
  return std::string(path) + "[" + std::to_string(i) + "]";
}

}  // namespace jsonkit
