#pragma once
// Choosing a workbook file in the system's open panel. The panel runs on the main thread; the
// caller, on a blocking-pool thread, waits for the answer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dialogs/chooser.h"
#include "app/shell/handle.h"

namespace vantrio::dialogs {

// The chosen .xlsx file's path, or none (cancelled, no panel, or the main thread no longer
// takes tasks). Blocks until the user answers, without a time limit. Called on the main thread,
// which it would wait for, it answers none at once.
std::optional<std::string> pick_xlsx(shell::Handle& app, std::string_view message);

// Makes the panel ahead of the first question: posts its creation to the main thread and
// returns at once.
void warm_picker(shell::Handle& app);

// On the main thread: the application's one panel, made with its settings on first use (files
// only, one at a time, .xlsx), or nullptr where the shell has none.
std::shared_ptr<shell::OpenPanel> picker(shell::Handle& app);

// The import's chooser over pick_xlsx and warm_picker, as the running application registers it.
Chooser shell_chooser();

}  // namespace vantrio::dialogs
