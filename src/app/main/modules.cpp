#include "app/main/modules.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cli/extract.h"
#include "app/clear/clear.h"
#include "app/convert/convert.h"
#include "app/corr/corr.h"
#include "app/correlation/correlation.h"
#include "app/define/define.h"
#include "app/dialogs/chooser.h"
#include "app/dialogs/windows.h"
#include "app/excel/requests.h"
#include "app/forecast/forecast.h"
#include "app/hub/info.h"
#include "app/import/import.h"
#include "app/install/install.h"
#include "app/message/message.h"
#include "app/model/model.h"
#include "app/output/output.h"
#include "app/run/run.h"
#include "app/setup/setup.h"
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

Answer json_or(const tl::expected<nlohmann::ordered_json, std::string>& value) {
  if (!value) return tl::make_unexpected(value.error());
  return value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The book, sheet and cell keys of the commands that name one cell.
const std::vector<commands::Key> kCellKeys{{"book", Kind::text}, {"sheet", Kind::text}, {"cell", Kind::text}};

// How the conversion and import openers show their windows.
convert::Show dialog_opener(shell::Handle& app) {
  return [&app](std::string_view label, std::string_view page, std::string_view title, int width, int height) {
    dialogs::show(app, dialogs::Dialog{std::string(label), std::string(page), std::string(title), width, height, false});
  };
}

void open_import(shell::Handle& app) {
  auto* chooser = app.states().find<dialogs::Chooser>();
  import::import_open(
      [&app, chooser] {
        if (chooser == nullptr || !chooser->warm) return false;
        chooser->warm(app);
        return true;
      },
      dialog_opener(app));
}

// The picker of the running application; without one the user is never asked, as if cancelled.
Answer pick_import(shell::Handle& app) {
  auto* chooser = app.states().find<dialogs::Chooser>();
  return json_or(import::import_pick([&app, chooser](std::string_view message) -> std::optional<std::filesystem::path> {
    if (chooser == nullptr || !chooser->pick) return std::nullopt;
    return chooser->pick(app, message);
  }));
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
  // The define and correlation windows. Their protocol commands write to Excel on the pool.
  table.add({"define_send", {{"payload", Kind::json_text}}, Runs::pool,
             [](shell::Handle& app, const Args& a) { return define::send(app, a.text(0)); }});
  table.add({"distribution_detail", {{"kind", Kind::text}, {"params", Kind::text}, {"points", Kind::count}},
             Runs::main, [](shell::Handle&, const Args& a) {
               return define::distribution_detail(a.text(0), a.text(1), a.count(2));
             }});
  table.add({"define_open_at",
             {{"book", Kind::text}, {"sheet", Kind::text}, {"cell", Kind::text}, {"forecast", Kind::flag}}, Runs::main,
             [](shell::Handle& app, const Args& a) -> Answer {
               define::define_open_at(app, a.text(0), a.text(1), a.text(2), a.flag(3));
               return "null";
             }});
  table.add({"correlation_send", {{"payload", Kind::json_text}}, Runs::pool,
             [](shell::Handle& app, const Args& a) { return correlation::send(app, a.text(0)); }});
  table.add({"correlation_check", {{"coefficients", Kind::matrix}}, Runs::main,
             [](shell::Handle&, const Args& a) -> Answer { return correlation::correlation_check(a.matrix(0)); }});
  table.add({"correlation_new", {}, Runs::main, [](shell::Handle& app, const Args&) -> Answer {
               correlation::correlation_new(app);
               return "null";
             }});
  table.add({"correlation_edit", {{"book", Kind::text}, {"sheet", Kind::text}, {"cell", Kind::text}}, Runs::main,
             [](shell::Handle& app, const Args& a) -> Answer {
               correlation::open(app, a.text(0), a.text(1), a.text(2));
               return "null";
             }});
  table.add({"corr_regroup",
             {{"book", Kind::text}, {"sheet", Kind::text}, {"cell", Kind::text}, {"name", Kind::text},
              {"tag", Kind::text}},
             Runs::pool, [](shell::Handle&, const Args& a) {
               return null_or(corr::corr_regroup(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4)));
             }});
  table.add({"message_show", {{"title", Kind::text}, {"text", Kind::text}}, Runs::main,
             [](shell::Handle& app, const Args& a) -> Answer {
               output::message_show(app, a.text(0), a.text(1));
               return "null";
             }});

  // The dialog windows.
  table.add({"message_get", {}, Runs::main, [](shell::Handle& app, const Args&) -> Answer { return message::get(app); }});
  table.add({"message_close", {}, Runs::main, [](shell::Handle& app, const Args&) -> Answer {
               dialogs::close(app, "message");
               return "null";
             }});
  table.add({"window_close", {{"label", Kind::text}}, Runs::main, [](shell::Handle& app, const Args& a) -> Answer {
               dialogs::close(app, a.text(0));
               return "null";
             }});
  table.add({"open_external", {{"url", Kind::text}}, Runs::main, [](shell::Handle&, const Args& a) -> Answer {
               dialogs::open_external(a.text(0));
               return "null";
             }});
  table.add({"forecast_send", {{"payload", Kind::json_text}}, Runs::pool,
             [](shell::Handle& app, const Args& a) { return forecast::send(app, a.text(0)); }});

  // The model.
  table.add({"model_get", {}, Runs::main,
             [](shell::Handle&, const Args&) -> Answer { return model::model_get().value_or("null"); }});
  table.add({"model_check", {}, Runs::pool, [](shell::Handle&, const Args&) -> Answer { return model::model_check(); }});
  table.add({"model_goto", kCellKeys, Runs::pool, [](shell::Handle&, const Args& a) {
               return null_or(model::model_goto(a.text(0), a.text(1), a.text(2)));
             }});
  table.add({"model_undefine", kCellKeys, Runs::pool, [](shell::Handle&, const Args& a) {
               return null_or(model::model_undefine(a.text(0), a.text(1), a.text(2)));
             }});

  // What the pages learn of the application and of Excel.
  table.add({"app_info", {}, Runs::pool,
             [](shell::Handle&, const Args&) -> Answer { return hub::app_info(excel::excel_version); }});
  table.add({"excel_decimal_separator", {}, Runs::pool, [](shell::Handle&, const Args&) -> Answer {
               return hub::excel_decimal_separator(excel::decimal_separator);
             }});

  // Conversion and import.
  table.add({"convert_open", {}, Runs::main, [](shell::Handle& app, const Args&) -> Answer {
               convert::convert_open(dialog_opener(app));
               return "null";
             }});
  table.add({"convert_plan", {}, Runs::pool, [](shell::Handle&, const Args&) { return json_or(convert::convert_plan()); }});
  table.add(
      {"convert_apply", {}, Runs::pool, [](shell::Handle&, const Args&) { return json_or(convert::convert_apply()); }});
  table.add({"import_open", {}, Runs::main, [](shell::Handle& app, const Args&) -> Answer {
               open_import(app);
               return "null";
             }});
  table.add({"import_pick", {}, Runs::pool, [](shell::Handle& app, const Args&) { return pick_import(app); }});
  table.add(
      {"import_report", {}, Runs::pool, [](shell::Handle&, const Args&) { return json_or(import::import_report()); }});
}

