#pragma once
// The Define Correlation window's back end: a session for one corner cell prepared from a fresh
// model check, the page's actions ("correlation_send"), the verdict on a grid
// ("correlation_check"), and the block planned and written into the workbook; also the
// command line's "correlation" verb, which writes a block without any window.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/dialogs/protocol.h"
#include "app/excel/calls.h"
#include "app/shell/app.h"
#include "wasmapi/corrmat.h"

namespace vantrio::correlation {

inline constexpr std::string_view kLabel = "correlation";
inline constexpr std::string_view kPage = "correlation.html";
inline constexpr std::string_view kTitle = "Define Correlation";
inline constexpr std::string_view kUnknownMember =
    "The window named an assumption the model does not have. Close it and open it again.";

struct Session {
  wasmapi::corrmat::CorrelationFormOut form;
  std::vector<std::string> block;  // the standing block's cells as the dump names them; never sent
};

// The window's managed state: one session for the one correlation window.
using Correlation = dialogs::Sessions<Session>;

// One planned cell: its address (no "$") and the formula written there.
using Plan = std::vector<wasmapi::corrmat::Write>;

// Starts the opening on its own thread and returns at once. A failed preparation shows the
// message window "Define Correlation"; one that ends after a newer opening began is dropped.
void open(shell::Handle& app, std::string book, std::string sheet, std::string cell);
// "correlation_new": the opening thread first asks Excel for its selection.
void correlation_new(shell::Handle& app);

tl::expected<Session, std::string> prepare(std::string_view book, std::string_view sheet, std::string_view cell,
                                           const excel::Runner& runner = excel::system_runner());

std::string list(const Session& session);

tl::expected<Plan, std::string> plan(const Session& session, std::string_view name,
                                     const std::vector<std::uint64_t>& members,
                                     const wasmapi::corrmat::Coefficients& coefficients);

// Describes every cell of the plan and of the standing block, refuses a block over cells that
// hold something, writes it all in one request and checks the model again.
tl::expected<void, std::string> write(std::string_view book, std::string_view sheet, const Plan& plan,
                                      const std::vector<std::string>& block,
                                      const excel::Runner& runner = excel::system_runner());

// "correlation_check": the verdict's JSON text.
std::string correlation_check(const wasmapi::corrmat::Coefficients& coefficients);

// "correlation_send": the reply's JSON text, or the failure that rejects the call. The write
// talks to Excel on the calling thread: call it from the blocking pool.
shell::Answer send(shell::Handle& app, std::string_view payload, const excel::Runner& runner = excel::system_runner());

// The command line's verb: "{n} cells written at {sheet}!{corner}", or the failure.
tl::expected<std::string, std::string> run(std::string_view spec, const excel::Runner& runner = excel::system_runner());

}  // namespace vantrio::correlation
