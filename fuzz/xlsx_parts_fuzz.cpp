// Feeds arbitrary bytes to the XML tokenizer, attribute lookup, escape decoding and every part
// parser of the .xlsx reader, and checks what they promise: the walk ends, tags have names,
// valid UTF-8 stays valid, indexes point inside their lists.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_core/reference/unicode.h"
#include "xlsx/external.h"
#include "xlsx/rich_values.h"
#include "xlsx/shared_strings.h"
#include "xlsx/text.h"
#include "xlsx/workbook_part.h"
#include "xlsx/xml.h"

using namespace xlsx;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid(std::string_view text) { return engine_core::unicode::is_valid_utf8(text); }

void walk(std::string_view text) {
  xml::Reader reader(text);
  std::size_t events = 0;
  while (true) {
    const auto e = reader.next();
    if (e == xml::Event::Eof || e == xml::Event::Error) break;
    // Every event consumes at least one byte.
    check(++events <= text.size());
    if (e == xml::Event::Text) check(!reader.text().empty());
    if (e == xml::Event::Start || e == xml::Event::Empty || e == xml::Event::End) {
      check(!reader.tag().name.empty());
      (void)reader.is("c");
      xml::Attributes attributes(reader.tag());
      std::size_t count = 0;
      while (const auto a = attributes.next()) {
        check(!a->name.empty() && ++count <= text.size());
        const auto value = attr(reader.tag(), a->name);
        check(value.has_value() && valid(*value));
      }
    }
  }
  // The end is sticky.
  const auto last = reader.next();
  check(last == xml::Event::Eof || last == xml::Event::Error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool utf8 = valid(text);

  walk(text);

  const std::string decoded = text::decode(text);
  if (utf8) check(valid(decoded));
  if (text.find("_x") == std::string_view::npos) check(decoded == text);
  if (size <= 16) (void)resolve_entity(text);
  if (const auto replaced = replace_references(text); replaced && utf8) check(valid(*replaced));

  for (const auto& [id, target] : relationship_targets(text)) check(target.substr(0, 3) == "xl/");
  Workbook workbook;
  const auto to_read = read_workbook_part(text, {{"rId1", "xl/worksheets/sheet1.xml"}}, workbook);
  check(to_read.size() <= workbook.sheets.size());
  if (workbook.active_sheet) check(!workbook.sheets.empty());
  for (const auto& name : workbook.scoped_names) {
    check(std::find(workbook.sheets.begin(), workbook.sheets.end(), name.sheet) != workbook.sheets.end());
  }

  for (const auto& s : collect_shared_strings(text)) {
    if (utf8) check(valid(s));
  }

  // The three rich-value parts: the input cut in thirds.
  const std::size_t third = size / 3;
  for (const auto& name : rich_error_names(text.substr(0, third), text.substr(third, third), text.substr(2 * third))) {
    if (name) check(name->size() >= 4 && name->front() == '#');
  }

  for (const auto& id : external::external_reference_rids(text)) check(valid(id));
  for (const auto& [id, target] : external::rel_targets(text)) {
    check(!id.empty());
    check(valid(external::file_name(target)));
    check(external::normalise_part(target).substr(0, 3) == "xl/");
  }
  return 0;
}
