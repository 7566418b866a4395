#pragma once
// The setup card's commands: the add-in's installation status, installing and removing it,
// opening and restarting Excel, relaunching the application and showing its log.

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <tl/expected.hpp>

namespace vantrio::setup {

// The application's resource folder, as the window shell resolves it; the shell installs its
// resolver at start-up. Without one, "the application's resource folder is unknown".
using Resolver = std::function<tl::expected<std::filesystem::path, std::string>()>;
void set_resolver(Resolver resolver);
tl::expected<std::filesystem::path, std::string> resources();

// "setup_status": the Status JSON of the installation.
tl::expected<std::string, std::string> status();
// "setup_probe": when a restart is pending, asks Excel (which clears the marker once the new
// add-in answers); then the Status JSON.
tl::expected<std::string, std::string> probe();
// "setup_install": installs under the busy slot "the install for Excel"; the labels installed.
tl::expected<std::vector<std::string>, std::string> install(bool force);
// "setup_uninstall": removes the installation, the add-in's run folder included, so it is
// refused while a run or a model check holds the run lock or anything holds the busy slot
// ("Vantrio is busy ({}). Try again when it is done."); the run lock is held meanwhile.
tl::expected<std::vector<std::string>, std::string> uninstall();
// "excel_open": "opening Excel: {}", "Excel could not be opened.".
tl::expected<void, std::string> excel_open();
// "excel_restart": starts the restart script and returns; "could not ask Excel to restart: {}".
tl::expected<void, std::string> excel_restart();
// "app_relaunch": starts the relaunch script for this process, then `quit(0)`.
void app_relaunch(const std::function<void(int)>& quit);
// "reveal_log": shows hub.log in the Finder, or the hub folder before any log line. Never fails.
void reveal_log();

// The scripts, with the tools' paths from the table: the restart asks Excel to quit, waits up
// to two minutes for it to go and opens it again; the relaunch waits up to two minutes for the
// process `pid` to end, then opens the application (never for other users' processes).
std::string restart_script();
std::string relaunch_script(pid_t pid);
// Starts "/bin/sh -c SCRIPT" with its input and output on /dev/null, without waiting for it.
tl::expected<void, std::string> start_script(const std::string& script);

}  // namespace vantrio::setup
