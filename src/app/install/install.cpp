#include "app/install/install.h"

#include <sys/stat.h>

#include <cerrno>

#include <fstream>
#include <system_error>

#include "app/paths/paths.h"
#include "app/tools/tools.h"

namespace vantrio::install {
namespace {

namespace fs = std::filesystem;

bool readable(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;  // its metadata can be read
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Creates the missing folders of a path, each with bits 0700.
bool make_private_folders(const fs::path& folder) {
  fs::path sofar;
  for (const auto& part : folder) {
    sofar /= part;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

}  // namespace

std::string_view name(Excel presence) {
  switch (presence) {
    case Excel::missing: return "missing";
    case Excel::closed: return "closed";
    case Excel::running: return "running";
  }
  return "missing";
}

Excel excel() {
  const std::string pgrep_args[] = {"-x", "Microsoft Excel"};
  if (const auto ran = tools::run(tools::Tool::pgrep, pgrep_args); ran && ran->ok()) return Excel::running;
  if (readable("/Applications/Microsoft Excel.app")) return Excel::closed;
  if (const auto home = paths::home(); home && readable(*home / "Applications" / "Microsoft Excel.app"))
    return Excel::closed;
  const std::string mdfind_args[] = {"kMDItemCFBundleIdentifier == 'com.microsoft.Excel'"};
  const auto found = tools::run(tools::Tool::mdfind, mdfind_args);
  if (!found) return Excel::missing;
  for (const char c : found->out)
    if (!blank(c)) return Excel::closed;
  return Excel::missing;
}

tl::expected<fs::path, std::string> installed_folder() {
  return paths::support().map([](const fs::path& s) { return s / "installed"; });
}

void set_restart_pending(bool pending) {
  const auto folder = installed_folder();
  if (!folder) return;
  const fs::path marker = *folder / "restart-pending";
  if (!pending) {
    std::error_code ec;
    fs::remove(marker, ec);
    return;
  }
  if (!make_private_folders(*folder)) return;
  std::ofstream touch(marker, std::ios::binary | std::ios::app);
}

}  // namespace vantrio::install
