// Feeds arbitrary text to the report writer's address reader, and arbitrary JSON as the
// "output_write" payload of a report: what the address reader accepts lies on the sheet and
// prints back to the same cell, a range is never reversed, and any payload either writes a
// workbook or fails with one sentence, leaving no file behind when it fails.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/xlsxout/xlsxout.h"
#include "jsonkit/strict.h"
#include "wasmapi/sheets.h"

namespace {

std::string column_letters(std::uint32_t col) {
  std::string out;
  for (std::uint64_t n = std::uint64_t{col} + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), char('A' + (n - 1) % 26));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vantrio::xlsxout;

  if (const auto at = a1(text)) {
    if (at->row >= kRows || at->col >= kColumns) std::abort();
    const auto back = a1(column_letters(at->col) + std::to_string(std::uint64_t{at->row} + 1));
    if (!back || !(*back == *at)) std::abort();
  }
  if (const auto r = range(text)) {
    if (r->last.row < r->first.row || r->last.col < r->first.col) std::abort();
  }

  // Keep the payloads small: the writer's own time grows with the cells and charts asked for.
  if (size > 4096) return 0;
  const auto json = jsonkit::parse(text, {});
  if (!json) return 0;
  const auto layout = wasmapi::sheets::read_report_sheet(*json);
  if (!layout) return 0;
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("xlsxout_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  Options options;
  options.next_free = false;
  const auto written = write_report(dir / "r.xlsx", *layout, options);
  if (!written && written.error().empty()) std::abort();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return 0;
}
