#pragma once
// Clearing a definition: an assumption or forecast cell becomes an ordinary cell again,
// through the Excel bridge. The ribbon's "vtClear" runs it on a thread of its own and shows a
// failure in the message window; "model_undefine" calls clear() on the blocking pool.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/dialogs/protocol.h"
#include "app/excel/calls.h"
#include "app/shell/handle.h"

namespace vantrio::clear {

inline constexpr std::string_view kTitle = "Clear Definition";

// The edit that clears a described cell, or the refusal. A described value that is not finite
// counts as no value.
tl::expected<excel::Edit, std::string> plan(std::string_view book, std::string_view sheet, std::string_view cell,
                                            const excel::Described& described);

// Describes the cell, plans and applies the edit. Blocking: never on the main thread.
tl::expected<void, std::string> clear(std::string_view book, std::string_view sheet, std::string_view cell,
                                      const excel::Runner& runner = excel::system_runner());

// Starts the clearing on its own thread and returns at once; a failure is shown in the message
// window "Clear Definition".
void run(shell::Handle& app, std::string book, std::string sheet, std::string cell);

}  // namespace vantrio::clear
