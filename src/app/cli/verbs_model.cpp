// The command line's verbs over a run folder and a workbook file; see verbs.h.

#include <algorithm>
#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "app/cli/check.h"
#include "app/cli/command_line.h"
#include "app/cli/extract.h"
#include "app/cli/hub.h"
#include "app/cli/verbs.h"
#include "app/excel/requests.h"
#include "app/snapshot/differences.h"
#include "app/snapshot/snapshot.h"
#include "engine_core/reference/unicode.h"
#include "jsonkit/writer.h"
#include "wasmapi/out.h"
#include "workbook/source.h"

namespace vantrio::cli {

using Failure = tl::unexpected<std::string>;

tl::expected<std::string, std::string> check_verb(const std::string& folder) {
  // The check writes need.dat into the folder: a relative or empty one would put it under
  // whatever folder the add-in happened to start this process in.
  if (folder.empty() || !std::filesystem::path(folder).is_absolute())
    return Failure(fmt::format("the run folder {} is not an absolute path", quoted_request(folder)));
  auto checked = check(folder);
  if (!checked) return Failure(checked.error());
  if (const auto* need = std::get_if<Need>(&*checked)) return fmt::format("need={}\n", one_line(need->path));
  return std::string("ok=checked\n");
}

tl::expected<std::string, std::string> extract_verb(const std::string& folder) {
  auto made = extract(folder);
  if (!made) return Failure(made.error());
  jsonkit::StringSink sink;
  {
    jsonkit::Writer w(sink, jsonkit::Style::compact);
    wasmapi::out::write(w, *made);
  }
  if (auto published = publish("extract.json", sink.text()); !published) return Failure(published.error());
  return fmt::format("ok={}\n", made->trials.size());
}

tl::expected<std::string, std::string> compare_verb(const std::string& folder, const std::string& path) {
  auto dumped = snapshot::read_folder(folder);
  if (!dumped) return Failure(dumped.error());
  const std::string name = engine_core::unicode::to_valid_utf8(std::filesystem::path(path).filename().native());
  const auto book = std::find_if(dumped->books.begin(), dumped->books.end(),
                                 [&](const auto& s) { return engine_core::unicode::ascii_iequal(s.file, name); });
  if (book == dumped->books.end()) return Failure(fmt::format("the dump has no workbook {}", name));
  auto read = workbook::source::from_file(path);
  if (!read) return Failure(fmt::format("reading {}: {}", name, read.error().text()));
  const auto found = snapshot::differences(*book, *read);
  std::string out;
  for (const auto& d : found) out += one_line(d) + "\n";
  out += fmt::format("ok={}\n", found.size());
  return out;
}

}  // namespace vantrio::cli
