// The data workbook: a few heading rows and one row per trial, written in constant-memory mode
// (each row goes to the writer's row file as soon as the next one starts), with one format per
// distinct column format shared by every cell of its columns.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <xlsxwriter.h>

#include "app/xlsxout/book.h"
#include "app/xlsxout/xlsxout.h"
#include "engine_core/reference/unicode.h"

namespace vantrio::xlsxout {

namespace {

using wasmapi::sheets::CellIn;
using wasmapi::sheets::ExtractSheetIn;

using detail::kMaxColumnPixels;
using detail::kMaxRowPixels;

// Past this much sheet XML the package needs ZIP64 entries (the classic format stops at 4 GiB).
constexpr double kZip64Above = 3.5 * 1024 * 1024 * 1024;
constexpr double kBytesPerCell = 48;

// The lines a heading row takes: a number one, a text its characters over the characters a line
// of the column holds; at least one.
std::uint32_t row_pixels(const std::vector<CellIn>& row, double column_width) {
  const double per_line = std::max(std::isfinite(column_width) ? column_width / 5.5 : 0.0, 8.0);
  double lines = 1;
  for (const auto& cell : row) {
    if (std::holds_alternative<double>(cell)) continue;
    const auto characters = static_cast<double>(engine_core::unicode::char_count(std::get<std::string>(cell)));
    lines = std::max(lines, std::ceil(characters / per_line));
  }
  return pixels(lines * 15, 1, kMaxRowPixels);
}

}  // namespace

tl::expected<std::filesystem::path, std::string> write_extract(const std::filesystem::path& path,
                                                               const ExtractSheetIn& data, const Options& options) {
  const std::size_t columns = data.column_formats.size();
  // The column count is never cut to the writer's 16-bit column numbers.
  if (columns > kColumns) return tl::unexpected(why(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
  const std::uint64_t rows = data.header_rows.size() + data.data_rows.size();
  if (rows > kRows) return tl::unexpected(why(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
  if (data.frozen_rows >= kRows) return tl::unexpected(why(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
  const bool large = static_cast<double>(rows) * static_cast<double>(std::max<std::size_t>(columns, 1)) *
                         kBytesPerCell >
                     kZip64Above;

  auto book = detail::Book::create(path, options, true, large);
  if (!book) return tl::unexpected(book.error());
  lxw_workbook* wb = book->get();
  const auto added = detail::add_sheet(wb, data.sheet_name);
  if (!added) return tl::unexpected(added.error());
  lxw_worksheet* sheet = *added;

  if (columns > 0) {
    const lxw_error e = worksheet_set_column_pixels(sheet, 0, static_cast<lxw_col_t>(columns - 1),
                                                    pixels(data.column_width, 1, kMaxColumnPixels), nullptr);
    if (e != LXW_NO_ERROR) return tl::unexpected(why(e));
  }

  // Heading formats: 0 plain, 1 bold (the first cell), 2 bold, wrapped, at the bottom (rows 1
  // and 2); each also in a quote-prefixed twin. The writer has no quote prefix: the twin differs
  // from its plain form by the protection flag "hidden" (which means nothing on a sheet that is
  // not protected), so that the writer gives it a style of its own, and the styles part is
  // given the quote prefix on that style once the package is written.
  lxw_format* heads[2][3] = {};
  std::vector<std::int32_t> quote_xfs;
  for (int quoted = 0; quoted < 2; ++quoted)
    for (int kind = 0; kind < 3; ++kind) {
      if (kind == 0 && !quoted) continue;  // the writer's default format
      lxw_format* f = workbook_add_format(wb);
      if (kind >= 1) format_set_bold(f);
      if (kind == 2) {
        format_set_text_wrap(f);
        format_set_align(f, LXW_ALIGN_VERTICAL_BOTTOM);
      }
      if (quoted) format_set_hidden(f);
      heads[quoted][kind] = f;
    }
  const auto head_kind = [](std::uint32_t r, std::uint32_t c) { return r == 0 && c == 0 ? 1 : r == 1 || r == 2 ? 2 : 0; };

  for (std::uint32_t r = 0; r < data.header_rows.size(); ++r) {
    const auto& row = data.header_rows[r];
    if (row.size() > kColumns) return tl::unexpected(why(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    if ((r == 1 && data.header_rows.size() >= 2) || (r == 2 && data.header_rows.size() >= 3)) {
      const lxw_error e = worksheet_set_row_pixels(sheet, r, row_pixels(row, data.column_width), nullptr);
      if (e != LXW_NO_ERROR) return tl::unexpected(why(e));
    }
    for (std::uint32_t c = 0; c < row.size(); ++c) {
      const bool quoted = std::find(data.quote_prefixed.begin(), data.quote_prefixed.end(),
                                    wasmapi::sheets::CellAt{r, c}) != data.quote_prefixed.end() &&
                          std::holds_alternative<std::string>(row[c]) && !std::get<std::string>(row[c]).empty();
      lxw_format* f = heads[quoted ? 1 : 0][head_kind(r, c)];
      if (quoted) quote_xfs.push_back(lxw_format_get_xf_index(f));
      if (auto written = write_cell(sheet, r, c, row[c], f); !written) return tl::unexpected(written.error());
    }
  }

  std::map<std::string, lxw_format*> by_code;
  std::vector<lxw_format*> formats(columns, nullptr);
  for (std::size_t j = 0; j < columns; ++j) {
    const auto& code = data.column_formats[j];
    if (!code || *code == "General") continue;
    auto [it, fresh] = by_code.emplace(*code, nullptr);
    if (fresh) {
      it->second = workbook_add_format(wb);
      format_set_num_format(it->second, code->c_str());
    }
    formats[j] = it->second;
  }

  const auto first = static_cast<std::uint32_t>(data.header_rows.size());
  for (std::size_t k = 0; k < data.data_rows.size(); ++k) {
    const auto& row = data.data_rows[k];
    if (row.size() > kColumns) return tl::unexpected(why(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    const auto r = first + static_cast<std::uint32_t>(k);
    for (std::uint32_t j = 0; j < row.size(); ++j)
      if (auto written = write_cell(sheet, r, j, row[j], j < columns ? formats[j] : nullptr); !written)
        return tl::unexpected(written.error());
  }

  worksheet_freeze_panes(sheet, data.frozen_rows, 0);
  return book->finish(quote_xfs);
}

}  // namespace vantrio::xlsxout
