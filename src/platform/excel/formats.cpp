// VT_Formats as the stand-in plays it: the number format of each listed cell, taken from the
// workbook file's styles part (the cell's style record, then its custom or built-in code).

#include <charconv>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "app/wire/wire.h"
#include "engine_core/reference/a1.h"
#include "platform/excel/macros.h"
#include "xlsx/package.h"
#include "xlsx/records.h"
#include "xlsx/workbook_part.h"
#include "xlsx/xml.h"

namespace vantrio::platform::excel {
namespace {

// The codes Excel shows for its built-in format numbers (as an English Excel shows them).
std::string builtin(unsigned id) {
  static const std::map<unsigned, std::string> codes = {
      {0, "General"},      {1, "0"},           {2, "0.00"},         {3, "#,##0"},        {4, "#,##0.00"},
      {9, "0%"},           {10, "0.00%"},      {11, "0.00E+00"},    {12, "# ?/?"},       {13, "# ?\?/?\?"},
      {14, "m/d/yyyy"},    {15, "d-mmm-yy"},   {16, "d-mmm"},       {17, "mmm-yy"},      {18, "h:mm AM/PM"},
      {19, "h:mm:ss AM/PM"}, {20, "h:mm"},     {21, "h:mm:ss"},     {22, "m/d/yyyy h:mm"}, {37, "#,##0 ;(#,##0)"},
      {38, "#,##0 ;[Red](#,##0)"}, {39, "#,##0.00;(#,##0.00)"}, {40, "#,##0.00;[Red](#,##0.00)"}, {45, "mm:ss"},
      {46, "[h]:mm:ss"},   {47, "mmss.0"},     {48, "##0.0E+0"},    {49, "@"}};
  const auto it = codes.find(id);
  return it == codes.end() ? "General" : it->second;
}

unsigned format_number(const std::optional<std::string>& s) {
  unsigned v = 0;
  if (s) std::from_chars(s->data(), s->data() + s->size(), v);
  return v;
}

// The format code of every style record, in order.
std::vector<std::string> style_codes(xlsx::Package& package) {
  std::vector<std::string> out;
  const auto part = xlsx::xml_part(package, package.entry_name("xl/styles.xml"));
  if (!part || !*part) return out;
  std::map<unsigned, std::string> custom;
  bool in_xfs = false;
  xlsx::xml::Reader r(**part);
  for (auto e = r.next(); e != xlsx::xml::Event::Eof && e != xlsx::xml::Event::Error; e = r.next()) {
    const bool opens = e == xlsx::xml::Event::Start || e == xlsx::xml::Event::Empty;
    if (opens && r.is("numFmt"))
      custom[format_number(xlsx::attr(r.tag(), "numFmtId"))] = xlsx::attr(r.tag(), "formatCode").value_or("");
    if (e == xlsx::xml::Event::Start && r.is("cellXfs")) in_xfs = true;
    if (e == xlsx::xml::Event::End && r.is("cellXfs")) in_xfs = false;
    if (opens && in_xfs && r.is("xf")) {
      const unsigned id = format_number(xlsx::attr(r.tag(), "numFmtId"));
      const auto c = custom.find(id);
      out.push_back(c != custom.end() ? c->second : builtin(id));
    }
  }
  return out;
}

// Addresses ("A1" form) by sheet: the cells asked for.
using AskedCells = std::map<std::string, std::set<std::string>, std::less<>>;

// The style index of the wanted cells of one worksheet part that name one, by address as the
// file writes it (a later c element of the same address wins). Only the wanted cells are kept:
// a sheet of a million cells is walked, not copied into a map.
std::map<std::string, unsigned> cell_styles(xlsx::Package& package, const std::string& part_name,
                                            const std::set<std::string>& wanted) {
  std::map<std::string, unsigned> out;
  const auto part = xlsx::xml_part(package, package.entry_name(part_name));
  if (!part || !*part) return out;
  xlsx::xml::Reader r(**part);
  for (auto e = r.next(); e != xlsx::xml::Event::Eof && e != xlsx::xml::Event::Error; e = r.next())
    if ((e == xlsx::xml::Event::Start || e == xlsx::xml::Event::Empty) && r.is("c"))
      if (const auto ref = xlsx::attr(r.tag(), "r"); ref && wanted.contains(*ref) && engine_core::a1::parse(*ref))
        out[*ref] = format_number(xlsx::attr(r.tag(), "s"));
  return out;
}

struct BookFormats {
  std::vector<std::string> codes;
  std::map<std::string, std::map<std::string, unsigned>> cells;  // sheet → address → style
};

// The formats of the wanted cells of the workbook file at `path`; sheets with no wanted cell
// are not read.
BookFormats read_formats(const fs::path& path, const AskedCells& wanted) {
  BookFormats out;
  auto package = xlsx::Package::open(path);
  if (!package) return out;
  out.codes = style_codes(*package);
  const auto rels = xlsx::xml_part(*package, package->entry_name("xl/_rels/workbook.xml.rels"));
  const auto book = xlsx::xml_part(*package, package->entry_name("xl/workbook.xml"));
  if (!rels || !*rels || !book || !*book) return out;
  xlsx::Workbook records;
  for (const auto& [sheet, part] : xlsx::read_workbook_part(**book, xlsx::relationship_targets(**rels), records)) {
    const auto cells = wanted.find(sheet);
    out.cells[sheet] = cells == wanted.end() ? std::map<std::string, unsigned>{} : cell_styles(*package, part, cells->second);
  }
  return out;
}

}  // namespace

std::string write_formats(Context& c, std::span<const std::string> args) {
  std::ifstream in(args[0], std::ios::binary);
  if (!in) return "error=The add-in could not read the list of cells.";
  const std::string list((std::istreambuf_iterator<char>(in)), {});
  // The cells asked of each workbook first, so that each file is read once for just those.
  std::map<std::string, AskedCells> wanted;
  for (const auto& r : wire::records(list)) {
    if (r.size() < 3) continue;
    const json* state = c.book_state(r[0]);
    if (state == nullptr) return fmt::format("error=No workbook named {} is open in Excel.", r[0]);
    if (const auto at = engine_core::a1::parse(r[2]))
      wanted[(*state)["name"].get<std::string>()][std::string(r[1])].insert(Address{"", at->first, at->second}.a1());
  }
  std::map<std::string, BookFormats> read;
  std::string out;
  for (const auto& r : wire::records(list)) {
    if (r.size() < 3) continue;
    const json* state = c.book_state(r[0]);
    const std::string name = (*state)["name"];
    auto found = read.find(name);
    if (found == read.end())
      found = read.emplace(name, read_formats((*state)["path"].get<std::string>(), wanted[name])).first;
    std::string code = "General";
    const auto at = engine_core::a1::parse(r[2]);
    if (const auto sheet = found->second.cells.find(std::string(r[1])); sheet != found->second.cells.end() && at) {
      const std::string a1 = Address{"", at->first, at->second}.a1();
      if (const auto s = sheet->second.find(a1); s != sheet->second.end() && s->second < found->second.codes.size())
        code = found->second.codes[s->second];
    }
    out += fmt::format("{1}{0}{2}{0}{3}{0}{4}{5}", wire::kField, r[0], r[1], r[2], code, wire::kRecord);
  }
  const fs::path output = args[1];
  std::ofstream file(output.string() + ".tmp", std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  std::error_code ec;
  fs::rename(output.string() + ".tmp", output, ec);
  if (!file || ec) return "error=The add-in could not write its files.";
  return "ok";
}

}  // namespace vantrio::platform::excel
