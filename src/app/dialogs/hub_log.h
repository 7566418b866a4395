#pragma once
// The application's log, "hub.log" in the hub folder.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrio::dialogs {

// An entry longer than this is cut (at a character boundary) and marked, so one page or one
// failure text cannot fill the disk in a single call.
inline constexpr std::size_t kLogEntryBytes = 16 * 1024;
// Past this size the log is renamed "hub.log.1" (replacing an older one) before the next
// entry, so the log keeps at most about twice this on disk.
inline constexpr std::size_t kLogRotateBytes = 4 * 1024 * 1024;

// Appends "<Unix seconds> <text>\n" in one write in append mode, every line feed of the text
// made a space (carriage returns stay); the folder is made 0700 and the file 0600 when
// missing. Failures are ignored: logging never stops work.
void hub_log(std::string_view text);

// The line hub_log appends for `text` at `seconds`: cut, line feeds made spaces, ended by one.
std::string log_line(long long seconds, std::string_view text);

}  // namespace vantrio::dialogs
