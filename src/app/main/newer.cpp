#include "app/main/newer.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantrio {

namespace {

std::optional<std::vector<std::uint64_t>> parts(std::string_view text) {
  std::vector<std::uint64_t> out;
  for (;;) {
    const std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || part.front() == '+' || part.front() == '-') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool newer(std::string_view a, std::string_view b) {
  const auto x = parts(a);
  const auto y = parts(b);
  if (!x || !y) return false;
  for (std::size_t i = 0; i < x->size() && i < y->size(); ++i)
    if ((*x)[i] != (*y)[i]) return (*x)[i] > (*y)[i];
  return x->size() > y->size();
}

}  // namespace vantrio
