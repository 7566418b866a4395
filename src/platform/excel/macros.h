#pragma once
// The add-in's macros as the stand-in answers them: one table from macro name to its number
// of arguments and its body. Later macros (the dumps, the trial loop) join the table.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/excel/book.h"
#include "platform/excel/session.h"

namespace vantrio::platform::excel {

// What a request works on: the session under its lock, the state and overlay it may change,
// and the workbooks it has read so far.
struct Context {
  Context(const Session& s, json& st, json& ov) : session(s), state(st), overlay(ov) {}

  const Session& session;
  json& state;
  json& overlay;
  bool overlay_changed = false;

  // The open workbook of that name (ignoring ASCII case), read from its file on first use.
  tl::expected<const Book*, std::string> book(std::string_view name);
  // The session's record of an open workbook, or null.
  json* book_state(std::string_view name);
  // The overlay's part for a workbook (created empty).
  json& edits(const std::string& name);

 private:
  std::map<std::string, std::unique_ptr<Book>> read_;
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

}  // namespace vantrio::platform::excel
