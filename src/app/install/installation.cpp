// Installing the add-in and its AppleScript helper into Excel's folders, removing them, and
// the installation's status; see install.h.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/excel/requests.h"
#include "app/files/files.h"
#include "app/install/install.h"
#include "app/paths/paths.h"
#include "app/tools/tools.h"
#include "engine_core/reference/unicode.h"
#include "jsonkit/writer.h"

namespace vantrio::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAddin = "Vantrio.xlam";
constexpr std::string_view kHelper = "Vantrio.applescript";
constexpr std::string_view kCompiled = "Vantrio.scpt";
constexpr std::string_view kMarker = "<!-- Vantrio kernel ";

constexpr std::string_view kDiskImage =
    "Vantrio is running from its disk image or a downloaded copy. Drag Vantrio to your Applications folder, eject "
    "the disk image, and open it from Applications.";
constexpr std::string_view kNotInApplications =
    "Vantrio must be in your Applications folder for Excel to find it. Move it there and open it from Applications.";
constexpr std::string_view kDenied =
    "macOS did not let Vantrio put its Excel add-in in Excel's folder: when macOS asked whether Vantrio may access "
    "data from other apps, the answer was Don't Allow. Quit Vantrio (⌘Q) and open it again; macOS asks once more — "
    "choose Allow.";

#if defined(__APPLE__)
constexpr bool kBundled = true;
#else
constexpr bool kBundled = false;
#endif

std::mutex executable_mutex;
fs::path executable_override;

fs::path support_of(const fs::path& home) { return home / "Library" / "Application Support" / std::string(paths::kIdentifier); }
fs::path installed_of(const fs::path& home) { return support_of(home) / "installed"; }

bool denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

std::optional<std::string> read_file(const fs::path& p) {
  auto text = files::read(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Whether `path` lies in `folder` (or is it), whole components compared.
bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path a = path.lexically_normal();
  const fs::path b = folder.lexically_normal();
  auto i = a.begin();
  for (auto j = b.begin(); j != b.end(); ++j, ++i) {
    if (j->empty()) continue;  // a trailing separator
    if (i == a.end() || *i != *j) return false;
  }
  return true;
}

bool same_place(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Writes `bytes` into `folder` as `name` through "Vantrio.tmp" in the same folder, so Excel never
// loads a partly written add-in.
std::error_code put_through_temporary(const fs::path& folder, std::string_view name, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec;
  const fs::path temporary = folder / "Vantrio.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return std::error_code(EIO, std::generic_category());
    }
  }
  fs::rename(temporary, folder / name, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return ec;
}

bool differs(const std::optional<std::string>& resource, const std::optional<std::string>& recorded) {
  if (resource.has_value() != recorded.has_value()) return true;
  return resource && *resource != *recorded;
}

}  // namespace

fs::path startup_folder(const fs::path& home) {
  return home / "Library" / "Group Containers" / "UBF8T346G9.Office" / "User Content.localized" / "Startup.localized" /
         "Excel";
}

fs::path scripts_folder(const fs::path& home) { return home / "Library" / "Application Scripts" / "com.microsoft.Excel"; }

std::optional<fs::path> bundle(const fs::path& executable) {
  const fs::path candidate = executable.parent_path().parent_path().parent_path();
  if (candidate.extension() != ".app") return std::nullopt;
  return candidate;
}

void set_executable_for_tests(const fs::path& executable) {
  std::lock_guard lock(executable_mutex);
  executable_override = executable;
}

