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

constexpr std::string_view kTunable = "glibc.malloc.hugetlb";

}  // namespace

std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> current) {
  const std::string_view before = current.value_or("");
  // glibc's list is name=value pairs joined by colons; a name is matched whole, so that a
  // longer tunable that starts with ours does not count as ours.
  for (std::size_t start = 0; start <= before.size();) {
    const std::size_t end = std::min(before.find(':', start), before.size());
    const std::string_view entry = before.substr(start, end - start);
    if (entry.substr(0, entry.find('=')) == kTunable) return std::nullopt;
    start = end + 1;
  }
  std::string after(before);
  if (!after.empty() && after.back() != ':') after += ':';
  after += kTunable;
  after += "=1";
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
