// Batched writes and descriptions; see batches.h.

#include "app/convert/batches.h"

#include <fmt/format.h>

namespace vantrio::convert {
namespace {

std::size_t wire_size(const excel::Edit& e) {
  return e.book.size() + e.sheet.size() + e.cell.size() + e.expected.size() + e.formula.size() + e.what.size() + 6;
}

}  // namespace

std::vector<std::vector<excel::Edit>> batches(std::string_view book, const std::vector<wasmapi::importplan::Write>& writes,
                                              std::span<const std::pair<std::size_t, std::size_t>> together,
                                              std::size_t budget) {
  std::vector<std::vector<excel::Edit>> out;
  std::size_t used = 0;
  std::size_t run = 0;  // the next run of `together` not yet reached
  std::size_t i = 0;
  while (i < writes.size()) {
    while (run < together.size() && together[run].first + together[run].second <= i) ++run;
    // The unit sent whole: one write, or a run that must not be split.
    std::size_t count = 1;
    if (run < together.size() && together[run].first == i) count = std::min(together[run].second, writes.size() - i);
    std::vector<excel::Edit> unit;
    std::size_t bytes = 0;
    for (std::size_t k = i; k < i + count; ++k) {
      const auto& w = writes[k];
      unit.push_back(excel::Edit{std::string(book), w.sheet, w.cell, w.expected, w.formula, w.what});
      bytes += wire_size(unit.back());
    }
    if (out.empty() || (used + bytes > budget && !out.back().empty())) {
      out.emplace_back();
      used = 0;
    }
    for (auto& e : unit) out.back().push_back(std::move(e));
    used += bytes;
    i += count;
  }
  return out;
}

tl::expected<void, std::string> apply_all(const std::vector<std::vector<excel::Edit>>& batches,
                                          const excel::Runner& runner) {
  std::size_t total = 0;
  for (const auto& b : batches) total += b.size();
  std::size_t written = 0;
  for (const auto& b : batches) {
    auto applied = excel::apply(b, runner);
    if (!applied) {
      if (written == 0) return tl::make_unexpected(applied.error());
      return tl::make_unexpected(fmt::format("{} ({} of the {} cells had been written before this; doing it again is safe)",
                                             applied.error(), written, total));
    }
    written += b.size();
  }
  return {};
}

tl::expected<std::vector<tl::expected<excel::Described, std::string>>, std::string> describe_all(
    std::string_view book, const std::vector<std::pair<std::string, std::string>>& cells, const excel::Runner& runner,
    std::size_t budget) {
  std::vector<tl::expected<excel::Described, std::string>> out;
  out.reserve(cells.size());
  std::size_t i = 0;
  while (i < cells.size()) {
    std::vector<std::pair<std::string, std::string>> batch;
    std::size_t used = book.size();
    while (i < cells.size()) {
      // Each cell travels as two arguments, and every argument costs its pointer too.
      const std::size_t bytes = cells[i].first.size() + cells[i].second.size() + 2 + 2 * sizeof(char*);
      if (!batch.empty() && used + bytes > budget) break;
      batch.push_back(cells[i++]);
      used += bytes;
    }
    auto described = excel::describe_many(book, batch, runner);
    if (!described) return tl::make_unexpected(described.error());
    for (auto& d : *described) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace vantrio::convert
