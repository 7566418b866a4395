#pragma once
// The shared-string table of an .xlsx package ("xl/sharedStrings.xml"): the texts that cells of
// type "s" point at by index.

#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// One plain text per string item, in document order: rich-text runs joined, phonetic runs left
// out, white space kept, _xHHHH_ escapes undone on the joined text. An item written as an
// empty-element tag gives the empty text (it still takes its index). Never fails: a syntax
// error ends the table with the items completed before it.
std::vector<std::string> collect_shared_strings(std::string_view part);

}  // namespace xlsx
