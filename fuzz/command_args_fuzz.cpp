// Bytes as the body of an invoke ({"window", "id", "cmd", "args"}): read with the depth and
// duplicate-key limits of the shell's request reader, then the arguments read by every row of
// the command table and by a row of each argument kind. A read either succeeds or answers the
// "invalid args" sentence; nothing crashes and nothing runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/commands/table.h"
#include "app/main/modules.h"
#include "jsonkit/strict.h"

namespace {

void check(const vantrio::commands::Row& row, const std::string& args) {
  const auto read = vantrio::commands::read_args(row, args);
  if (!read && read.error().rfind("invalid args `", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrio::commands;
  static const Table table = [] {
    Table t;
    add_own_rows(t);
    vantrio::main::add_module_rows(t);
    return t;
  }();
  static const Row kinds[] = {
      {"text", {{"a", Kind::text}}, Runs::main, nullptr},
      {"flag", {{"a", Kind::flag}}, Runs::main, nullptr},
      {"count", {{"a", Kind::count}, {"b", Kind::text}}, Runs::main, nullptr},
      {"matrix", {{"a", Kind::matrix}}, Runs::main, nullptr},
      {"value", {{"a", Kind::json_value}}, Runs::main, nullptr},
      {"json", {{"a", Kind::json_text}}, Runs::main, nullptr},
  };
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto body = jsonkit::parse(text, jsonkit::Limits{kMaxDepth, 64u << 20});
  std::string args = std::string(text);
  if (body && body->is_object() && body->contains("args"))
    args = (*body)["args"].dump(-1, ' ', false, jsonkit::Json::error_handler_t::replace);
  for (const char* name : {"kernel", "latest", "hub_log", "settings_get", "settings_save", "setup_status", "setup_probe",
                           "setup_install", "setup_uninstall", "reveal_log", "app_relaunch", "excel_open",
                           "excel_restart", "run_start", "hub_stop", "run_resumable", "run_published", "output_write", "message_show",
                           "define_send", "define_open_at", "distribution_detail", "correlation_send", "correlation_check",
                           "correlation_new", "correlation_edit", "corr_regroup"})
    if (const Row* row = table.find(name)) check(*row, args);
  for (const Row& row : kinds) check(row, args);
  return 0;
}
