#include "xlsx/external.h"

#include "engine_core/reference/unicode.h"
#include "xlsx/workbook_part.h"
#include "xlsx/xlsb.h"
#include "xlsx/xml.h"

namespace xlsx::external {
namespace {

// Every "%" with two hexadecimal digits becomes that byte; any other "%" stays.
std::string percent_decoded(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return engine_core::unicode::to_valid_utf8(bytes);
}

}  // namespace

std::vector<std::string> external_reference_rids(std::string_view workbook_part) {
  std::vector<std::string> ids;
  bool open = false;
  xml::Reader reader(workbook_part);
  for (auto e = reader.next(); e != xml::Event::Eof && e != xml::Event::Error; e = reader.next()) {
    if (e == xml::Event::Start && reader.is("externalReferences")) {
      open = true;
    } else if (e == xml::Event::End && reader.is("externalReferences")) {
      open = false;
    } else if (open && (e == xml::Event::Start || e == xml::Event::Empty) && reader.is("externalReference")) {
      xml::Attributes attributes(reader.tag());
      while (const auto a = attributes.next()) {
        if (a->name.size() >= 2 && a->name.substr(a->name.size() - 2) == "id") {
          ids.push_back(engine_core::unicode::to_valid_utf8(a->raw));
        }
      }
    }
  }
  return ids;
}

std::map<std::string, std::string> rel_targets(std::string_view relationships_part) {
  std::map<std::string, std::string> targets;
  each_relationship(relationships_part, [&](const xml::Tag& tag) {
    auto id = attr_raw(tag, "Id");
    if (!id || id->empty()) return;
    // A file name written R&amp;D.xlsx means R&D.xlsx: resolve references before anything else.
    targets.insert_or_assign(std::move(*id), attr(tag, "Target").value_or(""));
  });
  return targets;
}

std::string normalise_part(std::string_view target) {
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.size() > 2 && target.substr(0, 3) == "xl/") return std::string(target);
  return "xl/" + std::string(target);
}

std::string file_name(std::string_view target) {
  const auto separator = target.find_last_of("/\\");
  if (separator != std::string_view::npos) target.remove_prefix(separator + 1);
  return percent_decoded(target);
}

tl::expected<std::vector<std::string>, Failure> link_targets(Package& package) {
  std::vector<std::string> links;
  // A binary workbook names its links in link records of xl/workbook.bin; the relationship
  // parts beside them are XML in both formats.
  const bool binary = !package.contains(package.entry_name("xl/workbook.xml")) && package.contains("xl/workbook.bin");
  std::vector<std::string> ids;
  if (binary) {
    auto workbook = package.read("xl/workbook.bin");
    if (!workbook) return tl::unexpected(std::move(workbook.error()));
    if (!*workbook) return links;
    ids = xlsb::external_link_rids(xlsb::as_bytes(**workbook));
  } else {
    auto workbook = xml_part(package, package.entry_name("xl/workbook.xml"));
    if (!workbook) return tl::unexpected(std::move(workbook.error()));
    if (!*workbook) return links;
    ids = external_reference_rids(**workbook);
  }
  if (ids.empty()) return links;

  auto rels = xml_part(package, package.entry_name(binary ? "xl/_rels/workbook.bin.rels" : "xl/_rels/workbook.xml.rels"));
  if (!rels) return tl::unexpected(std::move(rels.error()));
  const auto targets = rel_targets(rels->value_or(""));

  for (const auto& id : ids) {
    const auto it = targets.find(id);
    if (it == targets.end()) {
      links.emplace_back();
      continue;
    }
    const std::string part = normalise_part(it->second);
    const auto slash = part.rfind('/');
    const std::string link_rels = part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
    auto text = xml_part(package, link_rels);
    if (!text) return tl::unexpected(std::move(text.error()));
    const auto link = rel_targets(text->value_or(""));
    links.push_back(link.empty() ? std::string() : file_name(link.begin()->second));
  }
  return links;
}

tl::expected<std::vector<std::string>, Failure> link_targets(const std::filesystem::path& path, Limits limits) {
  auto package = Package::open(path, limits);
  if (!package) return tl::unexpected(std::move(package.error()));
  return link_targets(*package);
}

}  // namespace xlsx::external
