#include "engine_core/text/xref.h"

#include <algorithm>
#include <array>

#include "engine_core/text/ast.h"
#include "engine_core/reference/unicode.h"

namespace engine_core::xref {

namespace {

std::optional<std::uint32_t> link_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

bool ends_with_workbook_extension(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kExtensions{".xlsx", ".xlsm", ".xlsb", ".xls", ".csv"};
  return std::any_of(kExtensions.begin(), kExtensions.end(), [&](std::string_view ext) {
    return text.size() >= ext.size() && unicode::ascii_iequal(text.substr(text.size() - ext.size()), ext);
  });
}

}  // namespace

Prefix parse_prefix(std::string_view text) {
  const auto open = text.find('[');
  const auto close = text.rfind(']');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    std::optional<std::string> dir;
    if (open > 0) dir = std::string(text.substr(0, open));
    const std::string_view book = text.substr(open + 1, close - open - 1);
    std::optional<std::string> sheet;
    if (close + 1 < text.size()) sheet = std::string(text.substr(close + 1));
    if (!dir) {
      if (auto n = link_number(book)) return Prefix{Prefix::Book{XSource{XSource::Index{*n}}, std::move(sheet)}};
    }
    return Prefix{Prefix::Book{XSource{XSource::Workbook{std::move(dir), std::string(book)}}, std::move(sheet)}};
  }
  if (ends_with_workbook_extension(text)) {
    const auto sep = text.find_last_of("/\\");
    if (sep != std::string_view::npos) {
      return Prefix{Prefix::Book{
          XSource{XSource::Workbook{std::string(text.substr(0, sep + 1)), std::string(text.substr(sep + 1))}},
          std::nullopt}};
    }
    return Prefix{Prefix::Book{XSource{XSource::Workbook{std::nullopt, std::string(text)}}, std::nullopt}};
  }
  const auto colon = text.find(':');
  if (colon != std::string_view::npos && colon != 0 && colon + 1 != text.size()) {
    return Prefix{Prefix::Span{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))}};
  }
  return Prefix{Prefix::Sheet{std::string(text)}};
}

std::optional<std::vector<std::string>> span_sheets(const ast::Span3D& span, const std::vector<std::string>& sheets) {
  const auto find = [&](const std::string& name) {
    return std::find_if(sheets.begin(), sheets.end(),
                        [&](const std::string& s) { return unicode::ascii_iequal(s, name); });
  };
  auto i = find(span.first);
  auto j = find(span.last);
  if (i == sheets.end() || j == sheets.end()) return std::nullopt;
  if (j < i) std::swap(i, j);
  return std::vector<std::string>(i, j + 1);
}

std::string_view stem(std::string_view file) {
  const auto dot = file.rfind('.');
  return dot == std::string_view::npos ? file : file.substr(0, dot);
}

}  // namespace engine_core::xref
