// The command line's verbs over a run folder and a workbook file; see verbs.h.

#include <filesystem>

#include <fmt/format.h>

#include "app/cli/command_line.h"
#include "app/cli/verbs.h"
#include "app/excel/requests.h"

namespace vantrio::cli {

using Failure = tl::unexpected<std::string>;

namespace {

const std::string kPending = "this Vantrio cannot {} yet; update Vantrio to use it from Excel";

}  // namespace

tl::expected<std::string, std::string> check_verb(const std::string& folder) {
  // The check writes need.dat into the folder: a relative or empty one would put it under
  // whatever folder the add-in happened to start this process in.
  if (folder.empty() || !std::filesystem::path(folder).is_absolute())
    return Failure(fmt::format("the run folder {} is not an absolute path", quoted_request(folder)));
  return Failure(fmt::format(fmt::runtime(kPending), "check a model from the command line"));
}

tl::expected<std::string, std::string> extract_verb(const std::string&) {
  return Failure(fmt::format(fmt::runtime(kPending), "extract a run from the command line"));
}

tl::expected<std::string, std::string> compare_verb(const std::string&, const std::string&) {
  return Failure(fmt::format(fmt::runtime(kPending), "compare a dump with its workbook"));
}

}  // namespace vantrio::cli
