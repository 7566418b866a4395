#include "xlsx/workbook_part.h"

#include <cstdint>
#include <optional>

#include "engine_core/reference/unicode.h"
#include "xlsx/text.h"

namespace xlsx {
namespace {

// The extension of the workbook part that carries the workbook's set version.
constexpr std::string_view kSetVersionExt = "{D14903EA-33C4-47F7-8F05-3474C54BE107}";

bool ends_with_id(std::string_view name) { return name.size() >= 2 && name.substr(name.size() - 2) == "id"; }

// The value of the first attribute whose name ends with "id" (r:id and the like), as written.
std::optional<std::string> relationship_id(const xml::Tag& tag) {
  xml::Attributes attributes(tag);
  while (const auto a = attributes.next()) {
    if (ends_with_id(a->name)) return engine_core::unicode::to_valid_utf8(a->raw);
  }
  return std::nullopt;
}

// A defined name being read: its name, the sheet it belongs to and its text so far.
struct OpenName {
  std::string name;
  std::optional<std::string> sheet;
  std::string text;
};

}  // namespace

RelationshipTargets relationship_targets(std::string_view part) {
  RelationshipTargets targets;
  each_relationship(part, [&](const xml::Tag& tag) {
    auto id = attr(tag, "Id");
    auto target = attr(tag, "Target");
    if (!id || !target) return;
    std::string_view rest = *target;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (rest.substr(0, 3) == "xl/") rest.remove_prefix(3);
    targets.insert_or_assign(std::move(*id), "xl/" + std::string(rest));
  });
  return targets;
}

SheetsToRead read_workbook_part(std::string_view part, const RelationshipTargets& targets, Workbook& workbook) {
  SheetsToRead to_read;
  std::size_t active_tab = 0;
  std::optional<OpenName> open_name;
  bool in_set_version = false;

  xml::Reader reader(part);
  for (auto e = reader.next(); e != xml::Event::Eof && e != xml::Event::Error; e = reader.next()) {
    if (e == xml::Event::Text) {
      if (open_name) open_name->text.append(reader.text());
      continue;
    }
    if (e == xml::Event::Reference) {
      if (!open_name) continue;
      if (const auto c = resolve_entity(reader.text())) {
        engine_core::unicode::append(open_name->text, *c);
      } else {
        open_name->text.append("&").append(reader.text()).append(";");
      }
      continue;
    }
    const xml::Tag& tag = reader.tag();
    if (e == xml::Event::End) {
      if (reader.is("definedName") && open_name) {
        std::string formula = text::decode(open_name->text);
        if (open_name->sheet) {
          workbook.scoped_names.push_back(
              {std::move(open_name->name), std::move(*open_name->sheet), std::move(formula)});
        } else {
          workbook.defined_names.insert_or_assign(std::move(open_name->name), std::move(formula));
        }
        open_name.reset();
      } else if (reader.is("ext")) {
        in_set_version = false;
      }
      continue;
    }
    // Start and empty-element tags.
    if (reader.is("sheet")) {
      std::string name = attr(tag, "name").value_or("");
      const auto id = relationship_id(tag);
      if (const auto it = id ? targets.find(*id) : targets.end(); it != targets.end()) {
        to_read.emplace_back(name, it->second);
      }
      workbook.sheets.push_back(std::move(name));
    } else if (reader.is("definedName")) {
      if (e != xml::Event::Start) continue;
      open_name.reset();
      auto name = attr(tag, "name");
      if (!name) continue;
      OpenName opened{std::move(*name), std::nullopt, {}};
      if (const auto scope = attr(tag, "localSheetId")) {
        if (const auto index = read_unsigned<std::size_t>(*scope); index && *index < workbook.sheets.size()) {
          opened.sheet = workbook.sheets[*index];
        }
      }
      open_name = std::move(opened);
    } else if (reader.is("workbookPr")) {
      if (const auto v = attr(tag, "date1904")) workbook.date1904 = *v == "true" || *v == "1";
    } else if (reader.is("workbookView")) {
      if (const auto v = attr(tag, "activeTab")) active_tab = read_unsigned<std::size_t>(*v).value_or(active_tab);
    } else if (reader.is("ext")) {
      if (e == xml::Event::Start) in_set_version = attr(tag, "uri") == kSetVersionExt;
    } else if (in_set_version && xml::local_name(tag.name) == "version") {
      const auto v = attr(tag, "setVersion");
      workbook.set_version = v ? read_unsigned<std::uint32_t>(*v) : std::nullopt;
    }
  }
  if (active_tab < workbook.sheets.size()) {
    workbook.active_sheet = workbook.sheets[active_tab];
  } else {
    workbook.active_sheet.reset();
  }
  return to_read;
}

bool is_lotus(const xml::Tag& sheet_properties) {
  const auto v = attr(sheet_properties, "transitionEvaluation");
  return v && (*v == "1" || *v == "true");
}

}  // namespace xlsx
