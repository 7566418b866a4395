#pragma once
// What the modules beside the shell add to it once the application is built: their rows of
// the command table, the calls behind their ribbon buttons, and the start-up hooks (the add-in
// check and the relaunch after the bundle changed).

#include "app/commands/table.h"
#include "app/hub/router.h"
#include "app/main/window.h"

namespace vantrio::main {

// The setup card ("setup_status", "setup_probe", "setup_install", "setup_uninstall",
// "reveal_log", "app_relaunch", "excel_open", "excel_restart"), the run ("run_start",
// "hub_stop", "run_resumable") and the results ("run_published", "output_write",
// "message_show").
void add_module_rows(commands::Table& table);

// The managed states of the modules' windows: the latest message, the panel facility and the
// protocol windows' sessions.
void add_module_states(shell::Handle& app);

// "vtRun" starts a run; "vtReport" and "vtExtract" ask the main window to build that workbook.
void add_module_ribbon_calls(hub::Ribbon& ribbon);

// The add-in check behind setup_needed and the relaunch of the reopen check.
void fill_neighbours(Neighbours& neighbours);

}  // namespace vantrio::main
