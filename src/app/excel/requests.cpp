#include "app/excel/requests.h"

#include <algorithm>
#include <charconv>
#include <vector>
#include <thread>

#include <fmt/format.h>

#include "app/wire/wire.h"
#include "engine_core/reference/unicode.h"

namespace vantrio::excel {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<unsigned> kernel_number(std::string_view tag) {
  tag = trim(tag);
  constexpr std::string_view kPrefix = "kernel ";
  if (!tag.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = tag.substr(kPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Lines 1 to 6 of both macro templates: the time-out, Excel, the add-in and its kernel.
std::string opening(unsigned timeout) {
  return fmt::format(
      "on run argv\n"
      "\twith timeout of {} seconds\n"
      "\t\ttell application id \"com.microsoft.Excel\"\n"
      "\t\t\tif not (exists workbook \"Vantrio.xlam\") then return \"error=the Vantrio add-in is not loaded in Excel\"\n"
      "\t\t\tset k to run VB Macro \"VT_Version\"\n"
      "\t\t\tif k is not (item 1 of argv) then return \"error=kernel-mismatch|\" & k\n",
      timeout);
}

constexpr std::string_view kClosing = "\t\tend tell\n\tend timeout\nend run";

constexpr std::string_view kEpilogue =
    "if reply starts with \"ok\" then\n"
    "\t\t\t\tset shown to name of active workbook\n"
    "\t\t\t\tactivate\n"
    "\t\t\t\tactivate object window 1 of workbook shown\n"
    "\t\t\tend if";

std::string one_shot(std::string_view tool_script) {
  const std::string args[] = {"-e", std::string(tool_script)};
  const auto ran = tools::run(tools::Tool::osascript, args);
  if (!ran) return {};
  return std::string(trim(engine_core::unicode::to_valid_utf8(ran->out)));
}

}  // namespace

std::string script(std::string_view macro, std::size_t args, unsigned timeout, bool epilogue) {
  std::string list;
  for (std::size_t k = 1; k <= args; ++k) list += fmt::format(" arg{} (item {} of argv)", k, k + 1);
  return opening(timeout) + fmt::format("\t\t\tset reply to run VB Macro \"{}\"{}\n", macro, list) + "\t\t\t" +
         std::string(epilogue ? kEpilogue : "") + "\n\t\t\treturn reply\n" + std::string(kClosing);
}

std::string run_many(std::string_view macro, std::size_t fixed, std::size_t per_call, unsigned timeout) {
  std::string list;
  for (std::size_t k = 1; k <= fixed; ++k) list += fmt::format(" arg{} (item {} of argv)", k, k + 1);
  for (std::size_t j = 0; j < per_call; ++j)
    list += fmt::format(" arg{} (item (i{}) of argv)", fixed + 1 + j, j == 0 ? std::string() : fmt::format(" + {}", j));
  return opening(timeout) +
         fmt::format(
             "\t\t\tset replies to {{}}\n"
             "\t\t\trepeat with i from {} to (count argv) by {}\n"
             "\t\t\t\tset end of replies to (run VB Macro \"{}\"{})\n"
             "\t\t\tend repeat\n"
             "\t\t\tset AppleScript's text item delimiters to (ASCII character {})\n"
             "\t\t\tset joined to replies as text\n"
             "\t\t\tset AppleScript's text item delimiters to \"\"\n"
             "\t\t\treturn joined\n",
             fixed + 2, per_call, macro, list, 30) +
         std::string(kClosing);
}

const Runner& system_runner() {
  static const Runner runner{
      [] { return install::excel(); },
      [](std::span<const std::string> args) { return tools::run(tools::Tool::osascript, args); },
      [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
  };
  return runner;
}

std::string batch_message(std::string_view reply) {
  constexpr std::string_view kError = "error=";
  std::vector<std::string_view> seen;
  std::string out;
  std::size_t start = 0;
  while (start <= reply.size()) {
    const std::size_t end = std::min(reply.find(wire::kRecord, start), reply.size());
    const std::string_view piece = reply.substr(start, end - start);
    start = end + 1;
    if (!piece.starts_with(kError)) continue;
    const std::string_view text = piece.substr(kError.size());
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    if (!seen.empty()) out += '\n';
    seen.push_back(text);
    out += text;
  }
  return out;
}

bool busy(std::string_view error) { return error.find("(-1712)") != std::string_view::npos; }

std::string kernel_message(std::string_view tag) {
  tag = trim(tag);
  if (const auto theirs = kernel_number(tag); theirs && *theirs > kKernelNumber)
    return fmt::format(
        "A newer Vantrio is installed on this Mac (Excel has add-in version {}; this copy expects {}). Quit this copy "
        "and open the newer Vantrio, or delete this one.",
        *theirs, kKernelNumber);
  return fmt::format("Excel is still running the previous Vantrio add-in ({}). Restart Excel to load this version.",
                     tag);
}

tl::expected<std::string, std::string> run_script(std::string_view text, std::span<const std::string> args,
                                                  Repeat repeat, const Runner& runner) {
  switch (runner.presence()) {
    case install::Excel::missing: return tl::make_unexpected(std::string("Excel was not found on this Mac."));
    case install::Excel::closed:
      return tl::make_unexpected(std::string("Excel is not open. Open your model in Excel first."));
    case install::Excel::running: break;
  }
  std::vector<std::string> argv;
  argv.reserve(args.size() + 3);
  argv.emplace_back("-e");
  argv.emplace_back(text);
  argv.emplace_back(kKernel);
  argv.insert(argv.end(), args.begin(), args.end());

  const int attempts = repeat == Repeat::while_busy ? kAttempts : 1;
  for (int attempt = 1;; ++attempt) {
    const auto ran = runner.osascript(argv);
    if (!ran) return tl::make_unexpected(fmt::format("could not reach Excel: {}", ran.error()));
    std::string reply = engine_core::unicode::to_valid_utf8(ran->out);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    if (!ran->ok()) {
      const std::string error(trim(engine_core::unicode::to_valid_utf8(ran->err)));
      if (busy(error) && attempt < attempts) {
        runner.sleep(kBusyWait);
        continue;
      }
      if (busy(error)) return tl::make_unexpected(std::string(kBusyMessage));
      return tl::make_unexpected(fmt::format("Excel refused the command: {}", error));
    }
    constexpr std::string_view kMismatch = "error=kernel-mismatch|";
    if (reply.starts_with(kMismatch)) return tl::make_unexpected(kernel_message(std::string_view(reply).substr(kMismatch.size())));
    // A batch's replies joined whole would show the user the separators and the same sentence
    // once a cell.
    if (reply.starts_with("error=") && reply.find(wire::kRecord) != std::string::npos)
      return tl::make_unexpected(batch_message(reply));
    if (reply.starts_with("error=")) return tl::make_unexpected(reply.substr(6));
    install::set_restart_pending(false);
    return reply;
  }
}

bool probe(const Runner& runner) {
  if (runner.presence() != install::Excel::running) return false;
  const Runner already_running{[] { return install::Excel::running; }, runner.osascript, runner.sleep};
  return run_script(script("VT_Version", 0, 5, false), {}, Repeat::while_busy, already_running).has_value();
}

std::optional<std::string> excel_version() {
  std::string answer = one_shot(
      "if application id \"com.microsoft.Excel\" is running then tell application id \"com.microsoft.Excel\" to "
      "return version");
  if (answer.empty()) return std::nullopt;
  return answer;
}

std::optional<std::string> decimal_separator() {
  std::string answer = one_shot(
      "if application id \"com.microsoft.Excel\" is running then tell application id \"com.microsoft.Excel\" to "
      "return (get international data type decimal separator)");
  // One character, which may take several bytes.
  if (engine_core::unicode::char_count(answer) != 1) return std::nullopt;
  return answer;
}

}  // namespace vantrio::excel
