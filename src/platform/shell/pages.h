#pragma once
// The files the server answers with: the page table compiled into the program, inflated on
// first use, and the headers each file is sent with.

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/shell/app.h"

namespace vantrio::platform::shell {

// Inflates one Brotli stream; more than `cap` bytes of output is a failure.
tl::expected<std::string, std::string> inflate(std::string_view brotli, std::size_t cap);

// The policy with the page's inline-script hashes added to "script-src" (only when the page has
// any, and never to an exempt directive). A policy without "script-src" gets the directive.
std::string page_policy(std::string_view policy, std::span<const std::string_view> hashes,
                        std::span<const std::string> exempt);

class Files {
 public:
  explicit Files(std::span<const vantrio::shell::Page> table);
  struct File {
    std::string body;
    std::string type;
    const vantrio::shell::Page* page = nullptr;
  };
  // The file at `path` ("/desktop" and "/__shell/api.js" are the shell's own), or nullptr.
  std::shared_ptr<const File> find(std::string_view path);

 private:
  std::span<const vantrio::shell::Page> table_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const File>, std::less<>> inflated_;
};

}  // namespace vantrio::platform::shell
