#include "app/commands/table.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/dialogs/hub_log.h"
#include "app/hub/router.h"
#include "app/runsettings/runsettings.h"
#include "app/shell/pool.h"
#include "jsonkit/record.h"
#include "jsonkit/strict.h"

namespace vantrio::commands {

namespace {

using jsonkit::Json;

tl::expected<Value, std::string> read_value(const Json& v, Kind kind) {
  switch (kind) {
    case Kind::text:
    case Kind::json_text: {
      auto r = jsonkit::read_text(v);
      if (!r) return tl::make_unexpected(r.error());
      return Value(std::move(*r));
    }
    case Kind::flag: {
      auto r = jsonkit::read_bool(v);
      if (!r) return tl::make_unexpected(r.error());
      return Value(*r);
    }
    case Kind::count: {
      if (v.is_number_integer() && !v.is_number_unsigned())
        return tl::make_unexpected(fmt::format("invalid value: {}, expected u64", jsonkit::found(v)));
      auto r = jsonkit::read_count(v);
      if (!r) return tl::make_unexpected(r.error());
      return Value(*r);
    }
    case Kind::matrix: {
      if (!v.is_array()) return tl::make_unexpected(fmt::format("invalid type: {}, expected a sequence", jsonkit::found(v)));
      Matrix m;
      m.reserve(v.size());
      for (const auto& row : v) {
        if (!row.is_array())
          return tl::make_unexpected(fmt::format("invalid type: {}, expected a sequence", jsonkit::found(row)));
        auto& out = m.emplace_back();
        out.reserve(row.size());
        for (const auto& x : row) {
          auto r = jsonkit::read_float(x);
          if (!r) return tl::make_unexpected(r.error());
          out.push_back(*r);
        }
      }
      return Value(std::move(m));
    }
    case Kind::json_value:
      return Value(v.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return tl::make_unexpected(std::string("unknown kind"));
}

void answer_panic(const shell::Reply& reply, std::string_view what) {
  shell::log_panic(what);
  reply(tl::make_unexpected(fmt::format("the task failed: {}", what)));
}

// Reads the arguments and runs the operation, answering exactly once.
void serve(const Row& row, shell::Handle& app, const std::string& args, const shell::Reply& reply) {
  try {
    auto read = read_args(row, args);
    if (!read) return reply(tl::make_unexpected(read.error()));
    reply(row.operation(app, *read));
  } catch (const std::exception& e) {
    answer_panic(reply, e.what());
  } catch (...) {
    answer_panic(reply, "an exception that is not a standard one");
  }
}

}  // namespace

tl::expected<Args, std::string> read_args(const Row& row, std::string_view args) {
  const auto invalid = [&](std::string_view key, std::string_view cause) {
    return tl::make_unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, row.name, cause));
  };
  std::vector<Value> values;
  if (row.keys.empty()) return Args(std::move(values));
  auto parsed = jsonkit::parse(args, jsonkit::Limits{kMaxDepth, std::size_t(-1)});
  // Without an object of arguments the first key is the one that cannot be read.
  const Json empty = Json::object();
  const Json& object = parsed && parsed->is_object() ? *parsed : empty;
  if (!parsed) return invalid(row.keys.front().name, parsed.error().text);
  if (!parsed->is_object())
    return invalid(row.keys.front().name, fmt::format("invalid type: {}, expected a map", jsonkit::found(*parsed)));
  values.reserve(row.keys.size());
  for (const Key& key : row.keys) {
    const auto at = object.find(key.name);
    if (at == object.end())
      return invalid(key.name, fmt::format("command {} missing required key {}", row.name, key.name));
    auto value = read_value(*at, key.kind);
    if (!value) return invalid(key.name, value.error());
    values.push_back(std::move(*value));
  }
  return Args(std::move(values));
}

void Table::add(Row row) {
  std::string name = row.name;
  rows_[std::move(name)] = std::move(row);
}

bool Table::has(std::string_view name) const { return rows_.find(name) != rows_.end(); }

const Row* Table::find(std::string_view name) const {
  const auto at = rows_.find(name);
  return at == rows_.end() ? nullptr : &at->second;
}

void Table::invoke(shell::Handle& app, shell::Invoke call) const {
  const auto at = rows_.find(call.name);
  if (at == rows_.end()) return call.reply(tl::make_unexpected(fmt::format("Command {} not found", call.name)));
  const Row& row = at->second;
  if (row.runs == Runs::main) return serve(row, app, call.args, call.reply);
  // The task owns the call; the table keeps no handle to it. Rows live as long as the table,
  // which lives as long as the application.
  auto task = [&row, &app, args = std::move(call.args), reply = std::move(call.reply)] { serve(row, app, args, reply); };
  if (row.runs == Runs::runtime)
    app.spawn(std::move(task));
  else
    app.spawn_blocking(std::move(task));
}

void add_own_rows(Table& table) {
  table.add({"kernel", {}, Runs::main, [](shell::Handle&, const Args&) -> shell::Answer { return "\"kernel 46\""; }});
  table.add({"latest", {}, Runs::main, [](shell::Handle& app, const Args&) -> shell::Answer {
               auto* latest = app.states().find<hub::Latest>();
               return latest ? latest->copy() : std::string("null");
             }});
  table.add({"hub_log", {{"line", Kind::text}}, Runs::main, [](shell::Handle&, const Args& a) -> shell::Answer {
               dialogs::hub_log(a.text(0));
               return "null";
             }});
  table.add({"settings_get", {}, Runs::main,
             [](shell::Handle&, const Args&) -> shell::Answer { return runsettings::settings_get(); }});
  table.add({"settings_save", {{"settings", Kind::json_value}}, Runs::main,
             [](shell::Handle& app, const Args& a) -> shell::Answer {
               auto saved = runsettings::settings_save(app, a.text(0));
               if (!saved) return tl::make_unexpected(saved.error());
               return *saved;
             }});
}

}  // namespace vantrio::commands
