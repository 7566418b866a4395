#include "app/define/define.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/dialogs/hub_log.h"
#include "app/dialogs/windows.h"
#include "jsonkit/strict.h"
#include "jsonkit/writer.h"
#include "wasmapi/distribution.h"

namespace vantrio::define {

namespace {

// The opening thread's body: prepare, store unless a newer opening began, show.
void define_opening(shell::Handle& app, const std::string& book, const std::string& sheet, const std::string& cell,
                    std::uint64_t number, const Deps& deps) {
  auto prepared = prepare(book, sheet, cell, deps.excel());
  if (!prepared) {
    app.message(kTitle, prepared.error());
    return;
  }
  // A preparation that ends after a newer opening began is dropped: the last request wins.
  if (!app.state<Define>().store(std::move(*prepared), number)) return;
  dialogs::show(app, std::string(kLabel), std::string(kPage), std::string(kTitle), kWidth, kHeight, true);
}

// Empties the state and closes the window when the session written is still the stored one.
void finish_save(shell::Handle& app, std::uint64_t opening) {
  if (!app.state<Define>().empty_if(opening)) return;
  shell::post_close(app, std::string(kLabel));
}

}  // namespace

void open(shell::Handle& app, std::string book, std::string sheet, std::string cell, Deps deps) {
  const std::uint64_t number = app.state<Define>().begin();
  auto started = deps.start([&app, book = std::move(book), sheet = std::move(sheet), cell = std::move(cell), number,
                             deps] { define_opening(app, book, sheet, cell, number, deps); });
  if (!started) {
    const std::string text = fmt::format("The window could not be opened: {}", started.error());
    dialogs::hub_log(fmt::format("window define: {}", text));
    app.message(kTitle, text);
  }
}

tl::expected<Session, std::string> prepare(std::string_view book, std::string_view sheet, std::string_view cell,
                                           const excel::Runner& runner) {
  auto described = excel::describe(book, sheet, cell, runner);
  if (!described) return tl::make_unexpected(described.error());
  wasmapi::form::CellRead read;
  read.value = described->number;
  read.sheet = std::string(sheet);
  read.cell = std::string(cell);
  read.name = wasmapi::form::default_name(sheet, cell, described->name, described->label.value_or(""),
                                          described->other_label.value_or(""));
  if (described->has_formula) read.formula = described->formula;
  read.text = described->text;
  auto form = wasmapi::form::assumption_open(read);
  if (!form) return tl::make_unexpected(form.error());
  Session s;
  s.form = std::move(*form);
  s.book = std::string(book);
  s.sheet = std::string(sheet);
  s.cell = std::string(cell);
  s.described = described->formula;
  return s;
}

std::string list(const Session& session) {
  return shell::list_reply(session.form);
}

shell::Answer send(shell::Handle& app, std::string_view payload, const Deps& deps) {
  auto parsed = jsonkit::parse(payload, jsonkit::Limits{});
  if (!parsed) return tl::make_unexpected(parsed.error().text);
  const jsonkit::Json& message = *parsed;
  std::string what;
  if (message.is_object())
    if (const auto at = message.find("what"); at != message.end() && at->is_string()) what = at->get<std::string>();
  Define& state = app.state<Define>();

  if (auto common = shell::ready_or_close(app, state, what, kLabel, [](const Session& s) { return list(s); }))
    return *common;

  auto action = wasmapi::form::read_action(message);
  if (!action) return tl::make_unexpected(action.error());
  excel::Edit edit;
  std::uint64_t opening = 0;
  {
    std::lock_guard lock(state.mutex);
    if (!state.session) return shell::error_reply(kLostTrack);
    Session& s = *state.session;
    const auto outcome = wasmapi::form::assumption_act(s.form, *action);
    if (std::holds_alternative<wasmapi::form::Ignored>(outcome)) return std::string("null");
    if (std::holds_alternative<wasmapi::form::Changed>(outcome)) return list(s);
    edit = excel::Edit{s.book, s.sheet, s.cell, s.described, std::get<wasmapi::form::Save>(outcome).formula,
                       "assumption"};
    opening = s.opening;
  }
  const excel::Runner& runner = deps.excel();
  auto written = shell::on_blocking_pool<tl::expected<excel::Applied, std::string>>(
      app, [edit, &runner] { return excel::apply({edit}, runner); });
  if (!written) return tl::make_unexpected(written.error());
  if (!*written) return shell::error_reply(written->error());
  finish_save(app, opening);
  return std::string("null");
}

shell::Answer distribution_detail(std::string_view kind, std::string_view params, std::uint64_t points) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(points, wasmapi::define::kMaxCurvePoints));
  auto detail = wasmapi::define::distribution_detail_inner(kind, params, n);
  if (!detail) return tl::make_unexpected(detail.error());
  return jsonkit::to_text([&](jsonkit::Writer& w) { wasmapi::define::write(w, *detail); });
}

}  // namespace vantrio::define
