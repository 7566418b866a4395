#include "xlsx/xlsb.h"

#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "engine_core/reference/unicode.h"
#include "xlsx/bytes.h"
#include "xlsx/workbook_part.h"

namespace xlsx::xlsb {
namespace {

// Record types of the workbook and shared-string parts.
constexpr std::uint16_t kName = 39;            // a defined name
constexpr std::uint16_t kSharedString = 19;    // one shared-string item
constexpr std::uint16_t kWorkbookProps = 153;  // workbook properties (date system)
constexpr std::uint16_t kSheet = 156;          // one sheet of the workbook
constexpr std::uint16_t kExternalBook = 355;   // a supporting link to another workbook
constexpr std::uint16_t kSelfLink = 357;       // the supporting link to this workbook
constexpr std::uint16_t kSameSheet = 358;      // a same-sheet supporting link
constexpr std::uint16_t kExternalTabs = 359;   // the sheet names of the external workbook before it
constexpr std::uint16_t kExternSheet = 362;    // entries of the external-sheet table
constexpr std::uint16_t kAddinLink = 667;      // a supporting link to add-in functions

// Where an external-sheet entry leads, read from the workbook part.
struct Links {
  std::vector<std::uint16_t> types;            // one per supporting link, in order
  std::vector<std::vector<std::string>> tabs;  // sheet names per external workbook
};

// The table's entries with their books numbered as formulas show them: 0 for this workbook, k
// for the k-th external workbook; entries that lead nowhere usable become #REF! entries.
std::vector<ptg::Xti> mapped(std::vector<ptg::Xti> table, const Links& links) {
  if (links.types.empty()) return table;  // nothing to map against: book 0 stays this workbook
  std::vector<std::uint32_t> book_of(links.types.size(), 0);
  std::vector<bool> usable(links.types.size(), true);
  std::uint32_t externals = 0;
  for (std::size_t i = 0; i < links.types.size(); ++i) {
    switch (links.types[i]) {
      case kExternalBook: book_of[i] = ++externals; break;
      case kSelfLink:
      case kSameSheet: book_of[i] = 0; break;
      default: usable[i] = false; break;  // add-in functions hold no sheets
    }
  }
  for (auto& e : table) {
    if (e.book < links.types.size() && usable[e.book]) {
      e.book = book_of[e.book];
    } else {
      e = {0, -1, -1};
    }
  }
  return table;
}

// The sheet entry of a sheet record: the state and tab id come first, then the relationship id
// (absent when its count is all ones) and the name.
std::optional<SheetEntry> sheet_entry(Bytes data) {
  if (data.size() < 12) return std::nullopt;
  if (bytes::u32(data, 8) == 0xFFFFFFFFu) {
    auto name = wide_str(data, 12);
    if (!name) return std::nullopt;
    return SheetEntry{std::move(name->first), std::nullopt};
  }
  auto id = wide_str(data, 8);
  if (!id) return std::nullopt;
  auto name = wide_str(data, id->second);
  if (!name) return std::nullopt;
  return SheetEntry{std::move(name->first), std::move(id->first)};
}

// The text of a name record. Built-in names (print area, filter range and the like) are stored
// without the "_xlnm." that .xlsx packages and formulas give them; put it back so both formats
// name them alike.
std::optional<std::string> name_text(Bytes data) {
  auto name = wide_str(data, 9);
  if (!name) return std::nullopt;
  constexpr std::uint32_t kBuiltin = 0x20;
  if ((bytes::u32(data, 0).value_or(0) & kBuiltin) != 0) return "_xlnm." + name->first;
  return std::move(name->first);
}

void read_tabs(Bytes data, Links& links) {
  // Only the tabs of an external workbook mean anything; they follow its link record.
  if (links.types.empty() || links.types.back() != kExternalBook || links.tabs.empty()) return;
  auto& tabs = links.tabs.back();
  const std::uint32_t count = bytes::u32(data, 0).value_or(0);
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto name = wide_str(data, at);
    if (!name) break;
    at = name->second;
    tabs.push_back(std::move(name->first));
  }
}

}  // namespace

