#include "xlsx/shared_strings.h"

#include "engine_core/reference/unicode.h"
#include "xlsx/text.h"
#include "xlsx/xml.h"

namespace xlsx {

std::vector<std::string> collect_shared_strings(std::string_view part) {
  std::vector<std::string> table;
  std::string collected;
  bool in_item = false;
  bool collecting = false;
  bool phonetic = false;

  xml::Reader reader(part);
  for (auto e = reader.next(); e != xml::Event::Eof && e != xml::Event::Error; e = reader.next()) {
    switch (e) {
      case xml::Event::Start:
        if (reader.is("si")) {
          collected.clear();
          in_item = true;
        } else if (reader.is("t")) {
          if (!phonetic) collecting = true;
        } else if (reader.is("rPh")) {
          phonetic = true;
        }
        break;
      case xml::Event::Empty:
        if (reader.is("si")) table.emplace_back();
        break;
      case xml::Event::End:
        if (reader.is("t")) {
          collecting = false;
        } else if (reader.is("rPh")) {
          phonetic = false;
        } else if (reader.is("si") && in_item) {
          table.push_back(text::decode(collected));
          collected.clear();
          in_item = false;
        }
        break;
      case xml::Event::Text:
        if (collecting) collected.append(reader.text());
        break;
      case xml::Event::Reference:
        if (!collecting) break;
        if (const auto c = resolve_entity(reader.text())) engine_core::unicode::append(collected, *c);
        break;
      default: break;
    }
  }
  return table;
}

}  // namespace xlsx
