#pragma once
// Excel starting and quitting as the stand-in plays it, and the compiler of the helper script:
// `open -b com.microsoft.Excel` (and AppleScript's "activate" on a closed Excel) starts Excel,
// which loads the add-in then in the Startup folder, so VT_Version answers that file's kernel;
// the quit script closes it with its workbooks; `osacompile -o OUT SOURCE` compiles a script.

#include <span>
#include <string>

#include "platform/excel/session.h"

namespace vantrio::platform::excel {

// Starts Excel in the session state (the state's "presence" becomes "running", "addin" and
// "kernel" come from the Startup folder's add-in). False when Excel is missing.
bool start_excel(json& state, const Session& session);

// The answers of the "activate" and "quit" scripts (the session locked, its state loaded).
Reply activate(json& state, const Session& session);
Reply quit(json& state, const Session& session);

// `open -b com.microsoft.Excel`, the session locked by the caller.
Reply open_excel(const Session& session);

// The osacompile role.
Reply osacompile(std::span<const std::string> args, const Session& session);

}  // namespace vantrio::platform::excel
