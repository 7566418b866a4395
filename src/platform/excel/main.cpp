// vantrio-excel: plays Microsoft Excel with the Vantrio add-in, and the Mac's tools around it,
// for the application's tests and example run on Linux. The first argument names the role:
// "ctl" controls the session; "osascript", "pgrep", "mdfind", "open", "caffeinate" and "plutil" answer
// as those tools would. The session lives in Excel's container under $HOME.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/excel/lifecycle.h"
#include "platform/excel/roles.h"
#include "platform/excel/scripts.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define VANTRIO_EXCEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTRIO_EXCEL_SANITIZED 1
#endif

// A big workbook is millions of small allocations, and the kernel maps each 4 KiB page of them
// on first touch: on a virtual machine those faults cost more than reading the workbook. glibc's
// malloc asks for transparent huge pages when its tunable says so, and reads the tunable only as
// the process starts; so the stand-in starts itself once more with it set, when the kernel gives
// huge pages on request. Sanitized builds have an allocator of their own and start once.
void start_with_huge_pages(char** argv) {
#ifndef VANTRIO_EXCEL_SANITIZED
  constexpr std::string_view kTunable = "glibc.malloc.hugetlb";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const bool had = tunables != nullptr;
  const std::string before = had ? tunables : "";
  if (before.find(kTunable) != std::string::npos) return;  // set already, by us or by the user
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(thp, modes);
  if (modes.find("[madvise]") == std::string::npos && modes.find("[always]") == std::string::npos) return;
  const std::string after = (before.empty() ? std::string() : before + ":") + std::string(kTunable) + "=1";
  if (::setenv("GLIBC_TUNABLES", after.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again: carry on as we are, with the environment as it was.
  if (had) ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
  else ::unsetenv("GLIBC_TUNABLES");
#else
  (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrio::platform::excel;
  if (argc > 0) start_with_huge_pages(argv);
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