void add_module_states(shell::Handle& app) {
  app.states().manage<message::Message>();
  app.states().manage<forecast::Forecast>();
  app.states().manage<define::Define>();
  app.states().manage<correlation::Correlation>();
  app.states().manage<dialogs::PanelSlot>(dialogs::PanelSlot{dialogs::desktop_panels(app)});
}

void add_module_ribbon_calls(hub::Ribbon& ribbon) {
  ribbon.add("vtRun", [](shell::Handle& app, const hub::Selection&) { run::start(for_the_run(app)); });
  ribbon.add("vtReport", [](shell::Handle& app, const hub::Selection&) { output::start(app, "report"); });
  ribbon.add("vtDefine", [](shell::Handle& app, const hub::Selection& s) { define::open(app, s.book, s.sheet, s.sel); });
  ribbon.add("vtCorr", [](shell::Handle& app, const hub::Selection& s) { correlation::open(app, s.book, s.sheet, s.sel); });
  ribbon.add("vtExtract", [](shell::Handle& app, const hub::Selection&) { output::start(app, "extract"); });
  ribbon.add("vtForecast",
             [](shell::Handle& app, const hub::Selection& s) { forecast::open(app, s.book, s.sheet, s.sel); });
  ribbon.add("vtClear", [](shell::Handle& app, const hub::Selection& s) { clear::run(app, s.book, s.sheet, s.sel); });
  ribbon.add("vtImport", [](shell::Handle& app, const hub::Selection&) { open_import(app); });
}

void fill_neighbours(Neighbours& neighbours) {
  neighbours.setup_needed = [](const std::filesystem::path& resources) { return install::needed(resources); };
  neighbours.relaunch = [](shell::Handle& app) { setup::app_relaunch([&app](int code) { app.exit(code); }); };
}

}  // namespace vantrio::main
