#pragma once
// Requests to Excel: every one is a small AppleScript program run by osascript, most calling
// one macro of the add-in "Vantrio.xlam" and handing back its reply. This layer writes those
// scripts, runs them with retries while Excel is busy, checks that the add-in speaks this
// application's protocol (its kernel tag), and turns error replies into messages.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/install/install.h"
#include "app/tools/tools.h"

namespace vantrio::excel {

// The add-in protocol this application speaks; the add-in's VT_Version answers its own.
inline constexpr std::string_view kKernel = "kernel 46";
inline constexpr unsigned kKernelNumber = 46;

inline constexpr int kAttempts = 20;
inline constexpr std::chrono::milliseconds kBusyWait{1500};

inline constexpr std::string_view kBusyMessage =
    "Excel is busy: close any dialog open in Excel or wait for its run, then try again";

// The script that calls one macro with `args` arguments (argv items 2 on; item 1 is the
// kernel tag), within `timeout` seconds; with `epilogue` it shows the active workbook after a
// reply beginning with "ok".
std::string script(std::string_view macro, std::size_t args, unsigned timeout, bool epilogue);

// The script that calls one macro once per group of `per_call` arguments after `fixed` fixed
// ones, and answers the replies joined by character 30.
std::string run_many(std::string_view macro, std::size_t fixed, std::size_t per_call, unsigned timeout);

// The message of a batch reply (replies joined by character 30) that holds error replies: the
// distinct texts after "error=", in the order they first come, one per line. Replies that are
// not errors add nothing.
std::string batch_message(std::string_view reply);

// Whether a request may be sent again after Excel's Apple-event time-out. A time-out can come
// after Excel did the work (Excel runs the queued event when its dialog closes), so requests
// that change the workbook or start work are sent once.
enum class Repeat { while_busy, never };

// What run_script starts and waits with; tests put their own in.
struct Runner {
  std::function<install::Excel()> presence;
  std::function<tl::expected<tools::Ran, std::string>(std::span<const std::string> args)> osascript;
  std::function<void(std::chrono::milliseconds)> sleep;
};

const Runner& system_runner();

// Runs a script with the kernel tag and then `args` as its argv. Answers the reply (trailing
// line feeds removed) or a message for the user. Blocking: up to 20 attempts 1.5 s apart while
// Excel answers "(-1712)" and `repeat` allows it.
tl::expected<std::string, std::string> run_script(std::string_view text, std::span<const std::string> args,
                                                  Repeat repeat = Repeat::while_busy,
                                                  const Runner& runner = system_runner());

// Whether an error text is Excel's Apple-event time-out.
bool busy(std::string_view error);

// The message for an add-in that answered another kernel tag.
std::string kernel_message(std::string_view tag);

// True when Excel runs, the add-in answers and its kernel matches.
bool probe(const Runner& runner = system_runner());

// Excel's version, and its decimal separator (one character), when Excel answers them.
std::optional<std::string> excel_version();
std::optional<std::string> decimal_separator();

}  // namespace vantrio::excel
