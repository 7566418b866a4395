#pragma once
// The add-in's macros as the stand-in answers them: one table from macro name to its number
// of arguments and its body. Later macros (the dumps, the trial loop) join the table.

#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine_core/model/merge.h"
#include "platform/excel/book.h"
#include "platform/excel/session.h"

namespace vantrio::platform::excel {

// "error=" and the sentence: the answer of a macro that failed.
std::string error(std::string_view sentence);
// Whether a text holds one of the wire's separators, which no field may carry.
bool holds_separator(std::string_view s);

// What a request works on: the session under its lock, the state and overlay it may change,
// and the workbooks it has read so far (each file is read once a request).
struct Context {
  Context(const Session& s, json& st, json& ov) : session(s), state(st), overlay(ov) {}

  const Session& session;
  json& state;
  json& overlay;
  bool overlay_changed = false;

  // The open workbook of that name (ignoring ASCII case), read from its file on first use.
  tl::expected<const Book*, std::string> book(std::string_view name);
  // The same, for a computation that patches its cells for a moment.
  tl::expected<Book*, std::string> book_to_patch(std::string_view name);
  // Keeps a workbook just read from its file (`open_book`) for the rest of the request.
  void adopt(const std::string& name, Book book);
  // The session's record of an open workbook, or null.
  json* book_state(std::string_view name);
  // The overlay's part for a workbook (created empty).
  json& edits(const std::string& name);
  // Writes an edit into the overlay and into the workbook's view of it.
  void edit(const std::string& name, const Address& at, const std::string& formula, const std::string& what);
  // The values of a recalculation, which every workbook shows from now on.
  void set_computed(std::map<std::string, Values> computed);

 private:
  Book* loaded(const std::string& canonical, Book book);
  std::map<std::string, std::unique_ptr<Book>> read_;
  SavedValues computed_;
  bool computed_loaded_ = false;
};

struct Macro {
  std::size_t arity = 0;
  // The reply text; a reply beginning "error=" is the add-in's own refusal.
  std::function<std::string(Context&, std::span<const std::string>)> run;
};

const std::map<std::string, Macro, std::less<>>& macros();

// Opens a workbook file into the session (named by its file name, made active).
tl::expected<std::string, std::string> open_book(Context& context, const fs::path& path, bool recalc);

bool same_name(std::string_view a, std::string_view b);

// The session clock as a date-time serial number of the 1900 date system.
std::optional<double> clock_serial(const json& state);

// Recalculates the open workbooks with the overlay as the add-in's engine would and keeps the
// formula cells' values in the session; a cell the engine refuses keeps the file's value.
void recalculate(Context& context);
// Formulas replaced for one computation: (book, "Sheet!A1") → formula text without "=".
using Replaced = std::map<std::pair<std::string, std::string>, std::string>;
// The values of formula cells a computation gives, by workbook; a cell the engine refuses is
// left out.
using Computed = std::map<std::string, Values>;
// The same computation with some cells' formulas replaced, answering the values without
// keeping them.
Computed compute(Context& context, const Replaced& replaced);
// A formula cell whose value a computation reads back: its book (a position in the session's
// list of open books), its place there and its identity in the model.
struct Wanted {
  std::size_t book = 0;
  Place place;
  engine_core::graph::CellId id;
};
// What a computation compiles: the open workbooks with the overlay's edits and the replaced
// formulas, merged, their declarations found (assumptions held at their displayed values,
// forecasts read through); `wanted`, when given, receives every formula cell. Nothing when no
// workbook is open or one cannot be read. The workbooks read are left as their files hold them.
std::optional<engine_core::merge::Merged> assemble(Context& context, const Replaced& replaced,
                                                   std::vector<Wanted>* wanted = nullptr);

// The dump macros (dumps.cpp).
std::string check_dump(Context& c, std::span<const std::string> args);
std::string check_record(Context& c, std::span<const std::string> args);
// VT_Formats (formats.cpp).
std::string write_formats(Context& c, std::span<const std::string> args);
// VT_RunFrom, the trial loop (loop.cpp).
std::string run_from(Context& c, std::span<const std::string> args);

}  // namespace vantrio::platform::excel
