// Feeds arbitrary bytes to the .xlsb record reader and the formula token translator: as a token
// stream with extra data, as a worksheet part, as a workbook part and as a shared-string part.
// They must end, never read past their bytes, and keep what they promise: formulas are
// non-empty valid UTF-8, refusals name one of the three causes, records stay inside the buffer.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine_core/reference/unicode.h"
#include "xlsx/ptg.h"
#include "xlsx/xlsb.h"

using namespace xlsx;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid(std::string_view text) { return engine_core::unicode::is_valid_utf8(text); }

void check_refusal(const std::string& message) {
  check(message.starts_with("malformed token stream: ") || message.starts_with("unsupported token 0x") ||
        message.starts_with("unsupported function id ") || message.starts_with("no master at "));
}

// A context with every kind of external-sheet entry and a name that could not be read.
ptg::Context context() {
  ptg::Context c;
  c.sheets = {"Sheet1", "My Sheet", "2024"};
  c.xti = {{0, 0, 0}, {0, 0, 2}, {0, -1, -1}, {1, 0, 0}, {2, 0, 1}, {0, 7, 7}};
  c.names = {std::string("Rate"), std::nullopt, std::string("_xlfn.CONCAT")};
  c.external_sheets = {{"Rates"}};
  c.base_row = 4;
  c.base_col = 2;
  return c;
}

void check_workbook(const Workbook& wb, const std::vector<xlsb::Refusal>& refusals) {
  for (const auto& cell : wb.formula_cells) check(!cell.formula.empty() && valid(cell.formula) && valid(cell.cell));
  for (const auto& cell : wb.value_cells) check(valid(cell.value) && valid(cell.cell));
  for (const auto& refusal : refusals) check_refusal(refusal.message);
  for (const auto& name : wb.scoped_names) check(valid(name.formula) && !name.formula.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t split = std::min<std::size_t>(size - 3, data[1] | (data[2] << 8));
  const std::span<const std::uint8_t> rest(data + 3, size - 3);

  // Records never leave their buffer.
  xlsb::Records records(rest);
  std::size_t count = 0;
  while (const auto r = records.next()) {
    check(r->data.data() >= rest.data() && r->data.data() + r->data.size() <= rest.data() + rest.size());
    check(r->type < 16384 && ++count <= rest.size());
  }

  switch (mode % 4) {
    case 0: {
      const auto text = ptg::decompile(rest.subspan(0, split), rest.subspan(split), context());
      if (text) {
        check(!text->empty() && valid(*text));
      } else {
        check_refusal(ptg::text(text.error()));
      }
      break;
    }
    case 1: {
      Workbook wb;
      std::vector<xlsb::Refusal> refusals;
      xlsb::read_sheet(rest, "S", {"a", "b"}, context(), wb, refusals);
      check_workbook(wb, refusals);
      break;
    }
    case 2: {
      Workbook wb;
      std::vector<xlsb::Refusal> refusals;
      const auto part = xlsb::read_workbook_part(rest.subspan(0, split), wb, refusals);
      check(part.context.sheets == wb.sheets);
      for (const auto& e : part.context.xti) {
        check(e.book == 0 || e.book <= part.context.external_sheets.size() || part.context.external_sheets.empty());
      }
      // The rest of the bytes as a worksheet of this workbook.
      xlsb::read_sheet(rest.subspan(split), wb.sheets.empty() ? "S" : wb.sheets.front(), {}, part.context, wb,
                       refusals);
      check_workbook(wb, refusals);
      (void)xlsb::refusal_report("fuzz.xlsb", refusals);
      break;
    }
    default:
      for (const auto& s : xlsb::shared_strings(rest)) check(valid(s));
      break;
  }
  return 0;
}
