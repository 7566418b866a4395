#include "platform/shell/pages.h"

#include <brotli/decode.h>

#include "app/dialogs/hub_log.h"

namespace vantrio::platform::shell {

tl::expected<std::string, std::string> inflate(std::string_view brotli, std::size_t cap) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return tl::make_unexpected(std::string("no memory for the decoder"));
  std::string out;
  auto next_in = reinterpret_cast<const std::uint8_t*>(brotli.data());
  std::size_t avail_in = brotli.size();
  char buffer[16384];
  for (;;) {
    auto next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t avail_out = sizeof buffer;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - avail_out);
    if (out.size() > cap) return tl::make_unexpected(std::string("the file inflates past its cap"));
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return tl::make_unexpected(std::string("bytes after the compressed stream"));
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) {
      return tl::make_unexpected(
          std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return tl::make_unexpected(std::string("the compressed stream is cut short"));
    }
  }
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string page_policy(std::string_view policy, std::span<const std::string_view> hashes,
                        std::span<const std::string> exempt) {
  if (hashes.empty()) return std::string(policy);
  std::string out;
  bool amended = false;
  std::string extra;
  for (const auto hash : hashes) extra += " '" + std::string(hash) + "'";
  while (!policy.empty()) {
    const auto cut = policy.find(';');
    const std::string_view directive = trim(policy.substr(0, cut));
    policy = cut == std::string_view::npos ? std::string_view() : policy.substr(cut + 1);
    if (directive.empty()) continue;
    const std::string_view name = directive.substr(0, directive.find(' '));
    if (!out.empty()) out += "; ";
    out += directive;
    bool exempted = false;
    for (const auto& e : exempt) exempted = exempted || e == name;
    if (name == "script-src" && !exempted) {
      out += extra;
      amended = true;
    }
  }
  if (!amended) out += (out.empty() ? "script-src 'self'" : "; script-src 'self'") + extra;
  return out;
}

Files::Files(std::span<const vantrio::shell::Page> table) : table_(table) {}

std::shared_ptr<const Files::File> Files::find(std::string_view path) {
  if (path == "/desktop") path = "/shell/desktop.html";
  if (path == "/__shell/api.js") path = "/shell/api.js";
  std::lock_guard lock(mutex_);
  if (const auto at = inflated_.find(path); at != inflated_.end()) return at->second;
  for (const auto& page : table_) {
    if (page.path != path) continue;
    auto body = inflate(page.brotli, std::size_t(64) << 20);
    if (!body) {
      vantrio::dialogs::hub_log("shell: page " + std::string(path) + " cannot be read: " + body.error());
      return nullptr;
    }
    auto file = std::make_shared<File>(File{std::move(*body), std::string(page.type), &page});
    inflated_.emplace(std::string(path), file);
    return file;
  }
  return nullptr;
}

}  // namespace vantrio::platform::shell
