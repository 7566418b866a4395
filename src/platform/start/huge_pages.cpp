#include "platform/start/huge_pages.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define VANTRIO_START_ONCE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTRIO_START_ONCE 1
#endif
// The tunables are glibc's, and the restart goes through Linux's /proc.
#if !defined(__linux__) || !defined(__GLIBC__)
#define VANTRIO_START_ONCE 1
#endif

namespace vantrio::platform::start {

namespace {

constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
// Every thread allocates from the main heap, the only one malloc asks huge pages for; each
// thread keeps more of the small blocks it frees for itself, so that threads sharing the heap
// take its lock less often (eight trial workers of a small model ran some 8% slower without).
constexpr std::string_view kWithHugePages[] = {"glibc.malloc.arena_max=1", "glibc.malloc.tcache_count=256"};

std::string_view name_of(std::string_view tunable) { return tunable.substr(0, tunable.find('=')); }

// Whether glibc's list of tunables (name=value pairs joined by colons) names `tunable`; a name
// is matched whole, so that a longer tunable that starts with it does not count.
bool names(std::string_view tunables, std::string_view tunable) {
  for (std::size_t start = 0; start <= tunables.size();) {
    const std::size_t end = std::min(tunables.find(':', start), tunables.size());
    const std::string_view entry = tunables.substr(start, end - start);
    if (name_of(entry) == tunable) return true;
    start = end + 1;
  }
  return false;
}

// Adds `tunable` ("name=value") unless `tunables` names it.
void add(std::string& tunables, std::string_view tunable) {
  if (names(tunables, name_of(tunable))) return;
  if (!tunables.empty() && tunables.back() != ':') tunables += ':';
  tunables += tunable;
}

}  // namespace

std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> current) {
  const std::string_view before = current.value_or("");
  if (names(before, name_of(kHugePages))) return std::nullopt;
  std::string after(before);
  add(after, kHugePages);
  for (const std::string_view tunable : kWithHugePages) add(after, tunable);
  return after;
}

bool huge_pages_on_request(std::string_view modes) {
  return modes.find("[madvise]") != std::string_view::npos || modes.find("[always]") != std::string_view::npos;
}

void with_huge_pages(char** argv) {
#ifndef VANTRIO_START_ONCE
  if (argv == nullptr || argv[0] == nullptr) return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string_view> current =
      tunables != nullptr ? std::optional<std::string_view>(tunables) : std::nullopt;
  const auto after = tunables_with_huge_pages(current);
  if (!after) return;
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(thp, modes);
  if (!huge_pages_on_request(modes)) return;
  const std::optional<std::string> before = current ? std::optional<std::string>(*current) : std::nullopt;
  if (::setenv("GLIBC_TUNABLES", after->c_str(), 1) != 0) return;
  // Started by its own path, so that the process keeps its name (a start through /proc/self/exe
  // would be named "exe"); through the link when the file was replaced since.
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  self.resize(length > 0 && static_cast<std::size_t>(length) < self.size() ? static_cast<std::size_t>(length) : 0);
  if (self.empty() || self.ends_with(" (deleted)")) self = "/proc/self/exe";
  ::execv(self.c_str(), argv);
  // Not started again: carry on as we are, with the environment as it was.
  if (before) ::setenv("GLIBC_TUNABLES", before->c_str(), 1);
  else ::unsetenv("GLIBC_TUNABLES");
#else
  (void)argv;
#endif
}

}  // namespace vantrio::platform::start
