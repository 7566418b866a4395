#pragma once
// The real error texts of cells whose error is stored as a rich value (#SPILL!, #CALC!,
// #BLOCKED! ...): the metadata part ties a cell's vm number to a rich value of the error
// structure, whose errorType field names the error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// Entry vm - 1 is the error text of the cells with that vm, or nothing. Read from the parts
// "xl/metadata.xml", "xl/richData/rdrichvaluestructure.xml" and "xl/richData/rdrichvalue.xml".
// Element names are compared by local name, whatever their prefix. Never fails: a part cut off
// by a syntax error contributes what was read before it.
std::vector<std::optional<std::string>> rich_error_names(std::string_view metadata, std::string_view structures,
                                                         std::string_view values);

}  // namespace xlsx