std::optional<Record> Records::next() {
  const std::size_t size = buffer_.size();
  const auto end = [&]() -> std::optional<Record> {
    pos_ = size;
    return std::nullopt;
  };
  if (pos_ >= size) return std::nullopt;
  const std::uint8_t b0 = buffer_[pos_++];
  std::uint16_t type = b0 & 0x7F;
  if ((b0 & 0x80) != 0) {
    if (pos_ >= size) return end();
    type = static_cast<std::uint16_t>(type | ((buffer_[pos_++] & 0x7F) << 7));
  }
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= size) return end();
    const std::uint8_t b = buffer_[pos_++];
    length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) break;
  }
  if (length > size - pos_) return end();
  Record record{type, buffer_.subspan(pos_, length)};
  pos_ += length;
  return record;
}

std::optional<Formula> formula_at(Bytes data, std::uint64_t at) {
  const auto cce = bytes::u32(data, at);
  if (!cce || !bytes::fits(data, at + 4, *cce)) return std::nullopt;
  const std::uint64_t cb_at = at + 4 + *cce;
  const auto cb = bytes::u32(data, cb_at);
  if (!cb || !bytes::fits(data, cb_at + 4, *cb)) return std::nullopt;
  return Formula{data.subspan(static_cast<std::size_t>(at + 4), *cce),
                 data.subspan(static_cast<std::size_t>(cb_at + 4), *cb)};
}

std::optional<std::pair<std::string, std::size_t>> wide_str(Bytes data, std::uint64_t at) {
  const auto count = bytes::u32(data, at);
  if (!count) return std::nullopt;
  auto text = bytes::utf16(data, at + 4, *count);
  if (!text) return std::nullopt;
  return std::pair{std::move(*text), static_cast<std::size_t>(at + 4 + 2 * std::uint64_t{*count})};
}

std::vector<std::string> shared_strings(Bytes part) {
  std::vector<std::string> strings;
  Records records(part);
  while (const auto r = records.next()) {
    if (r->type != kSharedString) continue;
    auto text = wide_str(r->data, 1);
    strings.push_back(text ? std::move(text->first) : std::string());
  }
  return strings;
}

WorkbookPart read_workbook_part(Bytes part, Workbook& workbook, std::vector<Refusal>& refusals) {
  WorkbookPart out;
  ptg::Context& context = out.context;
  Links links;
  std::vector<ptg::Xti> table;

  Records first(part);
  while (const auto r = first.next()) {
    const Bytes data = r->data;
    switch (r->type) {
      case kName:
        // Kept even when unreadable, so that name tokens after it keep pointing at their own.
        context.names.push_back(name_text(data));
        break;
      case kSheet:
        if (auto entry = sheet_entry(data)) {
          context.sheets.push_back(entry->name);
          out.sheets.push_back(std::move(*entry));
        }
        break;
      case kWorkbookProps:
        if (const auto flags = bytes::u32(data, 0)) workbook.date1904 = (*flags & 1) != 0;
        break;
      case kExternalBook:
        links.types.push_back(r->type);
        links.tabs.emplace_back();
        break;
      case kSelfLink:
      case kSameSheet:
      case kAddinLink: links.types.push_back(r->type); break;
      case kExternalTabs: read_tabs(data, links); break;
      case kExternSheet: {
        if (data.size() < 4) break;
        const std::uint64_t count = std::min<std::uint64_t>(*bytes::u32(data, 0), (data.size() - 4) / 12);
        for (std::uint64_t i = 0; i < count; ++i) {
          const std::uint64_t at = 4 + 12 * i;
          table.push_back({*bytes::u32(data, at), *bytes::i32(data, at + 4), *bytes::i32(data, at + 8)});
        }
        break;
      }
      default: break;
    }
  }
  context.xti = mapped(std::move(table), links);
  context.external_sheets = std::move(links.tabs);
  workbook.sheets = context.sheets;

  Records second(part);
  while (const auto r = second.next()) {
    if (r->type != kName || r->data.size() <= 8) continue;
    const std::uint32_t scope = *bytes::u32(r->data, 5);
    auto name = name_text(r->data);
    const auto end = wide_str(r->data, 9);
    if (!name || !end) continue;
    const auto formula = formula_at(r->data, end->second);
    if (!formula || formula->tokens.empty()) continue;
    auto text = ptg::decompile(formula->tokens, formula->extra, context);
    if (!text) {
      refusals.push_back({"", "name " + *name, ptg::text(text.error())});
    } else if (scope < context.sheets.size()) {
      workbook.scoped_names.push_back({std::move(*name), context.sheets[scope], std::move(*text)});
    } else {
      workbook.defined_names.insert_or_assign(std::move(*name), std::move(*text));
    }
  }
  return out;
}

