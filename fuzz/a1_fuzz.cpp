// Feeds arbitrary text to the address, column, whole-range, sheet-quoting and sheet-prefix
// readers, and checks that what they accept prints back to text they read the same way.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_core/reference/a1.h"
#include "engine_core/reference/reference.h"
#include "engine_core/text/xref.h"

using namespace engine_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto ref = reference::parse_a1(text)) {
    auto back = reference::parse_a1(ref->text());
    if (!back || !(*back == *ref)) std::abort();
    if (ref->col >= reference::kColumns || ref->row >= reference::kRows) std::abort();
  }
  if (auto pos = a1::parse(text)) {
    if (pos->first >= reference::kColumns || pos->second >= reference::kRows) std::abort();
  }
  if (auto col = reference::col_to_index(text)) {
    if (reference::col_to_index(reference::index_to_col(*col)) != col) std::abort();
  }
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    (void)reference::whole_range(text.substr(0, colon), text.substr(colon + 1));
  }
  const std::string quoted = reference::quote_sheet_if_needed(text);
  if (quoted.empty()) std::abort();

  const auto prefix = xref::parse_prefix(text);
  if (const auto* book = std::get_if<xref::Prefix::Book>(&prefix.v)) {
    if (const auto* w = book->source.workbook()) (void)xref::stem(w->file);
  }
  return 0;
}
