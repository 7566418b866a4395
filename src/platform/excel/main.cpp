// vantrio-excel: plays Microsoft Excel with the Vantrio add-in, and the Mac's tools around it,
// for the application's tests and example run on Linux. The first argument names the role:
// "ctl" controls the session; "osascript", "pgrep", "mdfind", "open", "caffeinate" and "plutil" answer
// as those tools would. The session lives in Excel's container under $HOME.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/excel/lifecycle.h"
#include "platform/excel/roles.h"
#include "platform/excel/scripts.h"
#include "platform/start/huge_pages.h"

#if defined(__SANITIZE_ADDRESS__)
// The tests start this stand-in for each call they make of Excel or of a Mac tool: hundreds of
// short processes per test program. The leak check AddressSanitizer runs as a process ends
// scans its whole image and heap: skipping it here cut the application tests' time by a tenth
// to a fifth. A process that ends after one call cannot pile up what it leaks. Memory errors
// are still caught here, and the code it shares with the application is leak-checked in the
// test programs.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
  using namespace vantrio::platform::excel;
  // A big workbook is read and recalculated here: start on huge pages (see with_huge_pages).
  if (argc > 0) vantrio::platform::start::with_huge_pages(argv);
  // Its reading, merging and compiling take turns on threads of their own: on one heap each
  // reuses what the last freed, on huge pages (see one_heap).
  vantrio::platform::start::one_heap();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    std::fputs("usage: vantrio-excel ctl|osascript|osacompile|pgrep|mdfind|open|caffeinate ARGUMENT…\n", stderr);
    return 2;
  }
  try {
    const auto session = Session::find();
    if (!session) {
      std::fprintf(stderr, "vantrio-excel: %s\n", session.error().c_str());
      return 2;
    }
    const std::string& role = args[0];
    const std::span<const std::string> rest(args.data() + 1, args.size() - 1);
    Reply reply;
    if (role == "ctl") reply = ctl(rest, *session);
    else if (role == "osascript") reply = osascript(rest, *session);
    else if (role == "pgrep") reply = pgrep(rest, *session);
    else if (role == "mdfind") reply = mdfind(rest, *session);
    else if (role == "open") reply = open_tool(rest, *session);
    else if (role == "caffeinate") reply = caffeinate(rest, *session);
    else if (role == "osacompile") reply = osacompile(rest, *session);
    else if (role == "plutil") reply = plutil(rest, *session);
    else reply = Reply{2, "", "vantrio-excel: no role " + role + "\n"};
    std::fwrite(reply.out.data(), 1, reply.out.size(), stdout);
    std::fwrite(reply.err.data(), 1, reply.err.size(), stderr);
    return reply.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrio-excel: %s\n", e.what());
    return 2;
  }
}
