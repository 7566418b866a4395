#pragma once
// The verbs of the command line that read a run folder or a workbook file (check, extract,
// compare); command_line.cpp routes to them. Each answers its text (line feeds included) or
// its failure.

#include <string>

#include <tl/expected.hpp>

namespace vantrio::cli {

tl::expected<std::string, std::string> check_verb(const std::string& folder);
tl::expected<std::string, std::string> extract_verb(const std::string& folder);
tl::expected<std::string, std::string> compare_verb(const std::string& folder, const std::string& path);

}  // namespace vantrio::cli
