#include "app/cli/dumpfiles.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/files/files.h"
#include "app/wire/wire.h"

namespace vantrio::cli {
namespace {

constexpr std::string_view kNotANumber = "a range with a cell that is not a number";

std::vector<Arg> arg_list(std::string_view field) {
  std::vector<Arg> out;
  std::size_t start = 0;
  for (;;) {
    const auto gs = field.find('\x1d', start);
    out.push_back(arg(field.substr(start, gs == std::string_view::npos ? std::string_view::npos : gs - start)));
    if (gs == std::string_view::npos) return out;
    start = gs + 1;
  }
}

}  // namespace

tl::expected<std::vector<FormulaRow>, std::string> formula_rows(std::string_view text) {
  std::vector<FormulaRow> out;
  // A record per separator at most: the list of a big model is not copied as it grows.
  out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), wire::kRecord)) + 1);
  for (const auto& f : wire::records(text)) {
    if (f.size() < 4) return tl::make_unexpected(std::string("the add-in sent a malformed model"));
    out.push_back({f[0], f[1], f[2], f[3]});
  }
  return out;
}

Arg arg(std::string_view text) {
  if (text.size() <= 1) return Arg{std::string()};
  const std::string_view rest = text.substr(1);
  if (text[0] == 'n') {
    if (const auto n = wire::hex_f64(rest)) return Arg{*n};
    return Arg{std::string(rest)};
  }
  if (text[0] != 'a') return Arg{std::string(rest)};
  const auto colon = rest.find(':');
  const auto x = rest.substr(0, colon).find('x');
  if (colon == std::string_view::npos || x == std::string_view::npos) return Arg{std::string(rest)};
  const auto rows = wire::count(rest.substr(0, x));
  const auto cols = wire::count(rest.substr(x + 1, colon - x - 1));
  if (!rows || !cols) return Arg{std::string(rest)};
  // The counts come from outside: a zero, or a product that wraps, is no range, and nothing is
  // reserved for them before the values are there.
  if (*rows == 0 || *cols == 0 || *rows > UINT64_MAX / *cols) return Arg{std::string(kNotANumber)};
  std::vector<double> values;
  std::string_view list = rest.substr(colon + 1);
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto piece = list.substr(0, comma);
    if (!piece.empty()) {
      const auto v = wire::hex_f64(piece);
      if (!v || values.size() >= *rows * *cols) return Arg{std::string(kNotANumber)};
      values.push_back(*v);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (values.size() != *rows * *cols) return Arg{std::string(kNotANumber)};
  std::vector<std::vector<double>> range;
  range.reserve(*rows);
  for (std::uint64_t r = 0; r < *rows; ++r)
    range.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(r * *cols),
                       values.begin() + static_cast<std::ptrdiff_t>((r + 1) * *cols));
  return Arg{std::move(range)};
}

tl::expected<std::map<CellKey, Recorded>, std::string> params(std::string_view text) {
  std::map<CellKey, Recorded> out;
  for (const auto& f : wire::records(text)) {
    if (f.size() != 5) return tl::make_unexpected(std::string("the add-in sent malformed parameters"));
    Recorded r;
    if (!f[3].empty()) r.args = arg_list(f[3]);
    if (!f[4].empty()) r.bounds = arg_list(f[4]);
    out[CellKey(f[0], f[1], f[2])] = std::move(r);
  }
  return out;
}

std::string need_text(const std::vector<FormulaRow>& rows) {
  std::string out;
  for (const auto& r : rows) fmt::format_to(std::back_inserter(out), "{1}{0}{2}{0}{3}{4}", wire::kField, r.workbook, r.sheet, r.cell, wire::kRecord);
  return out;
}

std::vector<std::pair<std::string, std::string>> read_formats(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto text = files::read(folder / "formats.dat");
  if (!text) return out;
  for (const auto& f : wire::records(*text)) {
    if (f.size() < 4 || f[3].empty() || f[3] == "General") continue;
    out.emplace_back(fmt::format("[{}]{}!{}", f[0], f[1], f[2]), std::string(f[3]));
  }
  return out;
}

}  // namespace vantrio::cli
