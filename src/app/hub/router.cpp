#include "app/hub/router.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/cli/hub.h"
#include "app/dialogs/hub_log.h"
#include "app/files/files.h"
#include "app/main/window.h"
#include "app/model/model.h"
#include "app/output/output.h"

namespace vantrio::hub {

namespace {

using Json = nlohmann::json;  // keys in byte order: the statuses' keys are alphabetical

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kCommandIds{{
    {"vtRun", "mcRun"},
    {"vtDefine", "mcDefineAssumption"},
    {"vtForecast", "mcDefineForecast"},
    {"vtCorr", "mcCorrelationSetup"},
    {"vtClear", "mcClearDefinition"},
    {"vtSettings", "mcRunSettings"},
    {"vtHelp", "mcHelp"},
    {"vtReport", "mcCreateReport"},
    {"vtExtract", "mcExtractData"},
    {"vtImport", "mcImportDefinitions"},
}};

std::string text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A hub folder file read whole as JSON; null when missing, unreadable or not JSON.
Json hub_file(std::string_view name) {
  const auto dir = cli::hub_dir();
  if (!dir) return nullptr;
  const auto bytes = files::read(*dir / name);
  if (!bytes) return nullptr;
  Json value = Json::parse(*bytes, nullptr, false);
  return value.is_discarded() ? Json(nullptr) : value;
}

// The published run, through the one reader that refuses a record too large to read whole;
// such a refusal reaches the log and the status carries null, as for a missing record.
Json published_run() {
  const auto run = output::run_published();
  if (!run) {
    dialogs::hub_log(fmt::format("hub: {}", run.error()));
    return nullptr;
  }
  return *run ? Json(**run) : Json(nullptr);
}

void store_and_show(shell::Handle& app, const Json& status) {
  const std::string payload = text(status);
  if (auto* latest = app.states().find<Latest>()) {
    std::string old;
    {
      std::lock_guard lock(latest->mutex);
      old = std::exchange(latest->json, payload);
    }
  }
  app.emit("hub", payload);
  show_hub(app);
}

}  // namespace

std::string_view command_id(std::string_view action) {
  for (const auto& [a, id] : kCommandIds)
    if (a == action) return id;
  return {};
}

void show_page(shell::Handle& app, std::string_view page) {
  app.emit_to("main", "page", text(Json(std::string(page))));
  show_hub(app);
}

void add_own_ribbon_calls(Ribbon& ribbon) {
  ribbon.add("vtSettings", [](shell::Handle& app, const Selection&) { show_page(app, "run"); });
  ribbon.add("vtHelp", [](shell::Handle& app, const Selection&) { show_page(app, "help"); });
  ribbon.add("vtPane", [](shell::Handle& app, const Selection&) { show_hub(app); });
}

void opened(shell::Handle& app, const Url& url, Source source) {
  const std::string& host = url.host;
  if (host == "ribbon") {
    const std::string action = url.value("action");
    if (action == "vtClear" && source == Source::opened) {
      dialogs::hub_log("hub: an opened URL asked to clear a definition; dropped");
      return;
    }
    const std::string_view id = command_id(action);
    if (!id.empty()) app.emit_to("main", "command", text(Json{{"from", "ribbon"}, {"id", std::string(id)}}));
    const Selection selection{url.value("book"), url.value("sheet"), url.value("sel")};
    if (!id.empty() || action == "vtPane") {
      auto* ribbon = app.states().find<Ribbon>();
      if (auto call = ribbon ? ribbon->find(action) : Ribbon::Call()) {
        call(app, selection);
      } else {
        dialogs::hub_log(fmt::format("hub: the ribbon action {} is not available in this build", action));
      }
      return;
    }
    store_and_show(app, Json{{"state", "ribbon"},
                             {"action", action},
                             {"book", selection.book},
                             {"sheet", selection.sheet},
                             {"sel", selection.sel}});
  } else if (host == "run-started") {
    store_and_show(app, Json{{"state", "running"}, {"job", hub_file("job.json")}});
  } else if (host == "run-stopped") {
    const std::string detail = url.value("detail");
    store_and_show(app, Json{{"state", "stopped"}, {"detail", detail}, {"job", hub_file("job.json")}});
  } else if (host == "run-done") {
    store_and_show(app, Json{{"state", "done"}, {"results", published_run()}});
  } else if (host == "run-progress") {
    app.emit("hub", text(Json{{"state", "progress"}, {"detail", url.value("detail")}}));
  } else if (host == "model-checked") {
    // The published model check, read as the model window's own command reads it; nothing when
    // it is missing or not JSON.
    if (const auto model = model::model_get()) app.emit("model", *model);
  }
}

}  // namespace vantrio::hub
