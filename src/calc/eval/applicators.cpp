#include "calc/eval/applicators.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "calc/eval/lowered.h"
#include "calc/eval/routes.h"
#include "engine_core/reference/unicode.h"

namespace calc::applicators {

namespace {

// Sorted by bytes, so that a binary search applies (MMULT < MODE.MULT < MUNIT).
constexpr std::array<std::string_view, 39> kNames = {
    "BYCOL",     "BYROW",     "CHOOSECOLS", "CHOOSEROWS", "COLUMN",    "DROP",      "EXPAND", "FILTER",
    "FREQUENCY", "GROWTH",    "HSTACK",     "LINEST",     "LOGEST",    "MAKEARRAY", "MAP",    "MINVERSE",
    "MMULT",     "MODE.MULT", "MUNIT",      "RANDARRAY",  "REDUCE",    "REGEXEXTRACT", "ROW", "SCAN", "SEQUENCE",
    "SINGLE",    "SORT",      "SORTBY",     "TAKE",       "TEXTSPLIT", "TOCOL",     "TOROW",  "TRANSPOSE",
    "TREND",     "TRIMRANGE", "UNIQUE",     "VSTACK",     "WRAPCOLS",  "WRAPROWS"};

constexpr std::size_t kLongestName = 64;

// The argument counts each implementation accepts; kAny where its own Part decides.
constexpr std::uint16_t kAny = 0xFFFF;
struct Arity {
  std::string_view name;
  std::uint16_t min;
  std::uint16_t max;
};
constexpr Arity kArities[] = {{"BYCOL", kAny, kAny},   {"BYROW", kAny, kAny},     {"CHOOSECOLS", 2, kAny},
                              {"CHOOSEROWS", 2, kAny}, {"COLUMN", 0, 1},          {"DROP", 2, 3},
                              {"EXPAND", 2, 4},        {"FILTER", kAny, kAny},    {"FREQUENCY", kAny, kAny},
                              {"GROWTH", 1, 4},        {"HSTACK", 1, kAny},       {"LINEST", 1, 4},
                              {"LOGEST", 1, 4},        {"MAKEARRAY", kAny, kAny}, {"MAP", kAny, kAny},
                              {"MINVERSE", 1, 1},      {"MMULT", 2, 2},           {"MODE.MULT", kAny, kAny},
                              {"MUNIT", 1, 1},         {"RANDARRAY", kAny, kAny}, {"REDUCE", kAny, kAny},
                              {"REGEXEXTRACT", 2, 4},
                              {"ROW", 0, 1},           {"SCAN", kAny, kAny},      {"SEQUENCE", 1, 4},
                              {"SINGLE", 1, 1},        {"SORT", kAny, kAny},      {"SORTBY", kAny, kAny},
                              {"TAKE", 2, 3},          {"TEXTSPLIT", 2, 6},       {"TOCOL", 1, 3},
                              {"TOROW", 1, 3},         {"TRANSPOSE", 1, 1},       {"TREND", 1, 4},
                              {"TRIMRANGE", 1, 3},     {"UNIQUE", kAny, kAny},    {"VSTACK", 1, kAny},
                              {"WRAPCOLS", 2, 3},      {"WRAPROWS", 2, 3}};

bool accepts(const Arity& a, std::size_t count) {
  if (a.min == kAny) return true;
  return count >= a.min && (a.max == kAny || count <= a.max);
}

}  // namespace

bool is_applicator(std::string_view name) {
  if (name.size() > kLongestName) return false;
  std::array<char, kLongestName> buf{};
  std::string_view key = name;
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    std::transform(name.begin(), name.end(), buf.begin(), [](char c) { return engine_core::unicode::ascii_upper(c); });
    key = std::string_view(buf.data(), name.size());
  }
  return std::binary_search(kNames.begin(), kNames.end(), key);
}

bool materializes_lambda_array(std::string_view name) {
  namespace u = engine_core::unicode;
  for (std::string_view n : {"MAP", "SCAN", "BYROW", "BYCOL", "MAKEARRAY"})
    if (name.size() == n.size() && u::ascii_iequal(name, n)) return true;
  return false;
}

value::Array refuse(value::ErrorValue kind) { return value::Array::value_result(value::Value::error(kind)); }

std::optional<eval::Outcome<value::Array>> eval(const lowered::Node& node, const sheet::Ctx& ctx, bool keep_stacked) {
  const lowered::CallInfo* info = node.call.get();
  if (!info || !info->applicator) return std::nullopt;
  const std::size_t count = node.children.size();
  for (const Arity& a : kArities) {
    if (a.name != info->name) continue;
    if (!accepts(a, count)) return refuse(value::ErrorValue::Value);
    break;
  }
  if (info->name == "RANDARRAY") return random::randarray(node, ctx);
  if (info->name == "REGEXEXTRACT") return text_format::regexextract_array(node, ctx);
  if (info->name == "ROW" || info->name == "COLUMN")
    return lookup_reference::row_column_array(node, ctx, info->name == "ROW");
  auto result = dynamic_array::call(info->name, node, ctx);
  if (!keep_stacked && result && result->stacked) return applicator_shape::lay_out_stacked(*result);
  return result;
}

}  // namespace calc::applicators
