#pragma once
// The Define Assumption window's back end: it reads the cell through the add-in, keeps one
// session for the open window, answers the page's actions ("define_send") and writes the
// finished definition into the cell. Also the main window's "distribution_detail".

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/excel/calls.h"
#include "app/shell/app.h"
#include "app/shell/protocol.h"
#include "wasmapi/form.h"

namespace vantrio::define {

inline constexpr std::string_view kLabel = "define";
inline constexpr std::string_view kPage = "define.html";
inline constexpr std::string_view kTitle = "Define Assumption";
inline constexpr int kWidth = 780, kHeight = 660;
inline constexpr std::string_view kLostTrack =
    "This window lost track of its cell. Close it, select the cell and choose Define Assumption again.";

struct Session {
  wasmapi::form::AssumptionFormOut form;
  std::string book, sheet, cell;
  std::string described;  // what the cell held when the window opened; a save expects it
  std::uint64_t opening = 0;
};

// The managed state of the window "define".
struct Define : shell::Sessions<Session> {};

using Deps = shell::WindowDeps;

// Starts the opening thread and returns at once. A thread that cannot start is logged and
// shown in the message window.
void open(shell::Handle& app, std::string book, std::string sheet, std::string cell, Deps deps = {});

tl::expected<Session, std::string> prepare(std::string_view book, std::string_view sheet, std::string_view cell,
                                           const excel::Runner& runner = excel::system_runner());

// {"what": "list", "data": the session's form}.
std::string list(const Session& session);

// "define_send": the reply's JSON text, or the failure that rejects the call. Blocks while
// the write runs on the pool: call it from the async runtime.
shell::Answer send(shell::Handle& app, std::string_view payload, const Deps& deps = {});

// "distribution_detail".
shell::Answer distribution_detail(std::string_view kind, std::string_view params, std::uint64_t points);

}  // namespace vantrio::define
