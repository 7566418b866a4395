#pragma once
// The forecast window: names one worksheet cell as a forecast. Its opening asks Excel about
// the cell on a short thread of its own and keeps a session for the window; the page's command
// "forecast_send" speaks the dialog-window protocol and writes the cell's formula wrapped in
// MC_OUTPUT with the chosen name.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/dialogs/protocol.h"
#include "app/excel/requests.h"
#include "app/shell/handle.h"
#include "wasmapi/form.h"

namespace vantrio::forecast {

struct Session {
  std::string book;       // as the caller gave it
  std::string described;  // the cell's formula, else its constant content (empty for an empty cell)
  wasmapi::form::ForecastFormOut form;
};

// The window's managed state: one session for the one forecast window.
using Forecast = dialogs::Sessions<Session>;

inline constexpr std::string_view kTitle = "Define Forecast";
inline constexpr std::string_view kLabel = "forecast";

// Asks Excel about the cell and opens the form; the failure is Excel's text or the form's
// refusal (an empty cell, a cell holding text).
tl::expected<Session, std::string> prepare(std::string_view book, std::string_view sheet, std::string_view cell,
                                           const excel::Runner& runner = excel::system_runner());

// Starts the opening on its own thread and returns at once. A failed preparation shows the
// message window "Define Forecast"; one that ends after a newer opening began is dropped.
void open(shell::Handle& app, std::string book, std::string sheet, std::string cell);

// "forecast_send": the reply to one action, as JSON text, or the failure that rejects the call.
// The save writes to Excel on the calling thread: call it from the blocking pool.
tl::expected<std::string, std::string> send(shell::Handle& app, std::string_view payload,
                                            const excel::Runner& runner = excel::system_runner());

}  // namespace vantrio::forecast
