#include "platform/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace vantrio::platform::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureLine = 2 + 8 + crypto_sign_BYTES;  // algorithm, key id, signature

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a small text file: split at line feeds, a carriage return before one dropped,
// empty lines at the end ignored.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

tl::expected<std::string, std::string> from_base64(std::string_view text) {
  if (!sodium_ready()) return tl::make_unexpected(std::string("libsodium could not start"));
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return tl::make_unexpected(std::string("not base64"));
  bytes.resize(length);
  return bytes;
}

tl::expected<PublicKey, std::string> read_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
    return tl::make_unexpected(std::string("the update key is not a minisign public key"));
  const auto bytes = from_base64(lines[1]);
  if (!bytes || bytes->size() != 2 + 8 + 32 || bytes->substr(0, 2) != "Ed")
    return tl::make_unexpected(std::string("the update key is not a minisign public key"));
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

tl::expected<PublicKey, std::string> read_public_key(std::string_view base64_of_file) {
  const auto file = from_base64(base64_of_file);
  if (!file) return tl::make_unexpected(std::string("the update key is not a minisign public key"));
  return read_public_key_file(*file);
}

tl::expected<void, std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view data,
                                       std::string_view trusted_comment) {
  const auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return tl::make_unexpected(std::string("the signature is not a minisign signature"));
  const auto signature = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  if (!signature || signature->size() != kSignatureLine || !global || global->size() != crypto_sign_BYTES)
    return tl::make_unexpected(std::string("the signature is not a minisign signature"));
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "ED")
    return tl::make_unexpected(
        fmt::format("the signature's algorithm \"{}\" is not accepted (only the prehashed \"ED\")", algorithm));
  if (std::memcmp(key.id.data(), signature->data() + 2, key.id.size()) != 0)
    return tl::make_unexpected(std::string("the release is signed with another key"));
  const std::string_view sig = std::string_view(*signature).substr(10);
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the signature and the trusted comment together.
  const std::string covered = std::string(sig) + std::string(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0)
    return tl::make_unexpected(std::string("the signature's trusted comment does not verify"));
  if (comment != trusted_comment)
    return tl::make_unexpected(fmt::format("the signature is for \"{}\", not \"{}\"", comment, trusted_comment));
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()), hash, sizeof hash,
                                  key.key.data()) != 0)
    return tl::make_unexpected(std::string("the archive's signature does not verify"));
  return {};
}

}  // namespace vantrio::platform::update