std::vector<std::string> external_link_rids(Bytes part) {
  std::vector<std::string> ids;
  Records records(part);
  while (const auto r = records.next()) {
    if (r->type != kExternalBook) continue;
    auto id = wide_str(r->data, 0);
    ids.push_back(id ? std::move(id->first) : std::string());
  }
  return ids;
}

std::string refusal_report(std::string_view display, const std::vector<Refusal>& refusals) {
  if (refusals.empty()) return {};
  struct Cause {
    std::size_t count = 0;
    const Refusal* first = nullptr;
  };
  std::map<std::string, Cause> causes;
  for (const auto& refusal : refusals) {
    Cause& cause = causes[refusal.message.substr(0, refusal.message.find(':'))];
    if (cause.count++ == 0) cause.first = &refusal;
  }
  std::string out = fmt::format("{}: {} formula(s) refused, by cause:\n", display, refusals.size());
  for (const auto& [text, cause] : causes) {
    const std::string_view sheet = cause.first->sheet.empty() ? std::string_view("<name>") : cause.first->sheet;
    out += fmt::format("  {:>7}  {}  (first: {} {})\n", cause.count, text, sheet, cause.first->location);
  }
  return out;
}

tl::expected<Reading, Failure> read_reporting(Package& package) {
  auto workbook_part = package.read("xl/workbook.bin");
  if (!workbook_part) return tl::unexpected(std::move(workbook_part.error()));
  if (!*workbook_part) return tl::unexpected(Failure("xl/workbook.bin missing; not a BIFF12 workbook"));

  Reading reading;
  const WorkbookPart part = read_workbook_part(as_bytes(**workbook_part), reading.workbook, reading.refusals);

  // Some writers spell it xl/SharedStrings.bin, which Excel reads all the same.
  auto strings_part = package.read(package.entry_name("xl/sharedStrings.bin"));
  if (!strings_part) return tl::unexpected(std::move(strings_part.error()));
  const auto strings = *strings_part ? shared_strings(as_bytes(**strings_part)) : std::vector<std::string>();

  auto rels = xml_part(package, "xl/_rels/workbook.bin.rels");
  if (!rels) return tl::unexpected(std::move(rels.error()));
  const RelationshipTargets targets = relationship_targets(rels->value_or(""));

  for (std::size_t i = 0; i < part.sheets.size(); ++i) {
    const SheetEntry& sheet = part.sheets[i];
    const auto target = sheet.rel_id ? targets.find(*sheet.rel_id) : targets.end();
    const std::string path = target != targets.end() ? target->second : fmt::format("xl/worksheets/sheet{}.bin", i + 1);
    auto bytes = package.read(path);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    if (!*bytes) continue;
    read_sheet(as_bytes(**bytes), sheet.name, strings, part.context, reading.workbook, reading.refusals);
  }
  return reading;
}

tl::expected<Reading, Failure> read_reporting(const std::filesystem::path& path, Limits limits) {
  auto package = Package::open(path, limits, ".xlsb");
  if (!package) return tl::unexpected(std::move(package.error()));
  return read_reporting(*package);
}

tl::expected<Workbook, Failure> read(Package& package) {
  auto reading = read_reporting(package);
  if (!reading) return tl::unexpected(std::move(reading.error()));
  const std::string report = refusal_report(package.display(), reading->refusals);
  if (!report.empty()) std::fputs(report.c_str(), stderr);
  return std::move(reading->workbook);
}

tl::expected<Workbook, Failure> read(const std::filesystem::path& path, Limits limits) {
  auto package = Package::open(path, limits, ".xlsb");
  if (!package) return tl::unexpected(std::move(package.error()));
  return read(*package);
}

}  // namespace xlsx::xlsb
