#pragma once
// The workbooks behind the numbered external references of an .xlsx workbook: formulas write
// [1]Sheet1!A1 for the first external reference of the workbook part, [2] for the second ...

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "xlsx/package.h"

namespace xlsx::external {

// Entry k is the file name of the workbook that formulas call [k+1]; the empty text where the
// chain of parts breaks, so positions never shift. Fails when the file cannot be opened, is
// not a ZIP package, or one of its parts expands past the package limits.
tl::expected<std::vector<std::string>, Failure> link_targets(const std::filesystem::path& path, Limits limits = {});

// The same over an open package.
tl::expected<std::vector<std::string>, Failure> link_targets(Package& package);

// The relationship ids of the externalReference elements of a workbook part, as written.
std::vector<std::string> external_reference_rids(std::string_view workbook_part);

// Relationship Id to Target (references resolved), ordered by Id; empty Ids are left out.
std::map<std::string, std::string> rel_targets(std::string_view relationships_part);

// The package path a relationship target names: without leading "/", under "xl/".
std::string normalise_part(std::string_view target);

// The file name of a link target: its last segment after "/" or "\", percent escapes undone.
std::string file_name(std::string_view target);

}  // namespace xlsx::external