std::optional<fs::path> bundle() {
  {
    std::lock_guard lock(executable_mutex);
    if (!executable_override.empty()) return bundle(executable_override);
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return bundle(self);
}

tl::expected<fs::path, std::string> resource_folder(const fs::path& executable) {
  if (const char* env = std::getenv("VANTRIO_RESOURCES"); env != nullptr && *env != '\0') return fs::path(env);
  if (const auto in_bundle = bundle(executable)) return *in_bundle / "Contents" / "Resources";
  const fs::path folder = executable.parent_path();
  const fs::path candidates[] = {folder.parent_path() / "share" / "vantrio", folder / "resources",
                                 folder.parent_path() / "resources", folder.parent_path().parent_path() / "resources"};
  std::string looked;
  for (const auto& c : candidates) {
    if (present(c / kAddin)) return c;
    looked += looked.empty() ? c.string() : ", " + c.string();
  }
  return tl::make_unexpected(fmt::format("no resource folder for {}: none of {}", executable.string(), looked));
}

tl::expected<fs::path, std::string> resource_folder() {
  {
    std::lock_guard lock(executable_mutex);
    if (!executable_override.empty()) return resource_folder(executable_override);
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::make_unexpected(fmt::format("the program's own path: {}", ec.message()));
  return resource_folder(self);
}

std::optional<std::string> misplaced(const fs::path& bundle, const fs::path& home) {
  const std::string text = engine_core::unicode::to_valid_utf8(bundle.string());
  if (text.find("/AppTranslocation/") != std::string::npos || text.starts_with("/Volumes/"))
    return std::string(kDiskImage);
  if (!text.empty() && (inside(bundle, "/Applications") || inside(bundle, home / "Applications"))) return std::nullopt;
  return std::string(kNotInApplications);
}

std::optional<std::uint32_t> kernel_of(const fs::path& addin) {
  const std::string args[] = {"-p", addin.string(), "customUI/customUI.xml"};
  const auto ran = tools::run(tools::Tool::unzip, args);
  if (!ran) return std::nullopt;
  const std::string text = engine_core::unicode::to_valid_utf8(ran->out);
  const auto at = text.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view number = std::string_view(text).substr(at + kMarker.size());
  number = number.substr(0, number.find(' '));
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return n;
}

std::optional<std::string> older_than_installed(const fs::path& resources, const fs::path& home,
                                                const std::optional<fs::path>& self) {
  const fs::path installed = installed_of(home);
  const auto mine = kernel_of(resources / kAddin);
  const auto theirs = kernel_of(installed / kAddin);
  if (!mine || !theirs) return std::nullopt;
  std::string installer;
  if (const auto text = read_file(installed / "installer.txt")) installer = trimmed(text->substr(0, text->find('\n')));
  if (!installer.empty()) {
    if (self && same_place(*self, installer)) return std::nullopt;
    if (!present(installer)) return std::nullopt;
  }
  if (*mine < *theirs)
    return fmt::format(
        "A newer Vantrio is installed on this Mac (its Excel add-in is version {}; this copy's is {}). This copy will "
        "not replace it. Open the newer Vantrio, or delete this one.",
        *theirs, *mine);
  return std::nullopt;
}

bool needed(const fs::path& resources) {
  const auto home = paths::home();
  if (!home || older_than_installed(resources, *home, bundle())) return false;
  for (const std::string_view name : {kAddin, kHelper}) {
    if (!present(resources / name)) continue;
    if (differs(read_file(resources / name), read_file(installed_of(*home) / name))) return true;
  }
  return false;
}

tl::expected<std::vector<std::string>, std::string> ensure(const fs::path& resources, bool force) {
  const auto home = paths::home();
  if (!home) return tl::make_unexpected(home.error());
  const auto self = bundle();
  if (self)
    if (auto where = misplaced(*self, *home)) return tl::make_unexpected(*where);
  if (auto refused = older_than_installed(resources, *home, self)) return tl::make_unexpected(*refused);
  const fs::path installed = installed_of(*home);
  if (auto made = files::make_private_folder(installed); !made)
    return tl::make_unexpected(fmt::format("creating {}: {}", installed.string(), made.error()));

  std::vector<std::string> done;
  if (present(resources / kAddin)) {
    const auto bytes = files::read(resources / kAddin);
    if (!bytes) return tl::make_unexpected(fmt::format("reading the add-in: {}", bytes.error()));
    if (force || differs(*bytes, read_file(installed / kAddin))) {
      if (const auto ec = put_through_temporary(startup_folder(*home), kAddin, *bytes))
        return tl::make_unexpected(denied(ec) ? std::string(kDenied) : fmt::format("installing the add-in: {}", ec.message()));
      if (auto wrote = files::replace(installed / kAddin, *bytes); !wrote)
        return tl::make_unexpected(fmt::format("recording the add-in: {}", wrote.error()));
      set_restart_pending(true);
      done.emplace_back(kAddinLabel);
    }
  }
  if (present(resources / kHelper)) {
    const auto bytes = files::read(resources / kHelper);
    if (!bytes) return tl::make_unexpected(fmt::format("reading the helper: {}", bytes.error()));
    if (force || differs(*bytes, read_file(installed / kHelper))) {
      const fs::path scripts = scripts_folder(*home);
      std::error_code ec;
      fs::create_directories(scripts, ec);
      if (ec) return tl::make_unexpected(fmt::format("creating {}: {}", scripts.string(), ec.message()));
      const std::string args[] = {"-o", (scripts / kCompiled).string(), (resources / kHelper).string()};
      const auto ran = tools::run(tools::Tool::osacompile, args);
      if (!ran) return tl::make_unexpected(fmt::format("compiling the helper: {}", ran.error()));
      if (!ran->ok()) return tl::make_unexpected(std::string("compiling the helper script failed"));
      if (auto wrote = files::replace(installed / kHelper, *bytes); !wrote)
        return tl::make_unexpected(fmt::format("recording the helper: {}", wrote.error()));
      done.emplace_back(kHelperLabel);
    }
  }
  if (self) (void)files::replace(installed / "installer.txt", self->string());
  files::remove_quietly(support_of(*home) / "uninstalled");
  return done;
}

tl::expected<std::vector<std::string>, std::string> uninstall() {
  const auto home = paths::home();
  if (!home) return tl::make_unexpected(home.error());
  const std::pair<fs::path, std::string_view> parts[] = {
      {startup_folder(*home) / kAddin, kAddinLabel},
      {scripts_folder(*home) / kCompiled, kHelperLabel},
      {paths::addin_folder(*home), kRunFilesLabel},
      {support_of(*home), kOwnFilesLabel},
  };
  std::vector<std::string> removed;
  for (const auto& [path, label] : parts) {
    if (!present(path)) continue;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return tl::make_unexpected(denied(ec) ? std::string(kDenied) : fmt::format("removing {}: {}", label, ec.message()));
    removed.emplace_back(label);
  }
  if (auto marked = mark_uninstalled(*home); !marked)
    return tl::make_unexpected(fmt::format("recording the uninstall: {}", marked.error()));
  return removed;
}

bool restart_pending() {
  const auto home = paths::home();
  return home && present(installed_of(*home) / "restart-pending");
}

bool uninstalled() {
  const auto home = paths::home();
  return home && present(support_of(*home) / "uninstalled");
}

tl::expected<void, std::string> mark_uninstalled(const fs::path& home) {
  if (auto made = files::make_private_folder(support_of(home)); !made) return tl::make_unexpected(made.error());
  return files::replace(support_of(home) / "uninstalled", "");
}

Status status(const fs::path& resources) {
  Status s;
  const auto self = bundle();
  if (self) s.app_path = engine_core::unicode::to_valid_utf8(self->string());
  if (const auto home = paths::home()) {
    // Only a Mac runs the application from a bundle; a Linux build runs from its build or
    // install folder, where nothing can be misplaced.
    if (self || kBundled) s.location = misplaced(self.value_or(fs::path()), *home);
    if (!s.location) s.location = older_than_installed(resources, *home, self);
  }
  s.needed = needed(resources);
  s.restart_pending = restart_pending();
  s.uninstalled = uninstalled();
  s.excel = excel();
  return s;
}

std::string json(const Status& s) {
  jsonkit::StringSink sink;
  {
    jsonkit::Writer w(sink, jsonkit::Style::compact);
    w.begin_object();
    w.field("needed", s.needed);
    w.field("restart_pending", s.restart_pending);
    w.field("uninstalled", s.uninstalled);
    w.field("excel", name(s.excel));
    w.key("location");
    if (s.location) w.text(*s.location);
    else w.null();
    w.field("app_path", s.app_path);
    w.end_object();
  }
  return std::move(sink.text());
}

}  // namespace vantrio::install
