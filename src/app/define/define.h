#pragma once
// The Define Assumption window's back end: it reads the cell through the add-in, keeps one
// session for the open window, answers the page's actions ("define_send") and writes the
// finished definition into the cell. Also the main window's "define_open_at" and
// "distribution_detail".

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/dialogs/protocol.h"
#include "app/excel/requests.h"
#include "app/shell/app.h"
#include "wasmapi/form.h"

namespace vantrio::define {

inline constexpr std::string_view kLabel = "define";
inline constexpr std::string_view kTitle = "Define Assumption";

struct Session {
  wasmapi::form::AssumptionFormOut form;
  std::string book, sheet, cell;  // as the caller gave them
  std::string described;          // what the cell held when the window opened; a save expects it
};

// The window's managed state: one session for the one define window.
using Define = dialogs::Sessions<Session>;

// Starts the opening on its own thread and returns at once. A failed preparation shows the
// message window "Define Assumption"; one that ends after a newer opening began is dropped.
void open(shell::Handle& app, std::string book, std::string sheet, std::string cell);

tl::expected<Session, std::string> prepare(std::string_view book, std::string_view sheet, std::string_view cell,
                                           const excel::Runner& runner = excel::system_runner());

// {"what": "list", "data": the session's form}.
std::string list(const Session& session);

// "define_send": the reply's JSON text, or the failure that rejects the call. The save writes
// to Excel on the calling thread: call it from the blocking pool.
shell::Answer send(shell::Handle& app, std::string_view payload, const excel::Runner& runner = excel::system_runner());

// "define_open_at": the forecast window for the cell when `forecast`, else this one.
void define_open_at(shell::Handle& app, std::string book, std::string sheet, std::string cell, bool forecast);

// "distribution_detail".
shell::Answer distribution_detail(std::string_view kind, std::string_view params, std::uint64_t points);

}  // namespace vantrio::define
