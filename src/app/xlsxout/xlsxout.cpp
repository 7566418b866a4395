/*
 * Reads A1-style text into zero-based addresses and ranges, writes single cells through
 * libxlsxwriter and turns point lengths into pixels. `range` reads both sides of its colon with
 * `a1` and rewords a failure to name the whole text. `write_cell` passes the library's error codes
 * through `why`, so callers get a readable string instead of a number.
 */
#include "app/xlsxout/xlsxout.h"

#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "app/excel/calls.h"
#include "app/xlsxout/book.h"

namespace vantrio::xlsxout {

namespace {

tl::expected<Address, std::string> not_an_address(std::string_view text) {
  return tl::unexpected(fmt::format("not a cell address: {}", excel::quoted(text)));
}

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace detail {
std::string why_text(std::string_view cause) { return fmt::format("writing the workbook: {}", cause); }
}  // namespace detail

tl::expected<Address, std::string> a1(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < text.size() && letter(text[i])) {
    const char c = text[i] >= 'a' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    // Letters count in base 26 with A as 1 and no zero digit: "AA" gives 1 * 26 + 1 = 27, which
    // becomes the zero-based column 26.
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    // Past XFD the column is off the sheet; stop before the count can grow without end.
    if (col > kColumns) return not_an_address(text);
    ++i;
  }
  if (i == 0) return not_an_address(text);
  if (i < text.size() && text[i] == '+') ++i;
  const std::size_t digits = i;
  std::uint64_t row = 0;
  while (i < text.size() && digit(text[i])) {
    row = row * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (row > kRows) return not_an_address(text);
    ++i;
  }
  // Row 0 has to fail here, because the subtraction below would wrap it to the largest unsigned
  // value.
  if (i == digits || i != text.size() || row == 0) return not_an_address(text);
  return Address{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1)};
}

tl::expected<Range, std::string> range(std::string_view text) {
  const auto colon = text.find(':');
  const auto first = a1(text.substr(0, colon));
  if (!first) return tl::unexpected(fmt::format("not a cell address: {}", excel::quoted(text)));
  if (colon == std::string_view::npos) return Range{*first, *first};
  const auto last = a1(text.substr(colon + 1));
  if (!last || last->row < first->row || last->col < first->col)
    return tl::unexpected(fmt::format("not a cell address: {}", excel::quoted(text)));
  return Range{*first, *last};
}

std::string why(int error) { return detail::why_text(lxw_strerror(static_cast<lxw_error>(error))); }

tl::expected<void, std::string> write_cell(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t col,
                                           const wasmapi::sheets::CellIn& cell, lxw_format* format) {
  // The limits are tested before the casts to `lxw_col_t`, which is narrower than `col`; a large
  // column would otherwise wrap onto a valid one.
  if (row >= kRows || col >= kColumns) return tl::unexpected(why(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
  lxw_error error = LXW_NO_ERROR;
  if (const double* number = std::get_if<double>(&cell)) {
    // Skipping counts as success, and the cell's format is not written either.
    if (!std::isfinite(*number)) return {};
    error = worksheet_write_number(sheet, row, static_cast<lxw_col_t>(col), *number, format);
  } else {
    const std::string& text = std::get<std::string>(cell);
    if (text.empty()) return {};
    error = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(col), text.c_str(), format);
  }
  if (error != LXW_NO_ERROR) return tl::unexpected(why(error));
  return {};
}

std::uint32_t pixels(double points, std::uint32_t low, std::uint32_t high) {
  if (std::isnan(points)) return low;
  const double px = std::round(points * 4.0 / 3.0);  // std::round: halves away from zero
  // Both limits are compared as doubles before the cast, so negative, huge and infinite lengths
  // never reach the integer conversion. With limits 1 and 100, 10 points give 13.33 and so 13
  // pixels.
  if (!(px >= static_cast<double>(low))) return low;
  if (px >= static_cast<double>(high)) return high;
  return static_cast<std::uint32_t>(px);
}

}  // namespace vantrio::xlsxout
