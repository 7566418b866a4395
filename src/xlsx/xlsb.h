#pragma once
// .xlsb workbooks: ZIP packages whose parts are BIFF12 record streams. They read into the same
// `Workbook` record as .xlsx packages, with every formula's tokens translated into A1 text.
//
// Damage inside a part never stops the reading: a malformed record ends the walk of its part
// with what was read before it, and a formula that cannot be translated is left out as a
// refusal, reported on standard error by cause.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "xlsx/package.h"
#include "xlsx/ptg.h"
#include "xlsx/records.h"

namespace xlsx::xlsb {

using Bytes = std::span<const std::uint8_t>;

inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One record: its type (0 to 16383) and its data.
struct Record {
  std::uint16_t type = 0;
  Bytes data;
};

// The records of one part, in order, until the buffer ends or a header or the data it
// announces runs past the end (a truncated last record is dropped).
class Records {
 public:
  explicit Records(Bytes buffer) : buffer_(buffer) {}
  std::optional<Record> next();

 private:
  Bytes buffer_;
  std::size_t pos_ = 0;
};

// The wide string (32-bit count of UTF-16 units, then the units) at `at` of a record's data:
// its text and the offset just after it; nothing when the count or the text runs past the data.
std::optional<std::pair<std::string, std::size_t>> wide_str(Bytes data, std::uint64_t at);

// A parsed formula inside a record: its tokens and their extra data.
struct Formula {
  Bytes tokens;
  Bytes extra;
};

// The formula at `at` of a record's data (token count, tokens, extra-data count, extra data);
// nothing when any of it runs past the data.
std::optional<Formula> formula_at(Bytes data, std::uint64_t at);

// A formula left out: the sheet (empty for a defined name), the cell or "name {}", and why.
struct Refusal {
  std::string sheet;
  std::string location;
  std::string message;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A formula cell that only points at the master of its shared or array formula.
struct Pending {
  std::optional<std::string> cached;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::uint32_t master_row = 0;
  std::uint32_t master_col = 0;
  ValueKind cached_kind = ValueKind::Number;
};

// The A1 address of a zero-based row and column, without "$" ((9, 27) gives AB10).
std::string cell_ref(std::int32_t row, std::uint32_t col);

// Reads one worksheet part: appends its formula and value cells to `workbook` and its refused
// formulas to `refusals`. `context` gives the workbook's sheets, external sheets and names.
void read_sheet(Bytes part, const std::string& sheet, const std::vector<std::string>& strings,
                const ptg::Context& context, Workbook& workbook, std::vector<Refusal>& refusals);

// The shared-string part: one text per item, in order. An item whose text cannot be read keeps
// its place as an empty text, so the items after it keep their indexes.
std::vector<std::string> shared_strings(Bytes part);

// A sheet of the workbook part and the relationship id of its part.
struct SheetEntry {
  std::string name;
  std::optional<std::string> rel_id;
  friend bool operator==(const SheetEntry&, const SheetEntry&) = default;
};

// What the workbook part says besides what goes into the `Workbook` record.
struct WorkbookPart {
  std::vector<SheetEntry> sheets;
  ptg::Context context;  // sheets, external-sheet table, defined names; base A1
};

// Reads the workbook part: fills `sheets`, `scoped_names`, `defined_names` and `date1904` of
// `workbook`, adds the refusals of defined names, and returns the sheet entries and the
// formula context.
WorkbookPart read_workbook_part(Bytes part, Workbook& workbook, std::vector<Refusal>& refusals);

// The relationship ids of the workbook part's links to other workbooks, in the order formulas
// number them ([1], [2], ...); the empty text where a link's id cannot be read, so positions
// never shift.
std::vector<std::string> external_link_rids(Bytes part);


// The summary of refusals that `read` prints, for the file `display`: a heading line, then one
// line per cause with its count and first place. Empty when there are none.
std::string refusal_report(std::string_view display, const std::vector<Refusal>& refusals);

// A workbook read with its refused formulas.
struct Reading {
  Workbook workbook;
  std::vector<Refusal> refusals;
};

// Reads the .xlsb file at `path`. Fails only when the file cannot be opened, is not a ZIP
// package, has no "xl/workbook.bin", or a part expands past the package limits.
tl::expected<Reading, Failure> read_reporting(const std::filesystem::path& path, Limits limits = {});
tl::expected<Reading, Failure> read_reporting(Package& package);

// As `read_reporting`, printing the refusal summary on standard error when there are refusals.
tl::expected<Workbook, Failure> read(const std::filesystem::path& path, Limits limits = {});
tl::expected<Workbook, Failure> read(Package& package);

}  // namespace xlsx::xlsb
