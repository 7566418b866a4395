#include "app/main/modules.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cli/extract.h"
#include "app/install/install.h"
#include "app/output/output.h"
#include "app/run/run.h"
#include "app/setup/setup.h"
#include "app/telemetry/post.h"
#include "app/update/update.h"
#include "jsonkit/strict.h"
#include "jsonkit/writer.h"

namespace vantrio::main {

namespace {

using commands::Args;
using commands::Kind;
using commands::Runs;
using shell::Answer;

Answer null_or(const tl::expected<void, std::string>& done) {
  if (!done) return tl::make_unexpected(done.error());
  return "null";
}

Answer texts_or(const tl::expected<std::vector<std::string>, std::string>& texts) {
  if (!texts) return tl::make_unexpected(texts.error());
  return jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_array();
    for (const auto& t : *texts) w.text(t);
    w.end_array();
  });
}

// "output_write": only the two kinds the add-in's buttons name, in their exact letters, and
// nothing is held or written for another.
Answer write_output(const Args& a) {
  const std::string& kind = a.text(0);
  if (kind != "report" && kind != "extract") return tl::make_unexpected("no such output: " + kind);
  // The table has read the payload once already, under the same limits.
  auto payload = jsonkit::parse(a.text(1), jsonkit::Limits{commands::kMaxDepth, std::size_t(-1)});
  if (!payload) return tl::make_unexpected(fmt::format("the output's payload: {}", payload.error().text));
  output::Deps deps;
  deps.extract = [](const std::filesystem::path& folder) { return cli::extract(folder); };
  const auto written = output::output_write(kind, *payload, deps);
  if (!written) return tl::make_unexpected(written.error());
  return output::json(*written);
}

Answer published_run() {
  const auto run = output::run_published();
  if (!run) return tl::make_unexpected(run.error());
  if (!*run) return "null";
  return (*run)->dump(-1, ' ', false, jsonkit::Json::error_handler_t::replace);
}

// The run thread keeps the handle it is given for the run's length. The shell's handle lives
// as long as the application, so the run is handed it without an owner.
std::shared_ptr<shell::Handle> for_the_run(shell::Handle& app) { return {std::shared_ptr<void>(), &app}; }

Answer resumable_run() {
  const auto resumable = run::run_resumable();
  if (!resumable) return "null";
  return jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_object();
    w.field("done", resumable->done);
    w.field("total", resumable->total);
    w.end_object();
  });
}

}  // namespace

void add_module_rows(commands::Table& table) {
  // The setup card. The status waits on the main thread for its Excel presence check; the
  // probe, the install and the removal run on the pool.
  table.add({"setup_status", {}, Runs::main, [](shell::Handle&, const Args&) { return setup::status(); }});
  table.add({"setup_probe", {}, Runs::pool, [](shell::Handle&, const Args&) { return setup::probe(); }});
  table.add({"setup_install", {{"force", Kind::flag}}, Runs::pool,
             [](shell::Handle&, const Args& a) { return texts_or(setup::install(a.flag(0))); }});
  table.add({"setup_uninstall", {}, Runs::pool, [](shell::Handle&, const Args&) { return texts_or(setup::uninstall()); }});
  table.add({"reveal_log", {}, Runs::main, [](shell::Handle&, const Args&) -> Answer {
               setup::reveal_log();
               return "null";
             }});
  table.add({"app_relaunch", {}, Runs::main, [](shell::Handle& app, const Args&) -> Answer {
               setup::app_relaunch([&app](int code) { app.exit(code); });
               return "null";
             }});
  table.add({"excel_open", {}, Runs::main, [](shell::Handle&, const Args&) { return null_or(setup::excel_open()); }});
  table.add(
      {"excel_restart", {}, Runs::main, [](shell::Handle&, const Args&) { return null_or(setup::excel_restart()); }});

  // The run. A run already going is refused with a message window, not a failure.
  table.add({"run_start", {}, Runs::main, [](shell::Handle& app, const Args&) -> Answer {
               run::start(for_the_run(app));
               return "null";
             }});
  table.add({"hub_stop", {}, Runs::main, [](shell::Handle&, const Args&) { return null_or(run::stop()); }});
  table.add({"run_resumable", {}, Runs::main, [](shell::Handle&, const Args&) { return resumable_run(); }});

  // The results.
  table.add({"run_published", {}, Runs::main, [](shell::Handle&, const Args&) { return published_run(); }});
  table.add({"output_write", {{"kind", Kind::text}, {"payload", Kind::json_value}}, Runs::pool,
             [](shell::Handle&, const Args& a) { return write_output(a); }});
  table.add({"message_show", {{"title", Kind::text}, {"text", Kind::text}}, Runs::main,
             [](shell::Handle& app, const Args& a) -> Answer {
               output::message_show(app, a.text(0), a.text(1));
               return "null";
             }});

  // The pages' usage reports, posted for them to the build's telemetry sites; never rejected.
  table.add({"corvane_post", {{"url", Kind::text}, {"body", Kind::text}, {"timeoutMs", Kind::count}}, Runs::runtime,
             [](shell::Handle&, const Args& a) -> Answer {
               return telemetry::post(telemetry::build_sites(), a.text(0), a.text(1), a.count(2));
             }});

  // The updater: its status, a check (answered once the check and its download have ended) and
  // the installation, which answers only with a refusal or a failure (success restarts).
  table.add({"update_status", {}, Runs::main, [](shell::Handle& app, const Args&) -> Answer {
               return update::json(update::update_status(app.state<update::State>()));
             }});
  table.add({"update_check", {}, Runs::runtime, [](shell::Handle& app, const Args&) -> Answer {
               update::update_check(app);
               return "null";
             }});
  table.add({"update_now", {}, Runs::runtime,
             [](shell::Handle& app, const Args&) { return null_or(update::update_now(app)); }});
}

void add_module_ribbon_calls(hub::Ribbon& ribbon) {
  ribbon.add("vtRun", [](shell::Handle& app, const hub::Selection&) { run::start(for_the_run(app)); });
  ribbon.add("vtReport", [](shell::Handle& app, const hub::Selection&) { output::start(app, "report"); });
  ribbon.add("vtExtract", [](shell::Handle& app, const hub::Selection&) { output::start(app, "extract"); });
}

void fill_neighbours(Neighbours& neighbours) {
  neighbours.setup_needed = [](const std::filesystem::path& resources) { return install::needed(resources); };
  neighbours.relaunch = [](shell::Handle& app) { setup::app_relaunch([&app](int code) { app.exit(code); }); };
  neighbours.update_on_launch = [](shell::Handle& app) { update::on_launch(app); };
  neighbours.update_on_reopen = [](shell::Handle& app) { update::on_reopen(app); };
}

}  // namespace vantrio::main
