#pragma once
// Minisign public keys and signatures, checked with libsodium. Only the prehashed form is
// accepted (algorithm "ED": Ed25519 over the BLAKE2b-512 hash of the file), and the trusted
// comment, signed by the global signature, must be exactly the one expected, so a signature of
// another release (an older archive offered under a newer manifest) does not pass.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantrio::platform::update {

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// A public-key file's text: an "untrusted comment:" line, then the base64 of "Ed", the key id
// and the key.
tl::expected<PublicKey, std::string> read_public_key_file(std::string_view text);
// The same file given in base64 (the build settings' form).
tl::expected<PublicKey, std::string> read_public_key(std::string_view base64_of_file);

// Checks a signature file's text against `data` with `key`; the trusted comment must be
// `trusted_comment` exactly.
tl::expected<void, std::string> verify(const PublicKey& key, std::string_view signature_file, std::string_view data,
                                       std::string_view trusted_comment);

// Standard base64 (with padding) of whole text; nothing when it is not.
tl::expected<std::string, std::string> from_base64(std::string_view text);

}  // namespace vantrio::platform::update
