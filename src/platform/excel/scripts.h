#pragma once
// The AppleScript programs the stand-in understands. Each is a table of lines written from
// the request tables (tabs included, "{}" where a value stands); a script matches only when
// every line matches, so a fault in the application's script writer shows as a refusal.
// Later scripts join the table beside these.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/excel/macros.h"
#include "platform/excel/session.h"

namespace vantrio::platform::excel {

// One matched request: its kind, what its placeholders held, and argv (item 1 first).
struct Request {
  std::string kind;
  std::vector<std::string> captures;
  std::span<const std::string> argv;
  json log;  // what the call log records of the request (kind, macro, time-out, epilogue, …)
};

struct ScriptKind {
  std::string name;
  std::vector<std::string_view> lines;
  // Reads the captures into the request's log and checks them; false refuses the script.
  std::function<bool(Request&)> understand;
  // Answers the request, Excel running, under the session's lock (the one-line queries,
  // which answer before that, have none).
  std::function<Reply(Request&, Context&)> answer;
};

const std::vector<ScriptKind>& scripts();

// Whether `text` is, line for line, the template; fills `captures` with the placeholders.
bool matches(std::string_view text, const std::vector<std::string_view>& lines, std::vector<std::string>& captures);

// The osascript role: "-e", the script, then argv.
Reply osascript(std::span<const std::string> args, const Session& session);

}  // namespace vantrio::platform::excel
