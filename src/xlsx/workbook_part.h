#pragma once
// The workbook part of an .xlsx package ("xl/workbook.xml": sheets, defined names, active
// sheet, date system, set version) and the relationships that tie its sheets to their parts.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/records.h"
#include "xlsx/xml.h"

namespace xlsx {

// Relationship id to package path (always beginning with "xl/").
using RelationshipTargets = std::map<std::string, std::string>;

// (sheet name, package path of its worksheet part), in workbook order.
using SheetsToRead = std::vector<std::pair<std::string, std::string>>;

// Calls `f` with every Relationship element (start or empty) of a relationships part, in
// document order, until the end of the part or its first syntax error.
template <class F>
void each_relationship(std::string_view part, F&& f) {
  xml::Reader reader(part);
  for (auto e = reader.next(); e != xml::Event::Eof && e != xml::Event::Error; e = reader.next()) {
    if ((e == xml::Event::Start || e == xml::Event::Empty) && reader.is("Relationship", xml::Ns::Relationships)) {
      f(reader.tag());
    }
  }
}

// The relationships of the workbook part: each id with both Id and Target maps to "xl/" and
// the target without its leading "/" and "xl/" repetitions; a later id replaces an earlier one.
RelationshipTargets relationship_targets(std::string_view part);

// Fills `sheets`, `scoped_names`, `defined_names`, `active_sheet`, `set_version` and
// `date1904` of `workbook` and returns the sheets whose relationship resolves. Never fails:
// a syntax error ends the walk with what was read.
SheetsToRead read_workbook_part(std::string_view part, const RelationshipTargets& targets, Workbook& workbook);

// Whether a sheet's properties element asks for Lotus transition evaluation.
bool is_lotus(const xml::Tag& sheet_properties);

}  // namespace xlsx
