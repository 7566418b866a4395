#include "sim/fail_kinds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>

#include "engine_core/reference/unicode.h"

namespace sim::pipeline {
namespace {

constexpr std::array<std::string_view, 24> kFixed{
    "#BLOCKED!", "#BUSY!",     "#CALC!",       "#CONNECT!",     "#DIV/0!",           "#EXTERNAL!",
    "#FIELD!",   "#GETTING_DATA", "#N/A",      "#NAME?",        "#NULL!",            "#NUM!",
    "#PYTHON!",  "#REF!",      "#SPILL!",      "#UNKNOWN!",     "#VALUE!",           "<empty>",
    "<other>",   "boolean (false)", "boolean (true)", "non-finite (-inf)", "non-finite (NaN)",
    "non-finite (inf)"};

}  // namespace

std::string_view cut_kind(std::string_view kind) noexcept { return engine_core::unicode::cut(kind, kMaxKindBytes); }

bool fixed_kind(std::string_view kind) noexcept {
  return std::find(kFixed.begin(), kFixed.end(), kind) != kFixed.end();
}

namespace {

constexpr std::uint64_t kQuietNaN = 0x7FF8'0000'0000'0000ull;
constexpr std::uint64_t kPayload = 0x0007'FFFF'FFFF'FFFFull;  // the 51 bits below the quiet bit
constexpr std::uint64_t kHashed = std::uint64_t{1} << 50;       // a hashed kind, not a fixed one

std::uint64_t fnv1a(std::string_view s) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::uint64_t code_of_normal(std::string_view kind) noexcept {
  const auto it = std::find(kFixed.begin(), kFixed.end(), kind);
  if (it != kFixed.end()) return static_cast<std::uint64_t>(it - kFixed.begin()) + 1;
  return kHashed | (fnv1a(kind) & (kHashed - 1));
}

}  // namespace

std::string normal_kind(std::string_view text) {
  // Bytes that are not UTF-8 become U+FFFD, so that every kind can be written as JSON text.
  if (engine_core::unicode::is_valid_utf8(text)) return std::string(cut_kind(text));
  return std::string(cut_kind(engine_core::unicode::to_valid_utf8(text)));
}

std::uint64_t kind_code(std::string_view kind) {
  if (fixed_kind(kind)) return code_of_normal(kind);
  return code_of_normal(normal_kind(kind));
}

double failed_value(std::string_view kind) { return std::bit_cast<double>(kQuietNaN | kind_code(kind)); }

KindTable::KindTable(std::span<const std::string> kinds) {
  for (const auto& k : kinds) {
    const std::string text = normal_kind(k);
    if (!fixed_kind(text)) texts_.emplace_back(code_of_normal(text), text);
  }
  std::sort(texts_.begin(), texts_.end());
  texts_.erase(std::unique(texts_.begin(), texts_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               texts_.end());
}

std::string_view KindTable::kind_of(double value) const {
  if (std::isinf(value)) return value > 0 ? "non-finite (inf)" : "non-finite (-inf)";
  const std::uint64_t code = std::bit_cast<std::uint64_t>(value) & kPayload;
  if (code == 0) return kUnknownKind;
  if ((code & kHashed) == 0) return code <= kFixed.size() ? kFixed[code - 1] : kUnknownKind;
  const auto it = std::lower_bound(texts_.begin(), texts_.end(), std::pair<std::uint64_t, std::string>(code, {}),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return it != texts_.end() && it->first == code ? std::string_view(it->second) : kOtherKind;
}

void FailKinds::add(std::string_view text, std::uint64_t n) {
  if (n == 0) return;
  const std::string normal = normal_kind(text);
  const std::string_view kind = normal;
  if (fixed_kind(kind)) {
    counts_[std::string(kind)] += n;
    return;
  }
  if (const auto it = counts_.find(kind); it != counts_.end()) {
    it->second += n;
    return;
  }
  if (others_ == kMaxOtherKinds) {
    // Keep the smallest kinds: the largest kept other kind (or the new one) goes to "<other>".
    auto largest = counts_.end();
    for (auto it = counts_.begin(); it != counts_.end(); ++it)
      if (!fixed_kind(it->first)) largest = it;
    if (largest->first < kind) {
      counts_[std::string(kOtherKind)] += n;
      return;
    }
    counts_[std::string(kOtherKind)] += largest->second;
    counts_.erase(largest);
    --others_;
  }
  counts_.emplace(std::string(kind), n);
  ++others_;
}

void FailKinds::merge(const FailKinds& other) {
  for (const auto& [kind, n] : other.counts_) add(kind, n);
}

std::uint64_t FailKinds::total() const noexcept {
  std::uint64_t sum = 0;
  for (const auto& [kind, n] : counts_) sum += n;
  return sum;
}

bool FailKinds::well_formed() const noexcept {
  std::size_t others = 0;
  for (const auto& [kind, n] : counts_) {
    if (n == 0 || cut_kind(kind).size() != kind.size() || !engine_core::unicode::is_valid_utf8(kind)) return false;
    if (!fixed_kind(kind)) ++others;
  }
  // "<other>" only ever receives a count once the other kinds are full.
  const bool other_ok = !counts_.contains(kOtherKind) || others == kMaxOtherKinds;
  return others == others_ && others <= kMaxOtherKinds && other_ok;
}

}  // namespace sim::pipeline
