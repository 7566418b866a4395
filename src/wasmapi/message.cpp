#include "wasmapi/message.h"

#include <array>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wasmapi::out {
namespace {

using engine_core::state::Action;
using jsonkit::Field;
using jsonkit::into;
using jsonkit::Json;
using jsonkit::Read;

constexpr std::array<std::string_view, 15> kBlockedCodes = {
    "snapshot_unreadable",   "workbook_unreadable",     "cell_unreadable",      "workbook_not_connected",
    "undeclared_sheet",      "duplicate_workbook",      "index_form_reference", "circular_reference",
    "calculation_pending",   "ambiguous_workbook_name", "preflight_divergence", "unsupported",
    "assumption_unreadable", "no_forecast",             "no_assumptions"};
static_assert(kBlockedCodes.size() == std::variant_size_v<engine_core::state::Blocked::Kind>);

constexpr std::array<std::string_view, 7> kWarningCodes = {
    "preflight_divergence",  "definition_value_mismatch",       "external_values_frozen", "forecast_ignores_assumption",
    "calculation_pending",   "assumptions_need_open_workbooks", "lotus_inferred"};
static_assert(kWarningCodes.size() == std::variant_size_v<engine_core::state::Warning::Kind>);

void point_at(MessageOut& m, SelectOut cell) {
  m.action = "select";
  m.action_label = "Select cell";
  m.select = std::move(cell);
}

}  // namespace

MessageOut MessageOut::note(std::string code, std::string title, std::string detail) {
  return MessageOut{std::move(code), std::move(title), std::move(detail), std::nullopt, std::nullopt, std::nullopt};
}

MessageOut message_of(const engine_core::state::Blocked& blocked) {
  MessageOut m = MessageOut::note(std::string(kBlockedCodes[blocked.v.index()]), blocked.title(), blocked.detail());
  if (auto action = blocked.action()) {
    if (const auto* select = std::get_if<Action::Select>(&action->v)) {
      point_at(m, SelectOut{select->workbook, select->sheet, select->cell});
    } else if (const auto* label = std::get_if<Action::Label>(&action->v)) {
      m.action = "user";
      m.action_label = label->text;
    }
  }
  return m;
}

MessageOut warning_of(const engine_core::state::Warning& warning) {
  using W = engine_core::state::Warning;
  MessageOut m = MessageOut::note(std::string(kWarningCodes[warning.v.index()]), warning.title(), warning.detail());
  const std::vector<engine_core::state::Divergence>* cells = nullptr;
  if (const auto* d = warning.as<W::CalculationsDiffer>()) cells = &d->divergences;
  if (const auto* d = warning.as<W::DefinitionValuesDiffer>()) cells = &d->divergences;
  if (cells && !cells->empty()) point_at(m, SelectOut{cells->front().workbook, cells->front().sheet, cells->front().cell});
  if (const auto* a = warning.as<W::AssumptionNotRead>()) point_at(m, SelectOut{a->workbook, a->sheet, a->cell});
  return m;
}

void write(jsonkit::Writer& w, const SelectOut& s) {
  w.begin_object();
  w.field("workbook", s.workbook);
  w.field("sheet", s.sheet);
  w.field("cell", s.cell);
  w.end_object();
}

void write(jsonkit::Writer& w, const MessageOut& m) {
  w.begin_object();
  w.field("code", m.code);
  w.field("title", m.title);
  w.field("detail", m.detail);
  w.field("action", m.action);
  w.field("action_label", m.action_label);
  w.key("select");
  if (m.select) write(w, *m.select);
  else w.null();
  w.end_object();
}

void write(jsonkit::Writer& w, const std::vector<MessageOut>& list) {
  w.begin_array();
  for (const MessageOut& m : list) write(w, m);
  w.end_array();
}

tl::expected<SelectOut, std::string> read_select(const Json& value) {
  SelectOut s;
  const std::array<Field, 3> fields = {Field{"workbook", true, into(s.workbook, jsonkit::read_text)},
                                       Field{"sheet", true, into(s.sheet, jsonkit::read_text)},
                                       Field{"cell", true, into(s.cell, jsonkit::read_text)}};
  if (auto r = jsonkit::read_record(value, "SelectOut", fields, jsonkit::ArrayPolicy::all_fields); !r)
    return tl::unexpected(std::move(r.error()));
  return s;
}

tl::expected<MessageOut, std::string> read_message(const Json& value) {
  MessageOut m;
  const auto read_select_or_null = [&m](const Json& v) -> Read {
    if (v.is_null()) {
      m.select.reset();
      return {};
    }
    auto s = read_select(v);
    if (!s) return tl::unexpected(std::move(s.error()));
    m.select = std::move(*s);
    return {};
  };
  const std::array<Field, 6> fields = {
      Field{"code", true, into(m.code, jsonkit::read_text)},
      Field{"title", true, into(m.title, jsonkit::read_text)},
      Field{"detail", true, into(m.detail, jsonkit::read_text)},
      Field{"action", false, into(m.action, jsonkit::read_optional_text)},
      Field{"action_label", false, into(m.action_label, jsonkit::read_optional_text)},
      Field{"select", false, read_select_or_null}};
  if (auto r = jsonkit::read_record(value, "MessageOut", fields, jsonkit::ArrayPolicy::all_fields); !r)
    return tl::unexpected(std::move(r.error()));
  return m;
}

tl::expected<std::vector<MessageOut>, std::string> read_messages(const Json& value) {
  if (!value.is_array())
    return tl::unexpected(fmt::format("invalid type: {}, expected a sequence", jsonkit::found(value)));
  std::vector<MessageOut> out;
  out.reserve(value.size());
  for (const Json& e : value) {
    auto m = read_message(e);
    if (!m) return tl::unexpected(std::move(m.error()));
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace wasmapi::out
