#include "platform/start/huge_pages.h"

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

[[maybe_unused]] std::optional<std::string_view> environment_tunables() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr ? std::optional<std::string_view>(tunables) : std::nullopt;
}

}  // namespace

bool names_tunable(std::optional<std::string_view> tunables, std::string_view name) {
  const std::string_view list = tunables.value_or("");
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::string_view entry = list.substr(start, end - start);
    if (entry.substr(0, entry.find('=')) == name) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> tunables_with_huge_pages(std::optional<std::string_view> current) {
  if (names_tunable(current, kTunable)) return std::nullopt;
  const std::string_view before = current.value_or("");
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
  const std::optional<std::string_view> current = environment_tunables();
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

void one_heap() {
#ifndef VANTRIO_START_ONCE
  // Set in the process rather than through the restart's tunables, which the program's children
  // would inherit, and which a program started with glibc.malloc.hugetlb already set (the
  // stand-in run by the application) would not get.
  if (names_tunable(environment_tunables(), "glibc.malloc.arena_max")) return;
  (void)::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace vantrio::platform::start
